/*
 * Carries either a value or an error with no exceptions. The general Result holds one of the two
 * in a variant, with index 0 for the value and index 1 for the error; the void form holds only an
 * optional error. The QV_TRY macros unwrap a Result or return its error from the calling function.
 * Accessors do not check, so callers test ok() first.
 */
#pragma once
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qv_common {

// A value or an error. Errors are values: no exceptions cross module boundaries.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  // The forwarding constructor below excludes any type that can build a T. For Result<int,
  // std::string>, a string literal cannot build an int, so it becomes the error.
  Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}
  // Anything an error can be built from (e.g. one variant of an error type).
  template <class U>
    requires(std::is_constructible_v<E, U &&> && !std::is_constructible_v<T, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, E> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& error) : data_(std::in_place_index<1>, E(std::forward<U>(error))) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  // The rvalue overloads move the value or error out, which lets the QV_TRY macros take it from a
  // temporary without a copy.
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(data_); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

// An empty tag that builds a successful Result<void, E>. The void form's forwarding constructor
// excludes it, so it is never taken as an error.
struct Unit {};

// Success without a value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // A default-constructed Result<void, E> is success, because error_ starts empty; `return {};`
  // relies on this.
  Result() = default;
  Result(Unit) {}
  Result(E error) : error_(std::move(error)) {}
  template <class U>
    requires(std::is_constructible_v<E, U &&> && !std::is_same_v<std::remove_cvref_t<U>, E> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result> && !std::is_same_v<std::remove_cvref_t<U>, Unit>)
  Result(U&& error) : error_(E(std::forward<U>(error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace qv_common

// The two levels make __LINE__ expand to its number before ## pastes it; pasting directly would
// give the token __LINE__ itself.
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)

// Returns the error of `expr` from the enclosing function.
#define QV_TRY_VOID(expr)                                               \
  do {                                                                  \
    auto&& qv_try_result_ = (expr);                                     \
    if (!qv_try_result_.ok()) return std::move(qv_try_result_).error(); \
  } while (0)

// Declares `decl` from the value of `expr`, or returns its error.
#define QV_TRY(decl, expr) QV_TRY_IMPL(QV_CONCAT(qv_try_, __LINE__), decl, expr)
#define QV_TRY_IMPL(tmp, decl, expr)            \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
