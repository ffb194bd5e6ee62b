/*
 * Makes names unique by giving each repeat the first free numeric suffix. It applies this to a
 * schema's columns and, recursively, to the child fields of every nested type. A type is rebuilt
 * only when its fields changed, so an unchanged schema or type comes back as the same pointer.
 */
#include "ruzezivadev2/format/names.h"

#include <unordered_set>

#include <arrow/type.h>

namespace qv_zederud::ruzezivadev2::format {
namespace {

// Declared ahead because the field and type overloads call each other.
std::shared_ptr<arrow::DataType> with_unique_names(const std::shared_ptr<arrow::DataType>& type);

// `fields` with unique names and each type made so; the same fields when
// nothing changes.
arrow::FieldVector with_unique_names(const arrow::FieldVector& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const auto& field : fields) names.push_back(field->name());
  names = unique_names(std::move(names));
  arrow::FieldVector out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[i];
    const auto type = with_unique_names(field->type());
    // Unchanged fields keep their pointer, which lets same_fields compare pointers.
    auto renamed = names[i] == field->name() ? field : field->WithName(names[i]);
    out.push_back(type == field->type() ? renamed : renamed->WithType(type));
  }
  return out;
}

// Compares pointers, not contents; a and b always have the same length here, because
// with_unique_names keeps the field count.
bool same_fields(const arrow::FieldVector& a, const arrow::FieldVector& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The type itself when no name within it changes.
std::shared_ptr<arrow::DataType> with_unique_names(const std::shared_ptr<arrow::DataType>& type) {
  using arrow::Type;
  if (type->num_fields() == 0) return type;
  const auto fields = with_unique_names(type->fields());
  if (same_fields(fields, type->fields())) return type;
  switch (type->id()) {
    case Type::STRUCT: return arrow::struct_(fields);
    // A list type has exactly one child field, its item.
    case Type::LIST: return arrow::list(fields[0]);
    case Type::LARGE_LIST: return arrow::large_list(fields[0]);
    case Type::FIXED_SIZE_LIST:
      return arrow::fixed_size_list(fields[0], static_cast<const arrow::FixedSizeListType&>(*type).list_size());
    case Type::MAP: {
      auto map = arrow::MapType::Make(fields[0], static_cast<const arrow::MapType&>(*type).keys_sorted());
      return map.ok() ? *map : type;  // the entries are valid as they were
    }
    default: return type;  // unions and the like, which keep their members' names
  }
}

}  // namespace

std::vector<std::string> unique_names(std::vector<std::string> names) {
  std::unordered_set<std::string> given;
  given.reserve(names.size());
  for (std::string& name : names) {
    // For a, a_2, a the third name finds a and a_2 both taken and becomes a_3.
    if (given.count(name) != 0) {
      std::string candidate;
      for (std::size_t n = 2;; ++n) {
        candidate = name + "_" + std::to_string(n);
        if (given.count(candidate) == 0) break;
      }
      name = std::move(candidate);
    }
    // Generated names go into the set as well, so later names skip them.
    given.insert(name);
  }
  return names;
}

std::shared_ptr<arrow::Schema> with_unique_names(const std::shared_ptr<arrow::Schema>& schema) {
  const auto fields = with_unique_names(schema->fields());
  if (same_fields(fields, schema->fields())) return schema;
  return arrow::schema(fields, schema->metadata());
}

}  // namespace qv_zederud::ruzezivadev2::format
