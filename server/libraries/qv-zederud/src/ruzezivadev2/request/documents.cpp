/*
 * Decodes the command request documents from resolved YAML values, and encodes requests and
 * responses back into YAML mappings. Each reader wraps its value in Fields and reads keys one at a
 * time through the field helpers, where the first failure returns with its path. It then calls
 * note_unknown_keys last, so only keys no reader asked for are noted. The helpers differ only in
 * how a missing key and a null are treated: optional, required, defaulted, or left to the reader.
 * Writing goes through MapBuilder, which keeps keys in the order they are added and leaves out
 * empty optionals.
 */
#include "ruzezivadev2/request/documents.h"

#include <memory>

#include "qv_common/text.h"
#include "ruzezivadev2/format/dispatch/entries.h"
#include "ruzezivadev2/request/providers.h"

namespace qv_zederud::ruzezivadev2::request {

using qv_common::UtcTime;
using qv_common::yaml::Decoded;
using qv_common::yaml::DecodeError;
using qv_common::yaml::Fields;
using qv_common::yaml::Mapping;
using qv_common::yaml::Path;
using qv_common::yaml::Value;
namespace yaml = qv_common::yaml;
using format::OptionsBlock;

namespace read {
namespace {

// An optional field: absent or null gives nothing, anything else goes through `reader`.
template <class T, class F>
Decoded<std::optional<T>> optional_field(const Fields& fields, std::string_view key, F reader) {
  // A missing key and a null both give an empty optional here. Only a present, non-null value
  // reaches the reader, with the key appended to the path for its errors.
  QV_TRY(const Value* value, fields.optional(key));
  if (!value) return std::optional<T>();
  QV_TRY(T read, reader(*value, fields.path().field(key)));
  return std::optional<T>(std::move(read));
}

template <class T, class F>
Decoded<T> required_field(const Fields& fields, std::string_view key, F reader) {
  // A missing key fails inside require; otherwise the value goes straight to the reader with the
  // key's path.
  QV_TRY(const Value* value, fields.require(key));
  return reader(*value, fields.path().field(key));
}

// A field with a default when its key is absent; null is a type error.
template <class T, class F>
Decoded<T> defaulted_field(const Fields& fields, std::string_view key, T fallback, F reader) {
  // The fallback is the struct's own default, passed in by the caller, e.g. csv.has_header before
  // it is overwritten, so an absent key leaves the field unchanged.
  QV_TRY(const Value* value, fields.get(key));
  if (!value) return fallback;
  return reader(*value, fields.path().field(key));
}

Decoded<std::string> character(const Value& value, const Path& path) {
  // A non-string such as 5 fails here as a wrong type. A string must hold exactly one character as
  // char_count counts it, so "" and "ab" fail as invalid values.
  if (!value.is_string()) return yaml::invalid_type(value, path, "a character");
  const std::string& text = value.as_string();
  if (qv_common::text::char_count(text) != 1) return yaml::invalid_value(value, path, "a character");
  return text;
}

Decoded<std::vector<std::string>> strings(const Value& value, const Path& path) {
  // Every item must be a string; used for null_values.
  return yaml::read_sequence<std::string>(value, path, yaml::read_string);
}

// Which side of a pair a format names: a CSV target writes only `has_header`
// and `delimiter`, so its other keys are unknown there.
enum class Side { Source, Target };

// Starts from a default CsvOptions and lets each key override one field. On the target side only
// has_header and delimiter are read, so quote_char and the other keys are noted as unknown rather
// than applied.
Decoded<CsvOptions> csv_options(const Value& value, const Path& path, Side side) {
  QV_TRY(Fields fields, Fields::of(value, path, "struct CsvOptions", true));
  CsvOptions csv;
  QV_TRY(csv.has_header, defaulted_field(fields, "has_header", csv.has_header, yaml::read_bool));
  QV_TRY(csv.delimiter, defaulted_field(fields, "delimiter", csv.delimiter, character));
  // Returning before the source-only reads is what makes those keys unknown for a target; any read
  // moved above this check would be accepted on targets too.
  if (side == Side::Target) {
    fields.note_unknown_keys();
    return csv;
  }
  QV_TRY(csv.quote_char, defaulted_field(fields, "quote_char", csv.quote_char, character));
  // comment_prefix and null_values stay empty when absent or null, unlike the defaulted keys,
  // where an explicit null is an error.
  QV_TRY(csv.comment_prefix, optional_field<std::string>(fields, "comment_prefix", yaml::read_string));
  QV_TRY(csv.null_values, optional_field<std::vector<std::string>>(fields, "null_values", strings));
  QV_TRY(csv.decimal_comma, defaulted_field(fields, "decimal_comma", csv.decimal_comma, yaml::read_bool));
  QV_TRY(csv.truncate_ragged_lines,
         defaulted_field(fields, "truncate_ragged_lines", csv.truncate_ragged_lines, yaml::read_bool));
  QV_TRY(csv.skip_rows, defaulted_field(fields, "skip_rows", csv.skip_rows, yaml::read_u64));
  QV_TRY(csv.skip_rows_after_header,
         defaulted_field(fields, "skip_rows_after_header", csv.skip_rows_after_header, yaml::read_u64));
  fields.note_unknown_keys();
  return csv;
}

// Only sheet and has_header are read, sheet as a 32-bit unsigned value; every other key is noted
// as unknown.
Decoded<ExcelOptions> excel_options(const Value& value, const Path& path) {
  QV_TRY(Fields fields, Fields::of(value, path, "struct ExcelOptions", true));
  ExcelOptions excel;
  QV_TRY(excel.sheet, defaulted_field(fields, "sheet", excel.sheet, yaml::read_u32));
  QV_TRY(excel.has_header, defaulted_field(fields, "has_header", excel.has_header, yaml::read_bool));
  fields.note_unknown_keys();
  return excel;
}

// A name that code_page_from_request_name does not know fails with the full list from
// code_page_request_names.
Decoded<CodePage> code_page(const Value& value, const Path& path) {
  if (!value.is_string()) return yaml::invalid_type(value, path, "a code page name");
  if (auto page = code_page_from_request_name(value.as_string())) return *page;
  return yaml::unknown_variant(value, path, code_page_request_names());
}

// copybook is required and codepage keeps its default when absent. The result is a shared pointer
// to const, the form in which FormatSpec::options holds EBCDIC settings.
Decoded<std::shared_ptr<const EbcdicOptions>> ebcdic_options(const Value& value, const Path& path) {
  QV_TRY(Fields fields, Fields::of(value, path, "struct EbcdicOptions", true));
  EbcdicOptions ebcdic;
  QV_TRY(ebcdic.copybook, required_field<std::string>(fields, "copybook", yaml::read_string));
  QV_TRY(ebcdic.codepage, defaulted_field(fields, "codepage", ebcdic.codepage, code_page));
  fields.note_unknown_keys();
  return std::make_shared<const EbcdicOptions>(std::move(ebcdic));
}

// Null gives no spec at all. Otherwise a mapping with a string format name is required, and the
// format's dispatch entry decides which options block, if any, is read. Example: a CSV format with
// options {delimiter: ";"} yields a CsvOptions, while a format whose entry is OptionsBlock::None
// drops its options.
Decoded<std::optional<FormatSpec>> format_spec_for(const Value& value, const Path& path, Side side) {
  if (value.is_null()) return std::optional<FormatSpec>();
  QV_TRY(Fields fields, Fields::of(value, path, "struct FormatSpec"));
  QV_TRY(const Value* name, fields.require("format"));
  const Path format_path = path.field("format");
  // The type check comes before the name lookup, so a non-string name gets a type error rather
  // than an unknown-variant error.
  if (!name->is_string()) return yaml::invalid_type(*name, format_path, "a format name");
  auto format = format_from_request_name(name->as_string());
  if (!format) return yaml::unknown_variant(*name, format_path, format_request_names());
  FormatSpec spec;
  spec.format = *format;
  // get, not require: without an options key, spec.options stays as FormatSpec default-constructs
  // it.
  QV_TRY(const Value* options, fields.get("options"));
  if (options) {
    const Path options_path = path.field("options");
    switch (format::dispatch::format_entry(spec.format).options) {
      case OptionsBlock::Csv: {
        // Side reaches only the CSV reader, the one block whose accepted keys differ between
        // source and target.
        QV_TRY(spec.options, csv_options(*options, options_path, side));
        break;
      }
      case OptionsBlock::Excel: {
        QV_TRY(spec.options, excel_options(*options, options_path));
        break;
      }
      case OptionsBlock::Ebcdic: {
        QV_TRY(spec.options, ebcdic_options(*options, options_path));
        break;
      }
      case OptionsBlock::None: {  // the block is dropped unread: each of its keys is unknown
        // Only a mapping's keys can be noted; an options value that is not a mapping is passed
        // over without error.
        if (options->is_mapping()) Fields::of(*options, options_path, "options")->note_unknown_keys();
        break;
      }
    }
  }
  fields.note_unknown_keys();
  return std::optional<FormatSpec>(std::move(spec));
}

Decoded<std::vector<Location>> locations(const Value& value, const Path& path) {
  return yaml::read_sequence<Location>(value, path, location, true);
}

Decoded<CopyPair> copy_pair(const Value& value, const Path& path) {
  // Both from and to are required, each read as a full Location with its own configs.
  QV_TRY(Fields fields, Fields::of(value, path, "struct CopyPair"));
  CopyPair pair;
  QV_TRY(pair.from, required_field<Location>(fields, "from", location));
  QV_TRY(pair.to, required_field<Location>(fields, "to", location));
  fields.note_unknown_keys();
  return pair;
}

// An optional field whose reader handles null itself (formats and codecs).
template <class T, class F>
Decoded<bool> nullable_field(const Fields& fields, std::string_view key, std::optional<T>& out, F reader) {
  // A missing key leaves out untouched, and a null goes to the reader, which turns it into an
  // empty optional. The bool result exists only to carry success through QV_TRY_VOID.
  QV_TRY(const Value* value, fields.get(key));
  if (value) {
    QV_TRY(out, reader(*value, fields.path().field(key)));
  }
  return true;
}

// The two optional format sides and codecs that copy and find-copy share.
Decoded<bool> transfer_fields(const Fields& fields, PairSettings& request) {
  // The target side goes through target_format_spec, so CSV options a target does not use are
  // noted as unknown; decompress and compress share the compression reader.
  QV_TRY_VOID(nullable_field(fields, "source_format", request.source_format, format_spec));
  QV_TRY_VOID(nullable_field(fields, "target_format", request.target_format, target_format_spec));
  QV_TRY_VOID(nullable_field(fields, "decompress", request.decompress, compression));
  QV_TRY_VOID(nullable_field(fields, "compress", request.compress, compression));
  return true;
}

// lastmod_info is kept as the string given, without parsing.
Decoded<std::string> lastmod_text(const Value& value, const Path& path) { return yaml::read_string(value, path); }

// Where a find or a find-copy resumes: the fields of both requests.
template <class Request>
Decoded<bool> lastmod_fields(const Fields& fields, Request& request) {
  // Works for any request type with initial_lastmod and lastmod_info members, here FindRequest and
  // FindCopyRequest. Both fields are optional, so null and absent mean the same.
  QV_TRY(request.initial_lastmod, optional_field<UtcTime>(fields, "initial_lastmod", date_time));
  QV_TRY(request.lastmod_info, optional_field<std::string>(fields, "lastmod_info", lastmod_text));
  return true;
}

}  // namespace

// uri is required. configs is optional and must be a mapping of string keys to string values, kept
// as pairs in mapping order.
Decoded<Location> location(const Value& value, const Path& path) {
  QV_TRY(Fields fields, Fields::of(value, path, "struct Location"));
  Location out;
  QV_TRY(out.uri, required_field<std::string>(fields, "uri", yaml::read_string));
  QV_TRY(const Value* configs, fields.optional("configs"));
  if (configs) {
    const Path configs_path = path.field("configs");
    // Never shown: a whole `configs` written as one text may hold a secret.
    if (!configs->is_mapping()) return yaml::invalid_type_of_secret(*configs, configs_path, "a map");
    for (const auto& [key, item] : configs->as_mapping()) {
      QV_TRY(std::string k, yaml::read_string(key, configs_path));
      // A non-string value under a secret key fails with the secret form of the type error, like
      // the whole-configs case above; under any other key the same case fails in read_string
      // below.
      if (!item.is_string() && request::is_secret_key(k))
        return yaml::invalid_type_of_secret(item, configs_path.field(k), "a string");
      QV_TRY(std::string v, yaml::read_string(item, configs_path.field(k)));
      // Pairs are appended, so the document's order is kept.
      out.configs.emplace_back(std::move(k), std::move(v));
    }
  }
  fields.note_unknown_keys();
  return out;
}

Decoded<std::optional<FormatSpec>> format_spec(const Value& value, const Path& path) {
  return format_spec_for(value, path, Side::Source);
}

Decoded<std::optional<FormatSpec>> target_format_spec(const Value& value, const Path& path) {
  return format_spec_for(value, path, Side::Target);
}

Decoded<std::optional<CodecChoice>> compression(const Value& value, const Path& path) {
  // Null is a valid input meaning no codec given, which nullable_field relies on for decompress
  // and compress.
  if (value.is_null()) return std::optional<CodecChoice>();
  if (!value.is_string()) return yaml::invalid_type(value, path, "a codec name");
  auto choice = codec_choice_from_request_name(value.as_string());
  if (!choice) return yaml::unknown_variant(value, path, codec_request_names());
  return choice;
}

Decoded<UtcTime> date_time(const Value& value, const Path& path) {
  // A string that parse_rfc3339 rejects fails with that parser's own message at this path.
  if (!value.is_string()) return yaml::invalid_type(value, path, "an RFC 3339 date-time string");
  auto parsed = qv_common::parse_rfc3339(value.as_string());
  if (!parsed.ok()) return yaml::error_at(value, path, parsed.error().message);
  return *parsed;
}

Decoded<CopyRequest> copy_request(const Value& value, std::vector<yaml::UnknownKey>* unknown) {
  // Path(unknown) builds the root path carrying the sink that note_unknown_keys fills; with
  // nullptr, unknown keys are still skipped but not collected.
  QV_TRY(Fields fields, Fields::of(value, Path(unknown), "struct CopyRequest", true));
  CopyRequest request;
  // pairs is required and each item is a CopyPair; formats and codecs then come from
  // transfer_fields, which find-copy shares.
  QV_TRY(request.pairs, required_field<std::vector<CopyPair>>(fields, "pairs", [](const Value& v, const Path& p) {
           return yaml::read_sequence<CopyPair>(v, p, copy_pair, true);
         }));
  QV_TRY_VOID(transfer_fields(fields, request));
  fields.note_unknown_keys();
  return request;
}

Decoded<FindRequest> find_request(const Value& value, std::vector<yaml::UnknownKey>* unknown) {
  QV_TRY(Fields fields, Fields::of(value, Path(unknown), "struct FindRequest", true));
  FindRequest request;
  QV_TRY(request.source, required_field<Location>(fields, "source", location));
  QV_TRY_VOID(lastmod_fields(fields, request));
  fields.note_unknown_keys();
  return request;
}

Decoded<FindCopyRequest> find_copy_request(const Value& value, std::vector<yaml::UnknownKey>* unknown) {
  QV_TRY(Fields fields, Fields::of(value, Path(unknown), "struct FindCopyRequest", true));
  FindCopyRequest request;
  QV_TRY(request.source, required_field<Location>(fields, "source", location));
  QV_TRY(request.target_dir, required_field<Location>(fields, "target_dir", location));
  QV_TRY_VOID(transfer_fields(fields, request));
  // max_files stays empty when absent or null. purge defaults to false, but an explicit null there
  // is a type error.
  QV_TRY(request.max_files, optional_field<std::uint64_t>(fields, "max_files", yaml::read_u64));
  QV_TRY_VOID(lastmod_fields(fields, request));
  QV_TRY(request.purge, defaulted_field(fields, "purge", false, yaml::read_bool));
  fields.note_unknown_keys();
  return request;
}

Decoded<DeleteRequest> delete_request(const Value& value, std::vector<yaml::UnknownKey>* unknown) {
  QV_TRY(Fields fields, Fields::of(value, Path(unknown), "struct DeleteRequest", true));
  DeleteRequest request;
  // files is required; each entry is a full Location, configs included.
  QV_TRY(request.files, required_field<std::vector<Location>>(fields, "files", locations));
  fields.note_unknown_keys();
  return request;
}

}  // namespace read

namespace {

Value str(std::string_view text) { return Value::string(std::string(text)); }

// A block mapping built key by key.
class MapBuilder {
 public:
  // Appends without looking for an existing key, so adding a key twice writes it twice.
  MapBuilder& add(std::string_view key, Value value) {
    entries_.emplace_back(str(key), std::move(value));
    return *this;
  }
  // Leaves the key out entirely when the optional is empty; this is how absent optionals stay
  // absent in output.
  template <class T>
  MapBuilder& add_if(std::string_view key, const std::optional<T>& value) {
    if (value) add(key, to_value(*value));
    return *this;
  }
  // The fields that copy and find-copy share.
  MapBuilder& add_settings(const PairSettings& settings) {
    return add_if("source_format", settings.source_format)
        .add_if("target_format", settings.target_format)
        .add_if("decompress", settings.decompress)
        .add_if("compress", settings.compress);
  }
  Value build() { return Value::mapping(std::move(entries_)); }

 private:
  // Picks the encoding at compile time: strings, 64-bit counts and string lists are built here,
  // and any other type goes to its to_yaml overload, e.g. FormatSpec, CodecChoice, UtcTime or
  // DeleteResponse.
  template <class T>
  static Value to_value(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      return str(v);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      return Value::unsigned_integer(v);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      qv_common::yaml::Sequence items;
      for (const auto& s : v) items.push_back(str(s));
      return Value::sequence(std::move(items));
    } else {
      return to_yaml(v);
    }
  }
  Mapping entries_;
};

// Writes every CSV option, defaults included, whichever side the spec came from; only
// comment_prefix and null_values are left out when empty.
Value csv_block(const CsvOptions& csv) {
  MapBuilder map;
  map.add("has_header", Value::boolean(csv.has_header))
      .add("delimiter", str(csv.delimiter))
      .add("quote_char", str(csv.quote_char))
      .add_if("comment_prefix", csv.comment_prefix)
      .add_if("null_values", csv.null_values)
      .add("decimal_comma", Value::boolean(csv.decimal_comma))
      .add("truncate_ragged_lines", Value::boolean(csv.truncate_ragged_lines))
      .add("skip_rows", Value::unsigned_integer(csv.skip_rows))
      .add("skip_rows_after_header", Value::unsigned_integer(csv.skip_rows_after_header));
  return map.build();
}

// Encodes each item with its own to_yaml overload, keeping vector order.
template <class T>
Value sequence_of(const std::vector<T>& items) {
  qv_common::yaml::Sequence out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(to_yaml(item));
  return Value::sequence(std::move(out));
}

}  // namespace

Value to_yaml(const CopyPair& pair) {
  return MapBuilder().add("from", to_yaml(pair.from)).add("to", to_yaml(pair.to)).build();
}

Value to_yaml(const CopiedFile& file) {
  // rows is left out when empty; the three times are written as RFC 3339 strings through the
  // UtcTime overload.
  return MapBuilder()
      .add("from", str(file.from))
      .add("to", str(file.to))
      .add("size", Value::unsigned_integer(file.size))
      .add_if("rows", file.rows)
      .add("last_modified", to_yaml(file.last_modified))
      .add("started_at", to_yaml(file.started_at))
      .add("ended_at", to_yaml(file.ended_at))
      .build();
}

Value to_yaml(const FoundFile& file) {
  return MapBuilder()
      .add("uri", str(file.uri))
      .add("size", Value::unsigned_integer(file.size))
      .add("last_modified", to_yaml(file.last_modified))
      .build();
}

Value to_yaml(const DeleteFailure& failure) {
  return MapBuilder().add("uri", str(failure.uri)).add("error", str(failure.error)).build();
}

Value to_yaml(const Location& location) {
  Mapping configs;
  for (const auto& [key, value] : location.configs) configs.emplace_back(str(key), str(value));
  // configs is always written, as an empty mapping when the location has none.
  return MapBuilder().add("uri", str(location.uri)).add("configs", Value::mapping(std::move(configs))).build();
}

Value to_yaml(const FormatSpec& spec) {
  MapBuilder map;
  // The options key is added only for CSV, Excel and a non-null EBCDIC pointer; any other options
  // value leaves it out, so the mapping holds just the format.
  map.add("format", str(request_name(spec.format)));
  if (auto csv = std::get_if<CsvOptions>(&spec.options)) {
    map.add("options", csv_block(*csv));
  } else if (auto excel = std::get_if<ExcelOptions>(&spec.options)) {
    map.add("options", MapBuilder()
                           .add("sheet", Value::unsigned_integer(excel->sheet))
                           .add("has_header", Value::boolean(excel->has_header))
                           .build());
  } else if (auto ebcdic = std::get_if<std::shared_ptr<const EbcdicOptions>>(&spec.options); ebcdic && *ebcdic) {
    map.add("options", MapBuilder()
                           .add("copybook", str((*ebcdic)->copybook))
                           .add("codepage", str(request_name((*ebcdic)->codepage)))
                           .build());
  }
  return map.build();
}

// Writes the choice by its request name.
Value to_yaml(CodecChoice choice) { return str(request_name(choice)); }

Value to_yaml(const UtcTime& time) { return str(qv_common::format_rfc3339(time)); }

Value to_yaml(const CopyRequest& request) {
  return MapBuilder().add("pairs", sequence_of(request.pairs)).add_settings(request).build();
}

Value to_yaml(const FindRequest& request) {
  // Here absent lastmod fields are written as explicit nulls rather than left out. The reader
  // treats null and absent alike, so reading the document back gives the same request.
  return MapBuilder()
      .add("source", to_yaml(request.source))
      .add("initial_lastmod", request.initial_lastmod ? to_yaml(*request.initial_lastmod) : Value::null())
      .add("lastmod_info", request.lastmod_info ? str(*request.lastmod_info) : Value::null())
      .build();
}

Value to_yaml(const FindCopyRequest& request) {
  // Absent max_files, initial_lastmod and lastmod_info are left out, while purge is always
  // written.
  return MapBuilder()
      .add("source", to_yaml(request.source))
      .add("target_dir", to_yaml(request.target_dir))
      .add_settings(request)
      .add_if("max_files", request.max_files)
      .add_if("initial_lastmod", request.initial_lastmod)
      .add_if("lastmod_info", request.lastmod_info)
      .add("purge", Value::boolean(request.purge))
      .build();
}

Value to_yaml(const DeleteRequest& request) { return MapBuilder().add("files", sequence_of(request.files)).build(); }

Value to_yaml(const CopyResponse& response) {
  // purged appears only when the response carries a delete result, nested as a DeleteResponse
  // mapping.
  return MapBuilder()
      .add("files", sequence_of(response.files))
      .add_if("lastmod_info", response.lastmod_info)
      .add_if("purged", response.purged)
      .build();
}

Value to_yaml(const FindResponse& response) {
  return MapBuilder().add("files", sequence_of(response.files)).add_if("lastmod_info", response.lastmod_info).build();
}

Value to_yaml(const DeleteResponse& response) {
  // deleted is a plain list of URI strings and failed a list of uri/error mappings; both keys are
  // written even when empty.
  qv_common::yaml::Sequence deleted;
  for (const auto& uri : response.deleted) deleted.push_back(str(uri));
  return MapBuilder()
      .add("deleted", Value::sequence(std::move(deleted)))
      .add("failed", sequence_of(response.failed))
      .build();
}

Value to_yaml(const ErrorResponse& response) { return MapBuilder().add("error", str(response.error)).build(); }

}  // namespace qv_zederud::ruzezivadev2::request
