/*
 * Builds the debug text of the shared error record: an API kind by its enum name, or Any with its
 * number, and a QvError with its domain, code, API kind and boxed error.
 */
#include "qv_errors/qv_error.h"

#include <array>

#include <fmt/format.h>

#include "qv_common/text.h"

namespace qv_errors {

std::string ApiError::debug() const {
  static constexpr std::array<const char*, 10> kNames{
      "InputError",    "NotFound",       "NotAllowed", "Forbidden",   "NotAuthorized",
      "InternalError", "NotImplemented", "Unexpected", "Unavailable", "Any"};
  if (kind_ == Kind::Any) return fmt::format("Any({})", number_);
  // kNames must list names in the Kind declaration order, because the cast uses the enum value as
  // the index.
  return kNames[static_cast<std::size_t>(kind_)];
}

std::string QvError::debug() const {
  return fmt::format("QvError {{ domain: {}, code: {}, api_error: {}, qv_error: {} }}", qv_common::text::quoted(domain),
                     qv_common::text::quoted(code), api_error.debug(), qv_error ? qv_error->debug() : "None");
}

}  // namespace qv_errors
