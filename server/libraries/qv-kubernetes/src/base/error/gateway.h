/*
 * Declares the resolver error type: a kind whose enum value is also its numeric code, plus an
 * ordered list of named string fields. Errors are made only through the static factories, one per
 * kind, which fix each kind's field names and order. message and debug, defined beside the table
 * of templates, read the kind and fields to build text.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_kubernetes::base::error {

// Errors of placeholder resolution. Each kind has a fixed 16-bit code (5000 to
// 5036, with gaps) and a message; the fields are kept in declared order.
class ResolverError {
 public:
  // The underlying type is uint16_t, so code() returns each value exactly; 5002, 5004 to 5007 and
  // 5009 have no enumerator.
  enum class Kind : std::uint16_t {
    ReadFailed = 5000,
    ParseFailed = 5001,
    EnvironmentVariableNotFound = 5003,
    UnsupportedSystemKey = 5008,
    MissingSystemValue = 5010,
    UnknownPlaceholderKind = 5011,
    UnsupportedPlaceholderKind = 5012,
    SequenceMixedItems = 5013,
    SequenceEmptyItem = 5014,
    SequenceFirstKeyMismatch = 5015,
    SequenceDuplicateFirstValues = 5016,
    SequenceFirstValueNonScalar = 5017,
    PlaceholderAsIdentity = 5018,
    StageWipeFailed = 5019,
    InitializationReadFailed = 5020,
    InitializationNotFlat = 5021,
    InitializationExtraFile = 5022,
    InitializationMissingFile = 5023,
    InitializationTemplateModified = 5024,
    MissingPlaceholderCategory = 5025,
    MissingRequiredValue = 5026,
    NonEditablePlaceholderModified = 5027,
    SecretKeyEncodingFailed = 5028,
    StructureMismatch = 5029,
    DivergingPlaceholderValue = 5030,
    EmbeddedRetainedPlaceholder = 5031,
    StageWriteFailed = 5032,
    UnknownGenerator = 5033,
    SchemaParseFailed = 5034,
    ConfigParseFailed = 5035,
    ConfigSerializeFailed = 5036,
  };

  // One field: its name and value; counts are numbers, the rest text.
  struct Field {
    // Views its text rather than owning it; the factories give string literals.
    std::string_view name;
    // Already text for counts too, converted when the field is made, so readers never format
    // numbers.
    std::string value;
    // True for counts and for the unsupported placeholder kind; debug reads it to leave the value
    // unquoted.
    bool number = false;
  };

  // Each factory's parameters become fields in parameter order, with the parameter name as the
  // field name.
  static ResolverError read_failed(std::string path, std::string cause);
  static ResolverError parse_failed(std::string path, std::string cause);
  static ResolverError environment_variable_not_found(std::string variable);
  static ResolverError unsupported_system_key(std::string key, std::string supported);
  static ResolverError missing_system_value(std::string key);
  static ResolverError unknown_placeholder_kind(std::string kind, std::string path, std::string supported);
  // Takes a view, unlike the other text parameters, and copies it into the field.
  static ResolverError unsupported_placeholder_kind(std::string_view kind, std::string path);
  static ResolverError sequence_mixed_items(std::string path, std::size_t item_index);
  static ResolverError sequence_empty_item(std::string path, std::size_t item_index);
  static ResolverError sequence_first_key_mismatch(std::string path, std::string first_key, std::string other_key,
                                                   std::size_t item_index);
  static ResolverError sequence_duplicate_first_values(std::string path, std::string value, std::size_t first_index,
                                                       std::size_t second_index);
  static ResolverError sequence_first_value_non_scalar(std::string path, std::size_t item_index);
  static ResolverError placeholder_as_identity(std::string path);
  static ResolverError stage_wipe_failed(std::string path, std::string cause);
  static ResolverError initialization_read_failed(std::string path, std::string cause);
  static ResolverError initialization_not_flat(std::string family, std::string subfolder);
  static ResolverError initialization_extra_file(std::string family, std::string file);
  static ResolverError initialization_missing_file(std::string family, std::string file);
  static ResolverError initialization_template_modified(std::string family, std::string file);
  static ResolverError missing_placeholder_category(std::string path, std::string kind);
  static ResolverError missing_required_value(std::string path, std::string kind, std::string category);
  static ResolverError non_editable_placeholder_modified(std::string path, std::string expected, std::string found);
  static ResolverError secret_key_encoding_failed(std::string path, std::string cause);
  static ResolverError structure_mismatch(std::string path);
  static ResolverError diverging_placeholder_value(std::string identity, std::string path, std::string first,
                                                   std::string second);
  static ResolverError embedded_retained_placeholder(std::string path, std::string token);
  static ResolverError stage_write_failed(std::string path, std::string cause);
  static ResolverError unknown_generator(std::string generator, std::string path, std::string supported);
  static ResolverError schema_parse_failed(std::string path, std::string cause);
  static ResolverError config_parse_failed(std::string cause);
  static ResolverError config_serialize_failed(std::string cause);

  Kind kind() const { return kind_; }
  // ReadFailed gives 5000 and ConfigSerializeFailed 5036; the cast loses nothing since Kind is
  // stored as uint16_t.
  std::uint16_t code() const { return static_cast<std::uint16_t>(kind_); }
  // Returns a view into the static table, valid even after this error is destroyed.
  std::string_view name() const;
  // The fields in factory order, with counts already held as decimal text.
  const std::vector<Field>& fields() const { return fields_; }
  // The message with the fields filled in.
  std::string message() const;
  // The variant name and its named fields: EnvironmentVariableNotFound { variable: "X" }.
  std::string debug() const;

 private:
  // Private, so only the static factories, which pair each kind with its field list, can build
  // one.
  ResolverError(Kind kind, std::vector<Field> fields) : kind_(kind), fields_(std::move(fields)) {}
  Kind kind_;
  // Set only by the constructor; message indexes into it by position when the entry has slots.
  std::vector<Field> fields_;
};

}  // namespace qv_kubernetes::base::error
