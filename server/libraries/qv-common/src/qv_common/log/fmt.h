#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_common/log/layer.h"
#include "qv_common/result.h"

// Turning events into text lines: field formatters, event formats, writers and
// the layer that combines them.
namespace qv_common::log {

namespace ansi {
inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kItalic = "\x1b[3m";
// The colour of a level: trace magenta, debug blue, info green, warn yellow, error red.
std::string_view colour(Level level);
// Appends `text` between `style` and a reset, or as it stands without styling.
void paint(std::string& out, bool on, std::string_view style, std::string_view text);
}  // namespace ansi

class FieldFormatter {
 public:
  virtual ~FieldFormatter() = default;
  // Appends the fields separated by single spaces: the message (when there is
  // one) as its text, every other field as name=value, the value in its debug form.
  virtual void format_fields(std::string& out, const std::string* message, std::span<const Field> fields,
                             bool ansi) const = 0;
};

// With styling on, field names are italic and the "=" dimmed.
class DefaultFields final : public FieldFormatter {
 public:
  void format_fields(std::string& out, const std::string* message, std::span<const Field> fields,
                     bool ansi) const override;
};

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
// The current time, none when the system clock cannot be read.
using Clock = std::function<std::optional<TimePoint>()>;
std::optional<TimePoint> system_now();

// 2024-05-01T09:30:00.123456Z with `fraction_digits` (1 to 9) digits, in UTC.
void write_timestamp(std::string& out, TimePoint time, int fraction_digits);

class EventFormat {
 public:
  virtual ~EventFormat() = default;
  virtual void format_event(std::string& out, const Event& event, const Registry& spans, const FieldFormatter& fields,
                            bool ansi) const = 0;
};

// The standard line: timestamp, level, span context, target, fields.
//   2024-05-01T09:30:00.123456Z  INFO copy{pair=1}:qv_zederud::task: message k=1
class FullFormat final : public EventFormat {
 public:
  explicit FullFormat(bool with_time = true, Clock clock = system_now)
      : with_time_(with_time), clock_(std::move(clock)) {}
  void format_event(std::string& out, const Event& event, const Registry& spans, const FieldFormatter& fields,
                    bool ansi) const override;

 private:
  bool with_time_;
  Clock clock_;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes one finished line in one call.
  virtual Result<void, std::string> write(std::string_view line) = 0;
};

// Formats each event into a buffer of the calling thread and hands the finished
// line to the writer in one call.
class FormatLayer final : public Layer {
 public:
  FormatLayer(std::shared_ptr<const FieldFormatter> fields, std::unique_ptr<EventFormat> format,
              std::shared_ptr<Writer> writer, bool ansi);
  void on_event(const Event& event, const Registry& spans) override;

 private:
  std::shared_ptr<const FieldFormatter> fields_;
  std::unique_ptr<EventFormat> format_;
  std::shared_ptr<Writer> writer_;
  bool ansi_;
};

}  // namespace qv_common::log
