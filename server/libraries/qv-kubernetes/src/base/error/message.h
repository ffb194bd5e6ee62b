#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Message templates of the error catalogues: "{}" takes the next field, "{N}"
// repeats the field at position N (from 0); every other brace is plain text, so
// "${{}:{}}" renders as "${kind:category}".
namespace qv_kubernetes::base::error {

std::string render(std::string_view tmpl, std::span<const std::string> fields);

// How many fields a template takes.
std::size_t field_count(std::string_view tmpl);

// One kind of a catalogue: its name and its message template.
struct CatalogueEntry {
  std::string_view name;
  std::string_view message;
};

// A kind built with the wrong number of fields is a broken invariant: fatal.
void check_fields(std::string_view type, const CatalogueEntry& entry, std::size_t fields);

}  // namespace qv_kubernetes::base::error
