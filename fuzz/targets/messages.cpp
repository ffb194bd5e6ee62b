// Messages with arbitrary bytes (they quote source rows, names and library
// errors) on their ways out: the error response document, a log line, and
// the text shown on standard error.
#include <string>

#include "qv_common/log/fmt.h"
#include "qv_common/log/layer.h"
#include "qv_common/text.h"
#include "qv_common/yaml/emit.h"
#include "qv_common/yaml/parse.h"
#include "ruzezivadev2/request/documents.h"
#include "target.h"

namespace {

using qv_common::yaml::Value;
namespace text = qv_common::text;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Valid UTF-8 without control characters, but for line feeds and tabs when `breaks`.
void check_shown(const std::string& shown, bool breaks, const std::string& what) {
  QV_FUZZ_CHECK(text::is_utf8(shown), what + " is not UTF-8: " + shown);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    const bool c1 = c == 0xc2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xa0;
    const bool kept = breaks && (c == '\n' || c == '\t');
    QV_FUZZ_CHECK(kept || !(is_control(c) || c1), what + " holds a control character: " + text::quoted(shown));
  }
}

// The error response, and the same text as a key and an item of a response,
// are written and read back as the text made valid UTF-8.
void check_document(const std::string& message) {
  namespace rz = qv_zederud::ruzezivadev2;
  const std::string expected = text::valid_utf8(message);
  auto written = qv_common::yaml::emit(rz::request::to_yaml(rz::request::ErrorResponse{message}));
  QV_FUZZ_CHECK(written.ok(), "the error response is not written: " + written.error().message);
  auto back = qv_common::yaml::parse(*written);
  QV_FUZZ_CHECK(back.ok(), "the error response does not parse: " + *written);
  const Value* error = back->find("error");
  QV_FUZZ_CHECK(error && error->is_string() && error->as_string() == expected,
                "the error response reads back differently: " + *written);

  const Value nested = Value::mapping({{Value::string(message), Value::sequence({Value::string(message)})}});
  auto nested_text = qv_common::yaml::emit(nested);
  QV_FUZZ_CHECK(nested_text.ok(), "a key is not written: " + nested_text.error().message);
  auto nested_back = qv_common::yaml::parse(*nested_text);
  QV_FUZZ_CHECK(nested_back.ok(), "a key does not parse: " + *nested_text);
  const Value* item = nested_back->find(expected);
  QV_FUZZ_CHECK(item && item->is_sequence() && item->as_sequence().size() == 1 &&
                    item->as_sequence()[0] == Value::string(expected),
                "a key reads back differently: " + *nested_text);
}

// A log line: the message keeps its line feeds and tabs, a field value is quoted
// whole, and nothing else can break the line.
void check_log_line(const std::string& message) {
  namespace log = qv_common::log;
  static const log::Registry spans;
  const log::Event event{log::Level::Error, "qv_fuzz", message, {{"detail", message}}};
  std::string line;
  log::FullFormat(false).format_event(line, event, spans, log::DefaultFields(), false);
  check_shown(line, true, "a log line");
  std::size_t breaks = 0;
  for (char c : message) breaks += c == '\n';
  std::size_t line_breaks = 0;
  for (char c : line) line_breaks += c == '\n';
  QV_FUZZ_CHECK(line_breaks == breaks + 1, "a field value breaks the line: " + text::quoted(line));
}

}  // namespace

QV_FUZZ_TARGET(messages) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  check_document(message);
  check_log_line(message);
  check_shown(text::printable(message), true, "the shown form");
  check_shown(text::quoted(message), false, "the quoted form");
  if (text::is_utf8(message)) QV_FUZZ_CHECK(text::valid_utf8(message) == message, "valid text was changed");
}
