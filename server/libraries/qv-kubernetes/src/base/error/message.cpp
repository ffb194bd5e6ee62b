/*
 * Parses catalogue templates with one scanner that reports plain text and field slots to two
 * callbacks. render fills the slots with fields, field_count takes the highest slot index plus
 * one, and the CatalogueError constructor calls fatal when its fields differ from that count.
 */
#include "base/error/message.h"

#include <algorithm>

#include <fmt/format.h>

#include "qv_common/fatal.h"

namespace qv_kubernetes::base::error {
namespace {

// Calls on_field(index) for each slot and on_text(text) for the text between.
template <class OnText, class OnField>
void scan(std::string_view tmpl, OnText on_text, OnField on_field) {
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      std::size_t j = i + 1;
      while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') ++j;
      if (j < tmpl.size() && tmpl[j] == '}') {
        if (j == i + 1) {
          // Empty slots take 0, 1, 2 in order and explicit ones leave the counter alone, so
          // "{}{0}{}" reads 0, 0, 1.
          on_field(next++);
        } else {
          on_field(std::stoul(std::string(tmpl.substr(i + 1, j - i - 1))));
        }
        i = j + 1;
        continue;
      }
    }
    // Not a slot: the text runs to the next '{' after i, so "${secret}" is copied as text.
    const std::size_t brace = tmpl.find('{', i + 1);
    const std::size_t end = brace == std::string_view::npos ? tmpl.size() : brace;
    on_text(tmpl.substr(i, end - i));
    i = end;
  }
}

}  // namespace

std::string render(std::string_view tmpl, std::span<const std::string> fields) {
  std::string out;
  scan(
      tmpl, [&](std::string_view text) { out += text; },
      [&](std::size_t index) {
        // A slot past the last field renders as nothing.
        if (index < fields.size()) out += fields[index];
      });
  return out;
}

std::size_t field_count(std::string_view tmpl) {
  std::size_t count = 0;
  scan(
      tmpl, [](std::string_view) {}, [&](std::size_t index) { count = std::max(count, index + 1); });
  return count;
}

CatalogueError::CatalogueError(std::string_view type, const CatalogueEntry& entry, std::vector<std::string> fields)
    : entry_(&entry), fields_(std::move(fields)) {
  const std::size_t expected = field_count(entry.message);
  if (fields_.size() != expected)
    qv_common::fatal::fatal(fmt::format("{}::{} takes {} fields, not {}", type, entry.name, expected, fields_.size()));
}

}  // namespace qv_kubernetes::base::error
