#pragma once
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// What the logging facility carries: levels, typed field values, callsite
// descriptions and events.
namespace qv_common::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// The most verbose level a filter lets through; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

constexpr LevelFilter filter_of(Level level) { return static_cast<LevelFilter>(level); }
constexpr bool enables(LevelFilter filter, Level level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// A level word of a filter directive: "off", "error", "warn", "info", "debug" or
// "trace" in any letter case, or a digit from 0 (off) to 5 (trace).
std::optional<LevelFilter> parse_level_filter(std::string_view text);

// A field value. Text renders quoted and escaped in its debug form; numbers and
// booleans render the same in both forms.
class FieldValue {
 public:
  FieldValue(std::string text) : value_(std::move(text)) {}
  FieldValue(std::string_view text) : value_(std::string(text)) {}
  FieldValue(const char* text) : value_(std::string(text)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FieldValue(T number) {
    if constexpr (std::is_signed_v<T>)
      value_ = static_cast<std::int64_t>(number);
    else
      value_ = static_cast<std::uint64_t>(number);
  }
  FieldValue(bool flag) : value_(flag) {}
  FieldValue(double number) : value_(number) {}

  // The text of a text value, nullptr for the other kinds.
  const std::string* text() const { return std::get_if<std::string>(&value_); }

  void write_debug(std::string& out) const;
  // Text as it stands; other kinds as in their debug form.
  void write_display(std::string& out) const;
  std::string debug() const;
  std::string display() const;

  // A text value equal to `text`.
  friend bool operator==(const FieldValue& value, std::string_view text) {
    const std::string* own = value.text();
    return own && *own == text;
  }
  friend bool operator==(const FieldValue& value, const char* text) { return value == std::string_view(text); }
  bool operator==(const FieldValue&) const = default;

 private:
  std::variant<std::string, std::int64_t, std::uint64_t, double, bool> value_;
};

struct Field {
  std::string name;
  FieldValue value;
};

using Fields = std::vector<Field>;

enum class Kind : std::uint8_t { Event, Span };

// The fixed description of one place that emits events or creates spans.
struct Metadata {
  std::string_view name;    // "event" for events, the span's name for spans
  std::string_view target;  // module path of the emitter, e.g. "qv_zederud::ruzezivadev2::task"
  Level level;
  Kind kind = Kind::Event;
  std::string_view file = {};
  std::uint32_t line = 0;
};

// One event: its fields in the order the emitter gave them, the message first.
struct Event {
  Level level;
  std::string_view target;
  std::string message;
  Fields fields;
  const Metadata* metadata = nullptr;
};

}  // namespace qv_common::log
