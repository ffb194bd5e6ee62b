/*
 * Implements the sensitive-value guard, the fan-out layer, and builders that turn profile settings
 * into format layers and sinks. build_sinks resolves each sink's writer, gives it a filter from
 * its own directives, and wraps it in a format layer. MultiWriterLayer holds those sinks beside
 * the default layer and its filter: each output picks events through its own filter, while span
 * callbacks reach every layer. A bad directive or an unresolvable sink file becomes a bootstrap
 * notice rather than an error, so set-up goes on with what remains.
 */
#include "qv_common/logging/layers.h"

#include <algorithm>

#include <fmt/format.h>

#include "qv_common/logging/formats.h"
#include "qv_common/logging/notice.h"
#include "qv_common/logging/writer.h"

namespace qv_common::logging {
namespace {

// Whether the debug form of a value shows the marker. Escaping never touches
// the marker's characters, so a text value shows it exactly when it holds it.
bool shows_marker(const log::FieldValue& value) {
  // A text value is searched directly, without building its debug form; any other value is checked
  // on its debug rendering.
  if (const std::string* text = value.text()) return text->find(kSensitiveMarker) != std::string::npos;
  return value.debug().find(kSensitiveMarker) != std::string::npos;
}

bool any_marked(std::span<const log::Field> fields) {
  return std::any_of(fields.begin(), fields.end(), [](const log::Field& f) { return shows_marker(f.value); });
}

}  // namespace

bool SensitiveFilterLayer::event_enabled(const log::Event& event, const log::Registry&) {
  // The message and the fields are checked separately; a marker in either rejects the event before
  // any output layer sees it.
  return event.message.find(kSensitiveMarker) == std::string::npos && !any_marked(event.fields);
}

bool SensitiveFilterLayer::span_fields_allowed(std::span<const log::Field> fields) { return !any_marked(fields); }

MultiWriterLayer::MultiWriterLayer(log::Filter default_filter, std::vector<SinkLayer> sinks,
                                   std::unique_ptr<log::Layer> default_layer)
    : default_filter_(std::move(default_filter)), sinks_(std::move(sinks)), default_layer_(std::move(default_layer)) {}

void MultiWriterLayer::on_register_dispatch() {
  for_every_layer([](log::Layer& layer) { layer.on_register_dispatch(); });
}

log::Interest MultiWriterLayer::register_callsite(const log::Metadata& metadata) {
  // Folds the default layer's interest with every sink's through log::combine, so no layer's
  // answer is dropped.
  log::Interest interest = default_layer_->register_callsite(metadata);
  for (SinkLayer& sink : sinks_) interest = log::combine(interest, sink.layer->register_callsite(metadata));
  return interest;
}

bool MultiWriterLayer::enabled(const log::Metadata& metadata, const log::Registry& spans) {
  // True when any single filter enables the metadata, because the event must get past this layer
  // for that one output; on_event then picks the outputs again one by one.
  if (default_filter_.enabled(metadata, spans)) return true;
  return std::any_of(sinks_.begin(), sinks_.end(),
                     [&](SinkLayer& sink) { return sink.filter.enabled(metadata, spans); });
}

std::optional<log::LevelFilter> MultiWriterLayer::max_level_hint() {
  // A filter that offers no hint counts as Trace. The largest value over the default filter and
  // every sink filter is the result.
  log::LevelFilter most = default_filter_.max_level_hint().value_or(log::LevelFilter::Trace);
  for (SinkLayer& sink : sinks_) most = std::max(most, sink.filter.max_level_hint().value_or(log::LevelFilter::Trace));
  return most;
}

void MultiWriterLayer::on_new_span(log::SpanId span, const log::Registry& spans) {
  for_every_layer([&](log::Layer& layer) { layer.on_new_span(span, spans); });
}

void MultiWriterLayer::on_record(log::SpanId span, std::span<const log::Field> fields, const log::Registry& spans) {
  for_every_layer([&](log::Layer& layer) { layer.on_record(span, fields, spans); });
}

void MultiWriterLayer::on_follows_from(log::SpanId span, log::SpanId follows, const log::Registry& spans) {
  for_every_layer([&](log::Layer& layer) { layer.on_follows_from(span, follows, spans); });
}

void MultiWriterLayer::on_enter(log::SpanId span, const log::Registry& spans) {
  for_every_layer([&](log::Layer& layer) { layer.on_enter(span, spans); });
}

void MultiWriterLayer::on_exit(log::SpanId span, const log::Registry& spans) {
  for_every_layer([&](log::Layer& layer) { layer.on_exit(span, spans); });
}

void MultiWriterLayer::on_close(log::SpanId span, const log::Registry& spans) {
  for_every_layer([&](log::Layer& layer) { layer.on_close(span, spans); });
}

bool MultiWriterLayer::event_enabled(const log::Event& event, const log::Registry& spans) {
  return enabled(*event.metadata, spans);
}

// Sinks are served before the default layer. An event enabled for two sinks and the default output
// is written three times.
void MultiWriterLayer::on_event(const log::Event& event, const log::Registry& spans) {
  for (SinkLayer& sink : sinks_)
    if (sink.filter.enabled(*event.metadata, spans)) sink.layer->on_event(event, spans);
  if (default_filter_.enabled(*event.metadata, spans)) default_layer_->on_event(event, spans);
}

std::unique_ptr<log::Layer> make_format_layer(LogFormat format, std::shared_ptr<log::Writer> writer, bool styling,
                                              bool with_time, bool default_fields, log::Clock clock) {
  // DefaultFields is the starting formatter; only the full format replaces it, and only when
  // default_fields is false.
  std::shared_ptr<const log::FieldFormatter> fields = std::make_shared<log::DefaultFields>();
  std::unique_ptr<log::EventFormat> event_format;
  switch (format) {
    case LogFormat::Full:
      if (!default_fields) fields = std::make_shared<PlainFields>();
      // with_time is used only by the full format; the compact formats ignore both with_time and
      // the clock, and Cri uses only the clock.
      event_format = std::make_unique<log::FullFormat>(with_time, std::move(clock));
      break;
    case LogFormat::Compact:
    // The spinner variants build the same event format as their plain counterparts.
    case LogFormat::CompactSpinner: event_format = std::make_unique<CompactFormat>(); break;
    case LogFormat::CompactColored:
    case LogFormat::CompactColoredSpinner:
      event_format = std::make_unique<CompactColoredFormat>();
      // Overrides the caller's styling argument; the colour decision itself still rests with
      // CompactColoredFormat.
      styling = true;
      break;
    case LogFormat::Cri:
      event_format = std::make_unique<CriFormat>(std::move(clock));
      // Cri lines are never styled, whatever the caller passed.
      styling = false;
      break;
  }
  return std::make_unique<log::FormatLayer>(std::move(fields), std::move(event_format), std::move(writer), styling);
}

void add_directives_noticed(log::Filter& filter, const std::vector<std::string>& directives) {
  for (const std::string& text : directives) {
    auto directive = log::Directive::parse(text);
    // Each directive is parsed on its own, so a malformed string loses only itself while the rest
    // are still added.
    if (!directive.ok()) {
      bootstrap_notice(
          fmt::format("Unable to parse log directive '{}': {}. Ignoring directive.", text, directive.error()));
      continue;
    }
    filter.add_directive(std::move(directive).value());
  }
}

namespace {

std::shared_ptr<log::Writer> sink_writer(const LogSinkConfig& sink,
                                         const std::optional<std::filesystem::path>& log_folder) {
  // The writer is chosen in this order: stdout output; a file sink without a file, which falls
  // back to stdout with a notice; an absolute path; then a path under the log folder.
  if (sink.output == LogSinkOutput::Stdout) return stdout_writer();
  if (!sink.file) {
    bootstrap_notice("File sink declared without 'file'; defaulting to stdout.");
    return stdout_writer();
  }
  // Only a leading '/' counts as absolute. A relative "a.log" with folder "/srv/w/log" becomes
  // "/srv/w/log/a.log".
  if (sink.file->starts_with('/')) return make_file_writer(*sink.file);
  if (!log_folder) {
    bootstrap_notice(fmt::format("Could not resolve directory for sink '{}'; defaulting to stdout.", *sink.file));
    return stdout_writer();
  }
  return make_file_writer(*log_folder / *sink.file);
}

}  // namespace

std::vector<SinkLayer> build_sinks(const std::vector<LogSinkConfig>& sinks,
                                   const std::optional<std::filesystem::path>& log_folder, bool styling,
                                   LogFormat default_format, const log::Clock& clock) {
  std::vector<SinkLayer> built;
  for (const LogSinkConfig& sink : sinks) {
    auto writer = sink_writer(sink, log_folder);
    log::Filter filter;
    // A sink with no directives gets level Info. A sink with directives starts from Off, so only
    // what its directives select gets through; those directives are added after this one.
    filter.add_directive(
        log::Directive::of_level(sink.directives.empty() ? log::LevelFilter::Info : log::LevelFilter::Off));
    add_directives_noticed(filter, sink.directives);
    // File sinks are passed false, though the colored formats still turn styling on inside
    // make_format_layer. Stdout sinks follow the caller's styling.
    const bool sink_styling = styling && sink.output == LogSinkOutput::Stdout;
    auto layer = make_format_layer(sink.format.value_or(default_format), std::move(writer), sink_styling,
                                   !sink.without_time.value_or(false), false, clock);
    built.push_back(SinkLayer{std::move(filter), std::move(layer)});
  }
  return built;
}

}  // namespace qv_common::logging
