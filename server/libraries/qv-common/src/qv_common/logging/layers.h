#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "qv_common/log/filter.h"
#include "qv_common/log/fmt.h"
#include "qv_common/logging/config.h"

// The layers of the logging system: the sensitive-value guard and the layer
// that hands each event to the default output and to every sink.
namespace qv_common::logging {

// The marker that keeps an event, or a span, away from every output.
inline constexpr std::string_view kSensitiveMarker = "@@SENSITIVE@@";

// Rejects every event with the marker in a field value (the message included),
// and every span whose fields carry it: such a span is never created, and a
// record that would add the marker to a span is dropped.
class SensitiveFilterLayer final : public log::Layer {
 public:
  bool event_enabled(const log::Event& event, const log::Registry& spans) override;
  bool span_fields_allowed(std::span<const log::Field> fields) override;
};

struct SinkLayer {
  log::Filter filter;
  std::unique_ptr<log::Layer> layer;
};

// Hands each event to every sink whose filter enables it, then to the default
// layer when the default filter enables it; one event may appear several times.
// Span operations reach every layer unfiltered.
class MultiWriterLayer final : public log::Layer {
 public:
  MultiWriterLayer(log::Filter default_filter, std::vector<SinkLayer> sinks, std::unique_ptr<log::Layer> default_layer);

  void on_register_dispatch() override;
  log::Interest register_callsite(const log::Metadata& metadata) override;
  bool enabled(const log::Metadata& metadata, const log::Registry& spans) override;
  std::optional<log::LevelFilter> max_level_hint() override;
  void on_new_span(log::SpanId span, const log::Registry& spans) override;
  void on_record(log::SpanId span, std::span<const log::Field> fields, const log::Registry& spans) override;
  void on_follows_from(log::SpanId span, log::SpanId follows, const log::Registry& spans) override;
  void on_enter(log::SpanId span, const log::Registry& spans) override;
  void on_exit(log::SpanId span, const log::Registry& spans) override;
  void on_close(log::SpanId span, const log::Registry& spans) override;
  bool event_enabled(const log::Event& event, const log::Registry& spans) override;
  void on_event(const log::Event& event, const log::Registry& spans) override;

 private:
  template <class Call>
  void for_every_layer(Call call) {
    call(*default_layer_);
    for (SinkLayer& sink : sinks_) call(*sink.layer);
  }

  log::Filter default_filter_;
  std::vector<SinkLayer> sinks_;
  std::unique_ptr<log::Layer> default_layer_;
};

// A formatting layer for `format`. "full" lines use PlainFields unless
// `default_fields` (the default layer's choice, which keeps field styling);
// the spinner formats write plain compact lines here, the progress display being
// the caller's business.
std::unique_ptr<log::Layer> make_format_layer(LogFormat format, std::shared_ptr<log::Writer> writer, bool styling,
                                              bool with_time, bool default_fields, log::Clock clock = log::system_now);

// The sinks of a profile, in order, each with its writer, filter and format.
std::vector<SinkLayer> build_sinks(const std::vector<LogSinkConfig>& sinks,
                                   const std::optional<std::filesystem::path>& log_folder, bool styling,
                                   LogFormat default_format, const log::Clock& clock = log::system_now);

// Adds directives one by one; a malformed one gets a notice and is skipped.
void add_directives_noticed(log::Filter& filter, const std::vector<std::string>& directives);

}  // namespace qv_common::logging
