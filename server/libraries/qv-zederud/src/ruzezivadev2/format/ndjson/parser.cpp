#include "ruzezivadev2/format/ndjson/parser.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <arrow/array/builder_base.h>
#include <arrow/array/builder_binary.h>
#include <arrow/array/builder_nested.h>
#include <arrow/array/builder_primitive.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/utf8.h>
#include <fmt/format.h>

#include "qv_common/text.h"
#include "ruzezivadev2/format/left_out.h"
#include "ruzezivadev2/format/ndjson/grammar.h"
#include "ruzezivadev2/format/ndjson/lines.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {

enum class Type : std::uint8_t { Null, Boolean, Int64, Double, Utf8, List, Struct };

// A column of the schema (or the record itself, a struct) as it is read.
struct Shape {
  Type type = Type::Struct;
  std::string path;                                           // as Arrow's messages name the column: /a/[]/b
  std::vector<std::string> names;                             // of a struct's fields
  std::vector<Shape> children;                                // a struct's fields, or a list's item
  std::unordered_map<std::string_view, std::uint32_t> index;  // of the names of a wide struct

  // The kind of JSON value the column takes, in Arrow's words.
  std::string_view kind() const {
    constexpr std::string_view kinds[] = {"null", "boolean", "number", "number", "string", "array", "object"};
    return kinds[static_cast<int>(type)];
  }
};

namespace {

// Structs up to this many fields find a name by comparing it with each.
constexpr std::size_t kLinearFields = 8;

arrow::Status shape_of(const arrow::DataType& type, std::string path, Shape& out);

arrow::Status fields_of(const arrow::FieldVector& fields, const std::string& path, Shape& out) {
  out.type = Type::Struct;
  out.children.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out.names.push_back(fields[i]->name());
    ARROW_RETURN_NOT_OK(shape_of(*fields[i]->type(), path + "/" + fields[i]->name(), out.children[i]));
  }
  if (out.names.size() > kLinearFields) {
    for (std::size_t i = 0; i < out.names.size(); ++i) out.index.emplace(out.names[i], static_cast<std::uint32_t>(i));
  }
  return arrow::Status::OK();
}

arrow::Status shape_of(const arrow::DataType& type, std::string path, Shape& out) {
  out.path = std::move(path);
  switch (type.id()) {
    case arrow::Type::NA: out.type = Type::Null; break;
    case arrow::Type::BOOL: out.type = Type::Boolean; break;
    case arrow::Type::INT64: out.type = Type::Int64; break;
    case arrow::Type::DOUBLE: out.type = Type::Double; break;
    case arrow::Type::STRING: out.type = Type::Utf8; break;
    case arrow::Type::LIST:
      out.type = Type::List;
      out.children.resize(1);
      return shape_of(*static_cast<const arrow::ListType&>(type).value_type(), out.path + "/[]", out.children[0]);
    case arrow::Type::STRUCT: return fields_of(type.fields(), out.path, out);
    default: return arrow::Status::NotImplemented("NDJSON columns of type ", type.ToString(), " cannot be read");
  }
  return arrow::Status::OK();
}

// A column being built from one block.
struct Column {
  const Shape* shape = nullptr;
  arrow::ArrayBuilder* builder = nullptr;  // none for the record itself
  std::vector<Column> children;
  // Of a struct: the object in which each field was last given, objects
  // being counted from 1, and the fields given in the current one.
  std::vector<std::uint32_t> given_in;
  std::uint32_t objects = 0;
  std::size_t given = 0;
  std::uint32_t next = 0;  // the field guessed to come next
};

Column column_of(const Shape& shape, arrow::ArrayBuilder* builder,
                 const std::vector<arrow::ArrayBuilder*>& record_fields) {
  Column column;
  column.shape = &shape;
  column.builder = builder;
  if (shape.type == Type::List) {
    column.children.push_back(
        column_of(shape.children[0], static_cast<arrow::ListBuilder*>(builder)->value_builder(), record_fields));
  } else if (shape.type == Type::Struct) {
    column.children.reserve(shape.children.size());
    for (std::size_t i = 0; i < shape.children.size(); ++i) {
      auto* field = builder != nullptr ? static_cast<arrow::StructBuilder*>(builder)->field_builder(static_cast<int>(i))
                                       : record_fields[i];
      column.children.push_back(column_of(shape.children[i], field, record_fields));
    }
    column.given_in.assign(shape.children.size(), 0);
  }
  return column;
}

// Puts the values of the lines of one block into its columns.
class Columns final : public grammar::Sink {
 public:
  using Slot = Column;

  bool string(Column& column, std::string_view text) {
    if (column.shape->type != Type::Utf8) return mismatch(column, "string");
    return appended(static_cast<arrow::StringBuilder*>(column.builder)->Append(text));
  }

  bool boolean(Column& column, bool value) {
    if (column.shape->type != Type::Boolean) return mismatch(column, "boolean");
    return appended(static_cast<arrow::BooleanBuilder*>(column.builder)->Append(value));
  }

  bool null(Column& column) { return appended(append_null(column)); }

  bool number(Column& column, std::string_view text, bool integral) {
    switch (column.shape->type) {
      case Type::Int64: {
        std::int64_t whole = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), whole);
        if (integral && parsed.ec == std::errc()) {
          return appended(static_cast<arrow::Int64Builder*>(column.builder)->Append(whole));
        }
        // Arrow's reader converts the numbers after parsing the whole line.
        if (!unconverted_)
          unconverted_ =
              fmt::format("Failed to convert JSON to int64, couldn't parse:{}", qv_common::text::excerpt(text));
        return appended(column.builder->AppendNull());
      }
      case Type::Double: {
        double real = 0;
        grammar::to_double(text, real);  // the grammar has held it within range
        return appended(static_cast<arrow::DoubleBuilder*>(column.builder)->Append(real));
      }
      default: return mismatch(column, "number");
    }
  }

  bool object(Column& column) {
    if (column.shape->type != Type::Struct) return mismatch(column, "object");
    if (column.builder != nullptr && !appended(static_cast<arrow::StructBuilder*>(column.builder)->Append())) {
      return false;
    }
    ++column.objects;
    column.given = 0;
    return true;
  }

  // The field of `object` named `name`, or none when the schema lacks it;
  // false when the object gave it already.
  bool member(Column& object, std::string_view name, Column*& field) {
    const Shape& shape = *object.shape;
    const std::size_t count = shape.names.size();
    std::size_t at = object.next;
    if (at >= count || shape.names[at] != name) {
      if (count <= kLinearFields) {
        at = 0;
        while (at < count && shape.names[at] != name) ++at;
        if (at == count) return leave_out(object, name);
      } else {
        const auto found = shape.index.find(name);
        if (found == shape.index.end()) return leave_out(object, name);
        at = found->second;
      }
    }
    Column& chosen = object.children[at];
    if (object.given_in[at] == object.objects) {
      failure = fmt::format("JSON parse error: Column({}) was specified twice", chosen.shape->path);
      return false;
    }
    object.given_in[at] = object.objects;
    ++object.given;
    object.next = static_cast<std::uint32_t>(at + 1);
    field = &chosen;
    return true;
  }

  // Fields the object did not give are null.
  bool end_object(Column& column) {
    if (column.given == column.children.size()) return true;
    for (std::size_t i = 0; i < column.children.size(); ++i) {
      if (column.given_in[i] != column.objects && !appended(append_null(column.children[i]))) return false;
    }
    return true;
  }

  bool array(Column& column, Column*& item) {
    if (column.shape->type != Type::List) return mismatch(column, "array");
    if (!appended(static_cast<arrow::ListBuilder*>(column.builder)->Append())) return false;
    item = &column.children[0];
    return true;
  }

  // The fields the schema lacks, each once, with the line feeds in the block
  // before the line where it first appears.
  std::vector<std::pair<std::string, std::uint64_t>> left_out;
  std::uint64_t line_feeds = 0;  // before the line being read

  bool end_line() {
    if (!unconverted_) return true;
    failure = std::move(*unconverted_);
    unconverted_.reset();
    return false;
  }

 private:
  bool mismatch(const Column& column, std::string_view kind) {
    failure = fmt::format("JSON parse error: Column({}) changed from {} to {}", column.shape->path,
                          column.shape->kind(), kind);
    return false;
  }
  bool appended(const arrow::Status& status) {
    if (status.ok()) return true;
    failure = status.ToString();
    return false;
  }

  static arrow::Status append_null(Column& column) {
    if (column.shape->type != Type::Struct) return column.builder->AppendNull();
    // As Arrow's reader leaves them, the fields of a null struct are null.
    ARROW_RETURN_NOT_OK(static_cast<arrow::StructBuilder*>(column.builder)->Append(false));
    for (auto& field : column.children) ARROW_RETURN_NOT_OK(append_null(field));
    return arrow::Status::OK();
  }

  // Notes a field of `object` that the schema lacks the first time it comes
  // (a field that every line gives is looked up, not named, on each).
  bool leave_out(const Column& object, std::string_view name) {
    if (left_out.size() == LeftOutFields::kMaxFields) return true;
    auto& names = left_out_names_[object.shape];
    if (names.find(name) != names.end()) return true;
    names.emplace(name);
    left_out.emplace_back(fmt::format("{}/{}", object.shape->path, qv_common::text::excerpt(name)), line_feeds);
    return true;
  }

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  std::optional<std::string> unconverted_;
  // The names left out so far, by the struct they came in.
  std::unordered_map<const Shape*, std::unordered_set<std::string, NameHash, std::equal_to<>>> left_out_names_;
};

}  // namespace

RecordParser::RecordParser(std::shared_ptr<arrow::Schema> schema, std::unique_ptr<const Shape> shape)
    : schema_(std::move(schema)), shape_(std::move(shape)) {}

RecordParser::~RecordParser() = default;

arrow::Result<std::shared_ptr<const RecordParser>> RecordParser::make(std::shared_ptr<arrow::Schema> schema) {
  auto shape = std::make_unique<Shape>();
  ARROW_RETURN_NOT_OK(fields_of(schema->fields(), "", *shape));
  static const bool initialized = (arrow::util::InitializeUTF8(), true);
  (void)initialized;
  return std::make_shared<const RecordParser>(std::move(schema), std::move(shape));
}

arrow::Result<ParsedBlock> RecordParser::parse(const arrow::Buffer& block, const SourceStart& start,
                                               const BlockStart& at) const {
  std::vector<std::unique_ptr<arrow::ArrayBuilder>> builders;
  std::vector<arrow::ArrayBuilder*> fields;
  for (const auto& field : schema_->fields()) {
    ARROW_ASSIGN_OR_RAISE(builders.emplace_back(), arrow::MakeBuilder(field->type()));
    fields.push_back(builders.back().get());
  }
  Column record = column_of(*shape_, nullptr, fields);
  Columns columns;
  grammar::Lines<Columns> lines(columns, record);

  const std::uint8_t* data = block.data();
  const auto size = static_cast<std::size_t>(block.size());
  int64_t rows = 0;
  std::uint64_t feeds = 0;  // before the line at `offset`
  for (std::size_t offset = 0; offset < size;) {
    const auto* feed = static_cast<const std::uint8_t*>(std::memchr(data + offset, '\n', size - offset));
    const std::size_t end = feed != nullptr ? static_cast<std::size_t>(feed - data) : size;
    columns.line_feeds = feeds;
    const auto outcome = lines.read(data + offset, data + end, feed != nullptr);
    const std::size_t next = feed != nullptr ? end + 1 : size;
    if (outcome == grammar::Lines<Columns>::Outcome::Failed) {
      const std::string_view line(reinterpret_cast<const char*>(data) + offset, next - offset);
      return line_failure(lines.failure(), line, start, at.byte + offset, at.lines + feeds);
    }
    rows += outcome == grammar::Lines<Columns>::Outcome::Record;
    feeds += feed != nullptr;
    offset = next;
  }
  ParsedBlock parsed{{}, feeds, std::move(columns.left_out)};
  if (rows == 0) return parsed;
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  for (auto& builder : builders) {
    ARROW_ASSIGN_OR_RAISE(arrays.emplace_back(), builder->Finish());
  }
  parsed.batches.push_back(arrow::RecordBatch::Make(schema_, rows, std::move(arrays)));
  return parsed;
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
