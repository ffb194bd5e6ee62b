/*
 * Renders events as text lines and writes them. FormatLayer formats each event into a per-thread
 * buffer through its EventFormat, which uses the FieldFormatter for the message and fields, then
 * passes the finished line to its Writer in one call. FullFormat lays out the timestamp, padded
 * level, span context, target and fields. write_timestamp caches each thread's date-and-time text
 * per whole second.
 */
#include "qv_common/log/fmt.h"

#include <unistd.h>

#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/text.h"

namespace qv_common::log {

namespace ansi {

std::string_view colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  // Reached only for a value outside the enumerators.
  return kReset;
}

void paint(std::string& out, bool on, std::string_view style, std::string_view text) {
  if (!on) {
    out += text;
    return;
  }
  out += style;
  out += text;
  out += kReset;
}

}  // namespace ansi

void DefaultFields::format_fields(std::string& out, const std::string* message, std::span<const Field> fields,
                                  bool styled) const {
  // first keeps a separator off the start. A message done with fields k=1 and s="x" gives done k=1
  // s="x", and without a message the output starts at k=1.
  bool first = true;
  if (message) {
    // The one place a message becomes part of a line: from here it cannot
    // break the line's encoding or drive the terminal that shows it.
    text::append_printable(out, *message);
    first = false;
  }
  for (const Field& field : fields) {
    if (!first) out += ' ';
    first = false;
    ansi::paint(out, styled, ansi::kItalic, field.name);
    ansi::paint(out, styled, ansi::kDim, "=");
    field.value.write_debug(out);
  }
}

std::optional<TimePoint> system_now() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  return TimePoint(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

void write_timestamp(std::string& out, TimePoint time, int fraction_digits) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(time);
  // Lines of one second share their date and time: each thread keeps the last.
  thread_local seconds cached_second{-1};
  thread_local char cached_text[32];
  thread_local std::size_t cached_size = 0;
  if (whole.time_since_epoch() != cached_second || cached_size == 0) {
    const auto day = floor<days>(whole);
    const year_month_day date(day);
    // s is the second of the day: 34200 gives 09:30:00.
    const long long s = (whole - day).count();
    const auto end = fmt::format_to_n(cached_text, sizeof cached_text, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                      static_cast<unsigned>(date.day()), s / 3600, s / 60 % 60, s % 60);
    cached_size = end.size;
    cached_second = whole.time_since_epoch();
  }
  out.append(cached_text, cached_size);
  // Divides away the digits beyond fraction_digits, then writes the rest right to left with
  // leading zeros. With 6 digits, 123456789 ns becomes 123456 and 5000 ns becomes 000005.
  long long fraction = (time - whole).count();  // nanoseconds
  for (int i = fraction_digits; i < 9; ++i) fraction /= 10;
  char digits[9];
  for (int i = fraction_digits - 1; i >= 0; --i, fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
  out += '.';
  out.append(digits, static_cast<std::size_t>(fraction_digits));
  out += 'Z';
}

void FullFormat::format_event(std::string& out, const Event& event, const Registry& spans, const FieldFormatter& fields,
                              bool styled) const {
  if (with_time_) {
    const std::size_t start = out.size();
    if (styled) out += ansi::kDim;
    if (auto now = clock_ ? clock_() : std::nullopt)
      write_timestamp(out, *now, 6);
    else
      out += "<unknown time>";
    if (styled) out += ansi::kReset;
    if (out.size() > start) out += ' ';
  }
  // Indexed by the level's value, 1 to 5. The leading space pads WARN and INFO to five columns so
  // that the targets line up.
  static constexpr std::string_view kPadded[] = {"", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
  ansi::paint(out, styled, ansi::colour(event.level), kPadded[static_cast<int>(event.level)]);
  out += ' ';
  bool in_span = false;
  // Each span in scope is written as name{fields}: with no space between spans, as in
  // copy{pair=1}:load:, and one space follows the last.
  spans.visit_scope([&](const SpanData& span) {
    ansi::paint(out, styled, ansi::kBold, span.name);
    if (!span.fields.empty()) {
      ansi::paint(out, styled, ansi::kBold, "{");
      fields.format_fields(out, nullptr, span.fields, styled);
      ansi::paint(out, styled, ansi::kBold, "}");
    }
    ansi::paint(out, styled, ansi::kDim, ":");
    in_span = true;
  });
  if (in_span) out += ' ';
  ansi::paint(out, styled, ansi::kDim, event.target);
  ansi::paint(out, styled, ansi::kDim, ":");
  out += ' ';
  fields.format_fields(out, &event.message, event.fields, styled);
  out += '\n';
}

FormatLayer::FormatLayer(std::shared_ptr<const FieldFormatter> fields, std::unique_ptr<EventFormat> format,
                         std::shared_ptr<Writer> writer, bool ansi)
    : fields_(std::move(fields)), format_(std::move(format)), writer_(std::move(writer)), ansi_(ansi) {}

namespace {

// Reused across events so that a thread does not build a new string for each line. The busy flag
// marks that the buffer is being filled.
thread_local std::string line_buffer;
thread_local bool line_buffer_busy = false;

// What is written in place of a line that could not be formatted.
void replacement_line(std::string& out, const Event& event, std::string_view error) {
  out.clear();
  out += "<event of ";
  out += event.target;
  out += " not formatted: ";
  out += error;
  out += "; fields: message";
  for (const Field& field : event.fields) {
    out += ", ";
    out += field.name;
  }
  out += ">\n";
}

}  // namespace

void FormatLayer::on_event(const Event& event, const Registry& spans) {
  // An event emitted while this thread formats another gets a buffer of its own.
  std::string nested;
  // If formatting or writing emits another event on this thread, the inner call uses nested, so
  // the outer half-built line in line_buffer is not cleared.
  std::string& out = line_buffer_busy ? nested : line_buffer;
  const bool was_busy = std::exchange(line_buffer_busy, true);
  out.clear();
  try {
    format_->format_event(out, event, spans, *fields_, ansi_);
  } catch (const std::exception& e) {
    replacement_line(out, event, e.what());
  }
  // The busy flag stays set during the write, so an event emitted by the writer also gets a buffer
  // of its own.
  auto written = writer_->write(out);
  if (out.capacity() > (1u << 20)) std::string().swap(out);  // one huge line does not pin its buffer
  // Restored rather than cleared, so an outer on_event on this thread still finds its buffer
  // marked busy.
  line_buffer_busy = was_busy;
  if (!written.ok()) {
    // Reported straight to standard error after the flag is restored; the outcome of that write is
    // ignored.
    const std::string report = fmt::format("log: failed to write a line: {}\n", written.error());
    (void)files::write_fully(STDERR_FILENO, report);
  }
}

}  // namespace qv_common::log
