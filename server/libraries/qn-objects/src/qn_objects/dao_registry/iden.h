#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/identifier.h"

// Identifier enumerations of data objects. An object that reads a table or view
// on its own names it with a plain identifier enumeration: member 0 the table or
// view, the others its columns. An object that extends another names it with an
// ExtendedIden, whose first member, Base, wraps a member of the extended
// object's enumeration, and whose own members name its table or view and the
// columns it adds after the base's:
//
//   QV_IDENTIFIERS(ConnectionInsertDBIden, "connections", Id, Kind)
//   QV_EXTENDED_IDENTIFIERS(ConnectionDBIden, ConnectionInsertDBIden, "connections", ProjectId)
//
//   ConnectionDBIden::base(ConnectionInsertDBIden::Kind)   "kind"
//   ConnectionDBIden(ConnectionDBIdenOwn::ProjectId)        "project_id"
//
// The innermost base of a stored table's object is its insertable part (an
// enumeration named ...InsertDBIden): the columns a writer supplies. The object
// itself adds what the database fills in, such as the project taken from the
// connection's setting, the validity interval or the run status.
namespace qn_objects::dao_registry {

template <class BaseIden, qv_schema::IdentifierEnum OwnIden>
class ExtendedIden;

template <class I>
struct IsExtendedIden : std::false_type {};
template <class B, class O>
struct IsExtendedIden<ExtendedIden<B, O>> : std::true_type {};

template <class I>
concept DaoIden = qv_schema::IdentifierEnum<I> || IsExtendedIden<I>::value;

template <class BaseIden, qv_schema::IdentifierEnum OwnIden>
class ExtendedIden {
  static_assert(DaoIden<BaseIden>);

 public:
  using Base = BaseIden;
  using Own = OwnIden;

  constexpr ExtendedIden(Own member) : member_(std::in_place_index<1>, member) {}
  static constexpr ExtendedIden base(Base member) { return ExtendedIden(member); }

  std::string_view name() const {
    return std::visit(
        [](auto member) {
          using qv_schema::name_of;
          return name_of(member);
        },
        member_);
  }
  // Written by the statement builder as a quoted identifier, as plain members are.
  operator qv_schema::builder::Iden() const { return qv_schema::builder::Iden(name()); }

  bool operator==(const ExtendedIden&) const = default;

  friend std::string_view name_of(ExtendedIden member) { return member.name(); }

 private:
  constexpr explicit ExtendedIden(Base member) : member_(std::in_place_index<0>, member) {}

  std::variant<Base, Own> member_;
};

// The name text of the table or view.
template <DaoIden I>
std::string_view table_name() {
  using qv_schema::name_of;
  if constexpr (qv_schema::IdentifierEnum<I>) {
    return name_of(I::Table);
  } else {
    return name_of(I::Own::Table);
  }
}

// The number of columns, the base's included.
template <DaoIden I>
std::size_t column_count() {
  if constexpr (qv_schema::IdentifierEnum<I>) {
    return identifier_names(I{}).size() - 1;
  } else {
    return column_count<typename I::Base>() + identifier_names(typename I::Own{}).size() - 1;
  }
}

// Appends the column name texts, innermost base first.
template <DaoIden I>
void append_column_names(std::vector<std::string>& out) {
  if constexpr (qv_schema::IdentifierEnum<I>) {
    const auto& names = identifier_names(I{});
    for (std::size_t i = 1; i < names.size(); ++i) out.emplace_back(names[i]);
  } else {
    append_column_names<typename I::Base>(out);
    append_column_names<typename I::Own>(out);
  }
}

}  // namespace qn_objects::dao_registry

// Declares `Name`, extending `BaseIden`, with its own members in `Name##Own`:
// `Table` (naming `table_text`) and the columns it adds, which may be none.
#define QV_EXTENDED_IDENTIFIERS(Name, BaseIden, table_text, ...)   \
  QV_IDENTIFIERS(Name##Own, table_text __VA_OPT__(, ) __VA_ARGS__) \
  using Name = ::qn_objects::dao_registry::ExtendedIden<BaseIden, Name##Own>;
