#pragma once
#include <cstdint>
#include <string_view>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/excel/archive.h"

// Event-driven reading of the XML parts of a workbook.
namespace qv_zederud::ruzezivadev2::format::excel {

// A name without its namespace prefix: "x:c" is "c".
inline std::string_view local_name(const char* name) {
  const char* start = name;
  const char* p = name;
  for (; *p != '\0'; ++p)
    if (*p == ':') start = p + 1;
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

// The attributes of a start tag, as name/value pairs.
class Attributes {
 public:
  explicit Attributes(const char** pairs) : pairs_(pairs) {}
  // The value of the attribute whose local name is `name`, or null.
  const char* get(std::string_view name) const {
    for (const char** p = pairs_; p[0] != nullptr; p += 2)
      if (local_name(p[0]) == name) return p[1];
    return nullptr;
  }
  // Calls `f(local name, value)` for each attribute.
  template <class F>
  void each(F&& f) const {
    for (const char** p = pairs_; p[0] != nullptr; p += 2) f(local_name(p[0]), p[1]);
  }

 private:
  const char** pairs_;
};

// Receives the events of one part. Element names are local names: a
// namespace prefix is dropped. An error from a handler ends the parse.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual Status start(std::string_view name, const Attributes& attributes) = 0;
  virtual Status end(std::string_view name) = 0;
  // Character data, possibly in several chunks per element.
  virtual Status text(std::string_view chunk) {
    (void)chunk;
    return {};
  }
};

// Parses the part `name` of `archive`, inflating at most `limit` bytes. The
// parser's own memory (its input buffer and the tag being read) stays under
// `parser_memory`; a tag that needs more fails with `Excel`. Document type
// declarations are refused (workbooks have none), which also rules out
// entity expansion.
Status parse_part(Archive& archive, std::string_view name, std::uint64_t limit, std::size_t parser_memory,
                  XmlHandler& handler);

}  // namespace qv_zederud::ruzezivadev2::format::excel
