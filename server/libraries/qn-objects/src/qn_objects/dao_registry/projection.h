#pragma once
#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qn_objects/dao_registry/iden.h"

// Projections of data objects: which table or view an object reads, which
// columns in which order, its display name, and whether its rows belong to a
// project.
namespace qn_objects::dao_registry {

struct DaoProjection {
  std::string table;
  std::vector<std::string> columns;
  std::string_view display;  // static text
  bool scoped = false;

  bool operator==(const DaoProjection&) const = default;
};

// A data object: a type bound to its identifier enumeration, knowing its own name.
template <class T>
concept DataObject = DaoIden<typename T::Iden> && requires {
  { T::type_name } -> std::convertible_to<std::string_view>;
};

// "ActiveCollectionDBWithNames" -> "ActiveCollection": the type name without
// its suffix DBWithFunction, DBWithNames or DB.
constexpr std::string_view without_object_suffix(std::string_view type_name) {
  for (std::string_view suffix : {"DBWithFunction", "DBWithNames", "DB"}) {
    if (type_name.ends_with(suffix)) return type_name.substr(0, type_name.size() - suffix.size());
  }
  return type_name;
}

template <std::size_t Capacity>
struct DisplayText {
  std::array<char, Capacity> chars{};
  std::size_t size = 0;

  constexpr std::string_view view() const { return {chars.data(), size}; }
};

// "ActiveCollection" -> "Active Collection": a word starts at each capital
// letter. Capacity must be at least twice the length of `name`.
template <std::size_t Capacity>
constexpr DisplayText<Capacity> words_at_capitals(std::string_view name) {
  DisplayText<Capacity> out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z' && out.size > 0) out.chars[out.size++] = ' ';
    out.chars[out.size++] = c;
  }
  return out;
}

template <DataObject T>
inline constexpr auto kDisplayText =
    words_at_capitals<2 * std::string_view(T::type_name).size()>(without_object_suffix(T::type_name));

template <DataObject T>
constexpr std::string_view display_name() {
  return kDisplayText<T>.view();
}

template <DataObject T>
DaoProjection projection_of(bool scoped) {
  using I = typename T::Iden;
  DaoProjection projection{std::string(table_name<I>()), {}, display_name<T>(), scoped};
  projection.columns.reserve(column_count<I>());
  append_column_names<I>(projection.columns);
  return projection;
}

template <DataObject T>
DaoProjection dao_projection() {
  return projection_of<T>(false);
}

// For data objects whose rows belong to a project.
template <DataObject T>
DaoProjection scoped_dao_projection() {
  return projection_of<T>(true);
}

}  // namespace qn_objects::dao_registry

// Declares the data object `Name`, named by the identifier enumeration `Name##Iden`.
#define QV_DATA_OBJECT(Name)                             \
  struct Name {                                          \
    using Iden = Name##Iden;                             \
    static constexpr std::string_view type_name = #Name; \
  };
