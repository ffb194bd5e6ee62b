#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// An error of a fixed catalogue: the entry of its kind and the fields that fill
// the entry's message, in order.
class CatalogueError {
 public:
  const std::vector<std::string>& fields() const { return fields_; }
  std::string_view name() const { return entry_->name; }
  std::string message() const { return render(entry_->message, fields_); }

 protected:
  // A kind built with the wrong number of fields is a broken invariant: fatal.
  CatalogueError(std::string_view type, const CatalogueEntry& entry, std::vector<std::string> fields);

 private:
  const CatalogueEntry* entry_;
  std::vector<std::string> fields_;
};

}  // namespace qv_kubernetes::base::error
