#pragma once
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Identifier enumerations: every table, view, alias and column name the
// catalogue puts into SQL is a member of one. Member 0 names the table (or
// view, alias, common table expression) and is written `Table`; the other
// members name columns in declaration order and are written in CamelCase, their
// name text being the snake_case form (`FullName` is "full_name").
//
//   QV_IDENTIFIERS(Users, "users", Id, Name, FullName)
//   QV_COLUMN_IDENTIFIERS(Col, Id, ParentId)   // no table member
namespace qv_schema {

// The name texts of one enumeration, in member order.
class IdentifierNames {
 public:
  // `members` is the stringised member list ("Id, FullName"); `table`, when
  // given, is the text of member 0.
  IdentifierNames(std::optional<std::string_view> table, std::string_view members);

  std::string_view operator[](std::size_t index) const { return names_.at(index); }
  std::size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
};

// "FullName" -> "full_name".
std::string snake_case(std::string_view camel);

template <class E>
concept IdentifierEnum = std::is_enum_v<E> && requires(E e) {
  { identifier_names(e) } -> std::same_as<const IdentifierNames&>;
};

template <IdentifierEnum E>
std::string_view name_of(E member) {
  return identifier_names(member)[static_cast<std::size_t>(member)];
}

// Every member of E in declaration order.
template <IdentifierEnum E>
std::vector<E> members_of() {
  std::vector<E> out;
  std::size_t n = identifier_names(E{}).size();
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<E>(i));
  return out;
}

}  // namespace qv_schema

#define QV_IDENTIFIERS(Enum, table_text, ...)                                  \
  enum class Enum : unsigned { Table __VA_OPT__(, ) __VA_ARGS__ };             \
  inline const ::qv_schema::IdentifierNames& identifier_names(Enum) {          \
    static const ::qv_schema::IdentifierNames names(table_text, #__VA_ARGS__); \
    return names;                                                              \
  }

#define QV_COLUMN_IDENTIFIERS(Enum, ...)                                         \
  enum class Enum : unsigned { __VA_ARGS__ };                                    \
  inline const ::qv_schema::IdentifierNames& identifier_names(Enum) {            \
    static const ::qv_schema::IdentifierNames names(std::nullopt, #__VA_ARGS__); \
    return names;                                                                \
  }
