/*
 * Names levels, parses level filters, formats field values, and sends one-off events to the
 * calling thread's subscriber. emit builds its own Metadata named "event" for each call and runs
 * the same checks as the macros, but without a cached callsite. set_sink wraps a plain function in
 * a subscriber that accepts every level and every event, installs it as the fallback, and returns
 * the sink it displaced.
 */
#include "qv_common/log/log.h"

#include <cmath>
#include <mutex>

#include "qv_common/text.h"

namespace qv_common::log {
namespace {

// The fallback subscriber behind set_sink: every level, events only.
class SinkSubscriber final : public Subscriber {
 public:
  explicit SinkSubscriber(Sink sink) : sink_(std::move(sink)) {}
  const Sink& sink() const { return sink_; }

  Interest register_callsite(const Metadata&) override { return Interest::Always; }
  bool enabled(const Metadata&) override { return true; }
  std::optional<LevelFilter> max_level_hint() override { return LevelFilter::Trace; }
  // Returning 0 makes every span inert, so the sink receives only events.
  SpanId new_span(const Metadata&, Fields) override { return 0; }
  void record(SpanId, Fields) override {}
  void follows_from(SpanId, SpanId) override {}
  void enter(SpanId) override {}
  void exit(SpanId) override {}
  void close(SpanId) override {}
  void event(const Event& event) override { sink_(event); }

 private:
  Sink sink_;
};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only for a value outside the five enumerators.
  return "?";
}

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  static constexpr std::string_view kWords[] = {"off", "error", "warn", "info", "debug", "trace"};
  // A single digit maps straight to the filter: "0" is off and "3" is info.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return static_cast<LevelFilter>(text[0] - '0');
  for (std::size_t i = 0; i < std::size(kWords); ++i) {
    const std::string_view word = kWords[i];
    if (word.size() != text.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k) {
      const char c = text[k];
      // Folds only ASCII capitals, so "WaRn" matches "warn" and yields filter 2. Each word's index
      // is its filter value.
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == word[k];
    }
    if (same) return static_cast<LevelFilter>(i);
  }
  return std::nullopt;
}

void FieldValue::write_debug(std::string& out) const {
  // Only strings differ between the forms: debug quotes them, and every other kind is written as
  // in display.
  if (const std::string* own = std::get_if<std::string>(&value_)) {
    text::append_quoted(out, *own);
    return;
  }
  write_display(out);
}

void FieldValue::write_display(std::string& out) const {
  auto to = std::back_inserter(out);
  if (const std::string* text = std::get_if<std::string>(&value_)) {
    out += *text;
  } else if (const auto* i = std::get_if<std::int64_t>(&value_)) {
    fmt::format_to(to, "{}", *i);
  } else if (const auto* u = std::get_if<std::uint64_t>(&value_)) {
    fmt::format_to(to, "{}", *u);
  } else if (const auto* b = std::get_if<bool>(&value_)) {
    out += *b ? "true" : "false";
  } else {
    const double d = std::get<double>(value_);
    const std::size_t start = out.size();
    fmt::format_to(to, "{}", d);
    // whole numbers keep a fraction so that they read as floating point: 1.0
    if (std::isfinite(d) && out.find_first_of(".e", start) == std::string::npos) out += ".0";
  }
}

std::string FieldValue::debug() const {
  std::string out;
  write_debug(out);
  return out;
}

std::string FieldValue::display() const {
  std::string out;
  write_display(out);
  return out;
}

namespace detail {

void dispatch(Subscriber& subscriber, const Metadata& metadata, std::string message, Fields fields) {
  DispatchScope scope;
  subscriber.event(Event{metadata.level, metadata.target, std::move(message), std::move(fields), &metadata});
}

}  // namespace detail

void emit(Level level, std::string_view target, std::string message, Fields fields) {
  // The global level check comes first, so a disabled level costs one comparison and no lookup.
  if (!level_enabled(level)) return;
  Subscriber* subscriber = current();
  if (!subscriber) return;
  const Metadata metadata{"event", target, level};
  if (!subscriber->enabled(metadata)) return;
  detail::dispatch(*subscriber, metadata, std::move(message), std::move(fields));
}

Sink set_sink(Sink sink) {
  // An empty sink installs no fallback.
  auto previous = set_fallback(sink ? std::make_shared<SinkSubscriber>(std::move(sink)) : nullptr);
  auto* sink_subscriber = dynamic_cast<SinkSubscriber*>(previous.get());
  // A sink is returned only when the displaced fallback was itself one set here; any other
  // fallback gives an empty Sink.
  return sink_subscriber ? sink_subscriber->sink() : Sink();
}

}  // namespace qv_common::log
