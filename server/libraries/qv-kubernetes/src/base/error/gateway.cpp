/*
 * Builds resolver errors and turns them into text, using one table that gives each kind its
 * variant name, message template and, where needed, a slot order. The static factories pack their
 * arguments into a list of named fields in a fixed order. name, message and debug then look the
 * kind up in that table. message passes the field values to render, reordered by the entry's slots
 * if it has any. debug lists every field by name, quoting text fields and leaving numbers bare.
 */
#include "base/error/gateway.h"

#include <array>

#include <fmt/format.h>

#include "base/error/message.h"
#include "qv_common/text.h"
#include "qv_errors/qv_error.h"

namespace qv_kubernetes::base::error {
namespace {

using Kind = ResolverError::Kind;
using Field = ResolverError::Field;

// One row of the table; name and message view string literals, so they stay valid for the whole
// program.
struct Entry {
  Kind kind;
  std::string_view name;
  std::string_view message;
  // Which field fills each slot of the message ("10": field 1, then field 0);
  // empty for the declared order.
  std::string_view slots;
};

// Rows are listed in the enum's declared order, but entry() matches on kind, so the order here
// does not affect lookup. The size 31 equals the number of Kind enumerators. A row added without
// raising the size fails to compile. A smaller row count would leave trailing rows whose kind of
// zero matches no enumerator.
const std::array<Entry, 31> kEntries{{
    {Kind::ReadFailed, "ReadFailed", "Could not read configuration file '{}': {}.", ""},
    {Kind::ParseFailed, "ParseFailed", "Could not parse configuration file '{}' as YAML: {}.", ""},
    {Kind::EnvironmentVariableNotFound, "EnvironmentVariableNotFound", "Environment variable '{}' not found.", ""},
    {Kind::UnsupportedSystemKey, "UnsupportedSystemKey", "Unsupported system key '{}'. Supported keys: {}.", ""},
    {Kind::MissingSystemValue, "MissingSystemValue", "System value '{}' was not provided to the resolver.", ""},
    {Kind::UnknownPlaceholderKind, "UnknownPlaceholderKind",
     "Unknown placeholder kind '{}' in '{}'. Supported kinds: {}.", ""},
    {Kind::UnsupportedPlaceholderKind, "UnsupportedPlaceholderKind",
     "Placeholder kind '{}' is not yet supported (in '{}').", ""},
    {Kind::SequenceMixedItems, "SequenceMixedItems",
     "A list at '{}' mixes placeholder and non-mapping items (item {}).", ""},
    {Kind::SequenceEmptyItem, "SequenceEmptyItem", "A list item at '{}' (item {}) is an empty mapping.", ""},
    {Kind::SequenceFirstKeyMismatch, "SequenceFirstKeyMismatch",
     "A list at '{}' has items with differing first keys ('{}' vs '{}' at item {}); it cannot carry placeholders.", ""},
    {Kind::SequenceDuplicateFirstValues, "SequenceDuplicateFirstValues",
     "A list at '{}' has a duplicated first value '{}' (items {} and {}); it cannot carry placeholders.", ""},
    {Kind::SequenceFirstValueNonScalar, "SequenceFirstValueNonScalar",
     "A list item's identity key at '{}' (item {}) is not a scalar.", ""},
    {Kind::PlaceholderAsIdentity, "PlaceholderAsIdentity",
     "A list item's identity value at '{}' is itself a placeholder.", ""},
    {Kind::StageWipeFailed, "StageWipeFailed", "Could not wipe the stage folder '{}': {}.", ""},
    {Kind::InitializationReadFailed, "InitializationReadFailed", "Could not read the initialization folder '{}': {}.",
     ""},
    {Kind::InitializationNotFlat, "InitializationNotFlat",
     "The initialization folder '{}' contains the subfolder '{}', but it must be flat; the initialization folder has "
     "been tampered with.",
     ""},
    {Kind::InitializationExtraFile, "InitializationExtraFile",
     "The initialization folder '{}' has an unexpected file '{}' that is not part of the templates; the "
     "initialization folder has been tampered with.",
     ""},
    {Kind::InitializationMissingFile, "InitializationMissingFile",
     "The initialization folder '{}' is missing the template file '{}'; the initialization folder has been tampered "
     "with.",
     ""},
    {Kind::InitializationTemplateModified, "InitializationTemplateModified",
     "The '{}' template '{}' was modified, but '{0}' templates cannot be customized; the initialization folder has "
     "been tampered with.",
     ""},
    {Kind::MissingPlaceholderCategory, "MissingPlaceholderCategory",
     "The placeholder kind '{}' at '{}' requires a category ('${{0}:...}').", "10"},
    {Kind::MissingRequiredValue, "MissingRequiredValue", "A value is required for placeholder '${{}:{}}' at '{}'.",
     "120"},
    {Kind::NonEditablePlaceholderModified, "NonEditablePlaceholderModified",
     "The value at '{}' must keep the system-controlled placeholder '{}' unchanged, but it was set to '{}'; the "
     "initialization folder has been tampered with.",
     ""},
    {Kind::SecretKeyEncodingFailed, "SecretKeyEncodingFailed", "Could not encode the secret key at '{}': {}.", ""},
    {Kind::StructureMismatch, "StructureMismatch",
     "The structure at '{}' differs between the template and the initialization folder.", ""},
    {Kind::DivergingPlaceholderValue, "DivergingPlaceholderValue",
     "The placeholder '{}' at '{}' resolves to '{}', but elsewhere it resolves to '{}'; every occurrence must resolve "
     "to the same value.",
     ""},
    {Kind::EmbeddedRetainedPlaceholder, "EmbeddedRetainedPlaceholder",
     "The placeholder '{}' at '{}' cannot be embedded in surrounding text or share a value with other placeholders; "
     "it must be the whole value.",
     "10"},
    {Kind::StageWriteFailed, "StageWriteFailed", "Could not write the staged file '{}': {}.", ""},
    {Kind::UnknownGenerator, "UnknownGenerator",
     "Unknown generator '{}' for the auto-secret at '{}'. Supported generators: {}.", ""},
    {Kind::SchemaParseFailed, "SchemaParseFailed", "Could not parse schema for '{}': {}.", ""},
    {Kind::ConfigParseFailed, "ConfigParseFailed", "Could not parse configmap content as YAML: {}.", ""},
    {Kind::ConfigSerializeFailed, "ConfigSerializeFailed",
     "Could not serialize revealed configmap content as YAML: {}.", ""},
}};

// Scans the rows in order and returns the first whose kind matches, so if two rows shared a kind
// the earlier one would win.
const Entry& entry(Kind kind) {
  for (const auto& e : kEntries)
    if (e.kind == kind) return e;
  // Reached only for a kind with no row; such an error would then show ReadFailed's name and
  // message.
  return kEntries[0];  // every kind has an entry
}

// Text fields are quoted in the debug form; the name is only viewed, which works because each
// factory passes a string literal.
Field text(std::string_view name, std::string value) { return Field{name, std::move(value), false}; }
// Counts become decimal text here, so message and debug only ever handle strings; number=true
// keeps them bare in debug, e.g. item_index 3 shows as item_index: 3.
Field count(std::string_view name, std::size_t value) { return Field{name, std::to_string(value), true}; }

}  // namespace

// Looks the kind up in the table on every call rather than caching the row.
std::string_view ResolverError::name() const { return entry(kind_).name; }

std::string ResolverError::message() const {
  const Entry& e = entry(kind_);
  std::vector<std::string> values;
  // Without slots the values go in the order the factory built the fields, e.g.
  // unknown_placeholder_kind gives kind, path, supported.
  if (e.slots.empty()) {
    for (const auto& f : fields_) values.push_back(f.value);
  } else {
    // Each slot character is one digit naming a field by position, so only fields 0 to 9 can be
    // picked. A slot may repeat a field or leave one out. Example: MissingRequiredValue's fields
    // path, kind, category with slots "120" yield kind, category, path.
    for (char index : e.slots) values.push_back(fields_[static_cast<std::size_t>(index - '0')].value);
  }
  // The number of values equals the slot count, or the field count when slots is empty, whatever
  // number of placeholders the template has.
  return render(e.message, values);
}

std::string ResolverError::debug() const {
  std::string out(name());
  // A kind with no fields shows as its bare name, without braces.
  if (fields_.empty()) return out;
  out += " {";
  // Each field adds " name: value", with a comma before all but the first, and " }" closes the
  // list. So two fields read like SequenceMixedItems { path: <quoted path>, item_index: 2 }.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto& f = fields_[i];
    // Quoting depends only on the number flag, not on the value's content; text fields go through
    // qv_common::text::quoted.
    out += fmt::format("{} {}: {}", i == 0 ? "" : ",", f.name, f.number ? f.value : qv_common::text::quoted(f.value));
  }
  return out + " }";
}

// Each factory fixes its kind and the order of its fields. That order is what message fills the
// template with and what debug prints, so swapping two fields here changes both outputs.
ResolverError ResolverError::read_failed(std::string path, std::string cause) {
  return {Kind::ReadFailed, {text("path", std::move(path)), text("cause", std::move(cause))}};
}
ResolverError ResolverError::parse_failed(std::string path, std::string cause) {
  return {Kind::ParseFailed, {text("path", std::move(path)), text("cause", std::move(cause))}};
}
ResolverError ResolverError::environment_variable_not_found(std::string variable) {
  return {Kind::EnvironmentVariableNotFound, {text("variable", std::move(variable))}};
}
ResolverError ResolverError::unsupported_system_key(std::string key, std::string supported) {
  return {Kind::UnsupportedSystemKey, {text("key", std::move(key)), text("supported", std::move(supported))}};
}
ResolverError ResolverError::missing_system_value(std::string key) {
  return {Kind::MissingSystemValue, {text("key", std::move(key))}};
}
ResolverError ResolverError::unknown_placeholder_kind(std::string kind, std::string path, std::string supported) {
  return {Kind::UnknownPlaceholderKind,
          {text("kind", std::move(kind)), text("path", std::move(path)), text("supported", std::move(supported))}};
}
// The string_view is copied into the Field's own string, so the caller's buffer need not outlive
// the error.
ResolverError ResolverError::unsupported_placeholder_kind(std::string_view kind, std::string path) {
  // the kind shows as its name, unquoted, in the debug form
  return {Kind::UnsupportedPlaceholderKind, {Field{"kind", std::string(kind), true}, text("path", std::move(path))}};
}
// item_index is stored as a count, so debug prints it bare, e.g. item_index: 4.
ResolverError ResolverError::sequence_mixed_items(std::string path, std::size_t item_index) {
  return {Kind::SequenceMixedItems, {text("path", std::move(path)), count("item_index", item_index)}};
}
ResolverError ResolverError::sequence_empty_item(std::string path, std::size_t item_index) {
  return {Kind::SequenceEmptyItem, {text("path", std::move(path)), count("item_index", item_index)}};
}
ResolverError ResolverError::sequence_first_key_mismatch(std::string path, std::string first_key, std::string other_key,
                                                         std::size_t item_index) {
  return {Kind::SequenceFirstKeyMismatch,
          {text("path", std::move(path)), text("first_key", std::move(first_key)),
           text("other_key", std::move(other_key)), count("item_index", item_index)}};
}
// The values reach render in the order path, value, first_index, then second_index, the last two
// as decimal text.
ResolverError ResolverError::sequence_duplicate_first_values(std::string path, std::string value,
                                                             std::size_t first_index, std::size_t second_index) {
  return {Kind::SequenceDuplicateFirstValues,
          {text("path", std::move(path)), text("value", std::move(value)), count("first_index", first_index),
           count("second_index", second_index)}};
}
ResolverError ResolverError::sequence_first_value_non_scalar(std::string path, std::size_t item_index) {
  return {Kind::SequenceFirstValueNonScalar, {text("path", std::move(path)), count("item_index", item_index)}};
}
ResolverError ResolverError::placeholder_as_identity(std::string path) {
  return {Kind::PlaceholderAsIdentity, {text("path", std::move(path))}};
}
ResolverError ResolverError::stage_wipe_failed(std::string path, std::string cause) {
  return {Kind::StageWipeFailed, {text("path", std::move(path)), text("cause", std::move(cause))}};
}
ResolverError ResolverError::initialization_read_failed(std::string path, std::string cause) {
  return {Kind::InitializationReadFailed, {text("path", std::move(path)), text("cause", std::move(cause))}};
}
ResolverError ResolverError::initialization_not_flat(std::string family, std::string subfolder) {
  return {Kind::InitializationNotFlat, {text("family", std::move(family)), text("subfolder", std::move(subfolder))}};
}
ResolverError ResolverError::initialization_extra_file(std::string family, std::string file) {
  return {Kind::InitializationExtraFile, {text("family", std::move(family)), text("file", std::move(file))}};
}
ResolverError ResolverError::initialization_missing_file(std::string family, std::string file) {
  return {Kind::InitializationMissingFile, {text("family", std::move(family)), text("file", std::move(file))}};
}
ResolverError ResolverError::initialization_template_modified(std::string family, std::string file) {
  return {Kind::InitializationTemplateModified, {text("family", std::move(family)), text("file", std::move(file))}};
}
// Built with path first and kind second, but the entry's slots "10" hand render the kind before
// the path.
ResolverError ResolverError::missing_placeholder_category(std::string path, std::string kind) {
  return {Kind::MissingPlaceholderCategory, {text("path", std::move(path)), text("kind", std::move(kind))}};
}
// Fields are path, kind, category, and slots "120" reorder them for the template, so changing this
// order needs that slots string changed too.
ResolverError ResolverError::missing_required_value(std::string path, std::string kind, std::string category) {
  return {Kind::MissingRequiredValue,
          {text("path", std::move(path)), text("kind", std::move(kind)), text("category", std::move(category))}};
}
ResolverError ResolverError::non_editable_placeholder_modified(std::string path, std::string expected,
                                                               std::string found) {
  return {Kind::NonEditablePlaceholderModified,
          {text("path", std::move(path)), text("expected", std::move(expected)), text("found", std::move(found))}};
}
ResolverError ResolverError::secret_key_encoding_failed(std::string path, std::string cause) {
  return {Kind::SecretKeyEncodingFailed, {text("path", std::move(path)), text("cause", std::move(cause))}};
}
ResolverError ResolverError::structure_mismatch(std::string path) {
  return {Kind::StructureMismatch, {text("path", std::move(path))}};
}
// identity leads the field list ahead of path, unlike most factories here, where path comes first.
ResolverError ResolverError::diverging_placeholder_value(std::string identity, std::string path, std::string first,
                                                         std::string second) {
  return {Kind::DivergingPlaceholderValue,
          {text("identity", std::move(identity)), text("path", std::move(path)), text("first", std::move(first)),
           text("second", std::move(second))}};
}
// Built path then token, while the entry's slots "10" give render the token first.
ResolverError ResolverError::embedded_retained_placeholder(std::string path, std::string token) {
  return {Kind::EmbeddedRetainedPlaceholder, {text("path", std::move(path)), text("token", std::move(token))}};
}
ResolverError ResolverError::stage_write_failed(std::string path, std::string cause) {
  return {Kind::StageWriteFailed, {text("path", std::move(path)), text("cause", std::move(cause))}};
}
// generator leads, then path and supported; none of the three is a count, so debug quotes all of
// them.
ResolverError ResolverError::unknown_generator(std::string generator, std::string path, std::string supported) {
  return {Kind::UnknownGenerator,
          {text("generator", std::move(generator)), text("path", std::move(path)),
           text("supported", std::move(supported))}};
}
ResolverError ResolverError::schema_parse_failed(std::string path, std::string cause) {
  return {Kind::SchemaParseFailed, {text("path", std::move(path)), text("cause", std::move(cause))}};
}
// Carries only the cause, so debug reads ConfigParseFailed { cause: <quoted cause> }.
ResolverError ResolverError::config_parse_failed(std::string cause) {
  return {Kind::ConfigParseFailed, {text("cause", std::move(cause))}};
}
ResolverError ResolverError::config_serialize_failed(std::string cause) {
  return {Kind::ConfigSerializeFailed, {text("cause", std::move(cause))}};
}

}  // namespace qv_kubernetes::base::error
