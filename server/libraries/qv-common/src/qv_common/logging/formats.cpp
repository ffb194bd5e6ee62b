/*
 * Implements the compact, colored and container-runtime line formats, plus a field formatter that
 * never styles. Each event format appends exactly one line, ending in a line break, to the
 * caller's buffer. The message and fields are left to the field formatter it is handed.
 * CompactColoredFormat decides whether to colour once, at construction, from the environment and
 * the terminal.
 */
#include "qv_common/logging/formats.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qv_common::logging {

void PlainFields::format_fields(std::string& out, const std::string* message, std::span<const log::Field> fields,
                                bool) const {
  // Passes false for ansi whatever the caller asked, so the default formatter renders with no
  // styling.
  log::DefaultFields().format_fields(out, message, fields, false);
}

void CompactFormat::format_event(std::string& out, const log::Event& event, const log::Registry&,
                                 const log::FieldFormatter& fields, bool ansi) const {
  // Indexed by the level's integer value, so the letters must stay in the order of log::Level's
  // values.
  static constexpr char kLetters[] = {'?', 'e', 'w', 'i', 'd', 't'};
  out += '[';
  out += kLetters[static_cast<int>(event.level)];
  out += "] ";
  fields.format_fields(out, &event.message, event.fields, ansi);
  out += '\n';
}

bool CompactColoredFormat::colour_output() {
  const char* force = std::getenv("CLICOLOR_FORCE");
  // A set CLICOLOR_FORCE outranks both NO_COLOR and the terminal test: CLICOLOR_FORCE=1 with
  // NO_COLOR=1 still gives colour.
  if (force && std::strcmp(force, "0") != 0) return true;
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour && *no_colour) return false;
  const char* clicolor = std::getenv("CLICOLOR");
  if (clicolor && std::strcmp(clicolor, "0") == 0) return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

void CompactColoredFormat::format_event(std::string& out, const log::Event& event, const log::Registry&,
                                        const log::FieldFormatter& fields, bool) const {
  if (colour_) out += log::ansi::colour(event.level);
  // The fields are rendered with ansi false, so the only escape codes in the line are the level
  // colour around it and the reset.
  fields.format_fields(out, &event.message, event.fields, false);
  if (colour_) out += log::ansi::kReset;
  out += '\n';
}

void CriFormat::format_event(std::string& out, const log::Event& event, const log::Registry&,
                             const log::FieldFormatter& fields, bool) const {
  // With no clock, or a clock that yields no time, the line starts with a fixed placeholder
  // instead of a timestamp.
  if (auto now = clock_ ? clock_() : std::nullopt)
    log::write_timestamp(out, *now, 9);
  else
    out += "<unknown time>";
  // Error and Warn compare at or below Warn and get "stderr"; info, debug and trace get "stdout".
  out += event.level <= log::Level::Warn ? " stderr F " : " stdout F ";
  fields.format_fields(out, &event.message, event.fields, false);
  out += '\n';
}

}  // namespace qv_common::logging
