#include "qv_errors/qv_error.h"

#include <array>

#include <fmt/format.h>

namespace qv_errors {

std::string ApiError::debug() const {
  static constexpr std::array<const char*, 10> kNames{"InputError",     "NotFound",      "NotAllowed",
                                                      "Forbidden",      "NotAuthorized", "InternalError",
                                                      "NotImplemented", "Unexpected",    "Unavailable",
                                                      "Any"};
  if (kind_ == Kind::Any) return fmt::format("Any({})", number_);
  return kNames[static_cast<std::size_t>(kind_)];
}

std::string QvError::debug() const {
  return fmt::format("QvError {{ domain: {}, code: {}, api_error: {}, qv_error: {} }}", debug_quoted(domain),
                     debug_quoted(code), api_error.debug(), qv_error ? qv_error->debug() : "None");
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace qv_errors
