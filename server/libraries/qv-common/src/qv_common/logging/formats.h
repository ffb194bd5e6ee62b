#pragma once
#include "qv_common/log/fmt.h"

// The line formats of the logging system besides the facility's full format.
namespace qv_common::logging {

// Renders like the default field formatter but never styles.
class PlainFields final : public log::FieldFormatter {
 public:
  void format_fields(std::string& out, const std::string* message, std::span<const log::Field> fields,
                     bool ansi) const override;
};

// "[i] message k=1": a level letter and the fields.
class CompactFormat final : public log::EventFormat {
 public:
  void format_event(std::string& out, const log::Event& event, const log::Registry& spans,
                    const log::FieldFormatter& fields, bool ansi) const override;
};

// The unstyled fields in the colour of the level. Whether colour codes are
// written at all follows the terminal conventions (see colour_output).
class CompactColoredFormat final : public log::EventFormat {
 public:
  explicit CompactColoredFormat(bool colour = colour_output()) : colour_(colour) {}
  void format_event(std::string& out, const log::Event& event, const log::Registry& spans,
                    const log::FieldFormatter& fields, bool ansi) const override;

  // CLICOLOR_FORCE set to anything but "0" forces colour; otherwise NO_COLOR set
  // to anything but "" or CLICOLOR set to "0" turns it off; otherwise colour is
  // on when standard output is a terminal.
  static bool colour_output();

 private:
  bool colour_;
};

// A container-runtime log line:
//   2024-05-01T09:30:00.123456789Z stdout F message k=1
// The stream word is "stderr" for warnings and errors and "stdout" otherwise; it
// only labels the line.
class CriFormat final : public log::EventFormat {
 public:
  explicit CriFormat(log::Clock clock = log::system_now) : clock_(std::move(clock)) {}
  void format_event(std::string& out, const log::Event& event, const log::Registry& spans,
                    const log::FieldFormatter& fields, bool ansi) const override;

 private:
  log::Clock clock_;
};

}  // namespace qv_common::logging
