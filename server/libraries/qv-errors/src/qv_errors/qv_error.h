#pragma once
#include <cstdint>
#include <memory>
#include <string>

// The shared error record of the server libraries: a library's own error value,
// with the domain and code that name it across libraries and the API kind that
// a caller maps to its response.
namespace qv_errors {

// The kind of a QvError, in declared order; `Any` carries a number of its own.
class ApiError {
 public:
  enum class Kind {
    InputError,
    NotFound,
    NotAllowed,
    Forbidden,
    NotAuthorized,
    InternalError,
    NotImplemented,
    Unexpected,
    Unavailable,
    Any
  };

  ApiError(Kind kind) : kind_(kind) {}
  static ApiError any(std::uint16_t number) { return ApiError(Kind::Any, number); }

  Kind kind() const { return kind_; }
  std::uint16_t number() const { return number_; }
  // "InternalError", "Any(7)".
  std::string debug() const;
  bool operator==(const ApiError&) const = default;

 private:
  ApiError(Kind kind, std::uint16_t number) : kind_(kind), number_(number) {}
  Kind kind_;
  std::uint16_t number_ = 0;
};

// An error value of any library, as the record holds it.
class BoxedError {
 public:
  virtual ~BoxedError() = default;
  // The message people read.
  virtual std::string message() const = 0;
  // The variant name and its fields.
  virtual std::string debug() const = 0;
};

struct QvError {
  std::string domain;  // the kind of error, e.g. "ResolverError"
  std::string code;    // e.g. "ResolverError::5003"
  ApiError api_error;
  std::shared_ptr<const BoxedError> qv_error;

  std::string message() const { return qv_error ? qv_error->message() : code; }
  // QvError { domain: "...", code: "...", api_error: ..., qv_error: ... }
  std::string debug() const;
};

}  // namespace qv_errors
