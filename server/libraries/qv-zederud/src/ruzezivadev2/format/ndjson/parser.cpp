#include "ruzezivadev2/format/ndjson/parser.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <arrow/array/builder_base.h>
#include <arrow/array/builder_binary.h>
#include <arrow/array/builder_nested.h>
#include <arrow/array/builder_primitive.h>
#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/utf8.h>
#include <fmt/format.h>

#include "qv_common/text.h"
#include "ruzezivadev2/format/ndjson/lines.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {

enum class Type : std::uint8_t { Null, Boolean, Int64, Double, Utf8, List, Struct };

// A column of the schema (or the record itself, a struct) as it is read.
struct Shape {
  Type type = Type::Struct;
  std::string path;                // as Arrow's messages name the column: /a/[]/b
  std::vector<std::string> names;  // of a struct's fields
  std::vector<Shape> children;     // a struct's fields, or a list's item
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

// Bytes that end the plain run of a string: a quotation mark, a backslash
// and the control characters.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

// The first byte from `p` that ends a string's plain run, or `end`; clears
// `ascii` when a byte before it may be past ASCII.
const std::uint8_t* string_stop(const std::uint8_t* p, const std::uint8_t* end, bool& ascii) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  unsigned high = 0;
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control)));
    high |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (stops != 0) {
      ascii = ascii && high == 0;
      return p + __builtin_ctz(stops);
    }
    p += 16;
  }
  ascii = ascii && high == 0;
#endif
  for (; p < end && !kStringStops[*p]; ++p) {
    if (*p >= 0x80) ascii = false;
  }
  return p;
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

int hex_value(std::uint8_t c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a JSON number (or NaN and infinity token) as a double; false
// when its magnitude is past the largest double.
bool to_double(std::string_view text, double& out) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), out);
  if (parsed.ec != std::errc::result_out_of_range) return true;
  // Out of range either way: strtod tells an underflow (to zero or a
  // subnormal) from an overflow.
  out = std::strtod(std::string(text).c_str(), nullptr);
  return !std::isinf(out);
}

// Reads the lines of one block into its columns.
class Lines {
 public:
  enum class Outcome { Blank, Record, Failed };

  explicit Lines(Column& record) : record_(record) {}

  // The line from `begin` to `end`, where its line feed is when `fed`.
  Outcome read(const std::uint8_t* begin, const std::uint8_t* end, bool fed) {
    p_ = begin;
    end_ = end;
    fed_ = fed;
    unconverted_.reset();
    skip_blanks();
    if (p_ == end_) return Outcome::Blank;
    // The rules of LineCheck name these failures.
    if (*p_ != '{') return broken("a line must hold a JSON object");
    if (static_cast<std::size_t>(end - begin) > kMaxLineBytes) return broken("the line is too long");
    if (!value(&record_, 0)) return Outcome::Failed;
    skip_blanks();
    if (p_ != end_) return broken("The document root must not be followed by other values.");
    if (unconverted_) {
      failure_ = std::move(*unconverted_);
      return Outcome::Failed;
    }
    return Outcome::Record;
  }

  // Why the last line failed, in Arrow's words.
  const std::string& failure() const { return failure_; }

 private:
  std::uint8_t peek() const { return p_ < end_ ? *p_ : 0; }

  void skip_blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  Outcome broken(std::string_view why) {
    failure_ = fmt::format("JSON parse error: {}", why);
    return Outcome::Failed;
  }
  bool fail(std::string_view why) {
    broken(why);
    return false;
  }
  bool mismatch(const Column& column, std::string_view kind) {
    failure_ = fmt::format("JSON parse error: Column({}) changed from {} to {}", column.shape->path,
                           column.shape->kind(), kind);
    return false;
  }
  bool appended(const arrow::Status& status) {
    if (status.ok()) return true;
    failure_ = status.ToString();
    return false;
  }

  // A value into `column`, or skipped without one; inside `depth` arrays and
  // objects.
  bool value(Column* column, std::size_t depth) {
    switch (peek()) {
      case '{': return object(column, depth + 1);
      case '[': return array(column, depth + 1);
      case '"': {
        std::string_view text;
        if (!string(text)) return false;
        if (column == nullptr) return true;
        if (column->shape->type != Type::Utf8) return mismatch(*column, "string");
        return appended(static_cast<arrow::StringBuilder*>(column->builder)->Append(text));
      }
      case 't': return literal("true") && boolean(column, true);
      case 'f': return literal("false") && boolean(column, false);
      case 'n': return literal("null") && (column == nullptr || appended(append_null(*column)));
      default: return number(column);
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return fail("Invalid value.");
    }
    p_ += word.size();
    return true;
  }

  bool boolean(Column* column, bool value) {
    if (column == nullptr) return true;
    if (column->shape->type != Type::Boolean) return mismatch(*column, "boolean");
    return appended(static_cast<arrow::BooleanBuilder*>(column->builder)->Append(value));
  }

  static arrow::Status append_null(Column& column) {
    if (column.shape->type != Type::Struct) return column.builder->AppendNull();
    // As Arrow's reader leaves them, the fields of a null struct are null.
    ARROW_RETURN_NOT_OK(static_cast<arrow::StructBuilder*>(column.builder)->Append(false));
    for (auto& field : column.children) ARROW_RETURN_NOT_OK(append_null(field));
    return arrow::Status::OK();
  }

  bool object(Column* column, std::size_t depth) {
    if (depth > kMaxNesting) return fail("the line nests too deep");
    if (column != nullptr) {
      if (column->shape->type != Type::Struct) return mismatch(*column, "object");
      if (column->builder != nullptr &&
          !appended(static_cast<arrow::StructBuilder*>(column->builder)->Append())) {
        return false;
      }
      ++column->objects;
      column->given = 0;
    }
    ++p_;
    skip_blanks();
    if (peek() == '}') {
      ++p_;
      return end_object(column);
    }
    for (;;) {
      if (peek() != '"') return fail("Missing a name for object member.");
      std::string_view name;
      if (!string(name)) return false;
      Column* field = nullptr;
      if (column != nullptr && !member(*column, name, field)) return false;
      skip_blanks();
      if (peek() != ':') return fail("Missing a colon after a name of object member.");
      ++p_;
      skip_blanks();
      if (!value(field, depth)) return false;
      const After after = separator('}', "Missing a comma or '}' after an object member.");
      if (after != After::More) return after == After::Closed && end_object(column);
    }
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
        if (at == count) return true;
      } else {
        const auto found = shape.index.find(name);
        if (found == shape.index.end()) return true;
        at = found->second;
      }
    }
    Column& chosen = object.children[at];
    if (object.given_in[at] == object.objects) {
      failure_ = fmt::format("JSON parse error: Column({}) was specified twice", chosen.shape->path);
      return false;
    }
    object.given_in[at] = object.objects;
    ++object.given;
    object.next = static_cast<std::uint32_t>(at + 1);
    field = &chosen;
    return true;
  }

  // Fields the object did not give are null.
  bool end_object(Column* column) {
    if (column == nullptr || column->given == column->children.size()) return true;
    for (std::size_t i = 0; i < column->children.size(); ++i) {
      if (column->given_in[i] != column->objects && !appended(append_null(column->children[i]))) return false;
    }
    return true;
  }

  bool array(Column* column, std::size_t depth) {
    if (depth > kMaxNesting) return fail("the line nests too deep");
    Column* item = nullptr;
    if (column != nullptr) {
      if (column->shape->type != Type::List) return mismatch(*column, "array");
      if (!appended(static_cast<arrow::ListBuilder*>(column->builder)->Append())) return false;
      item = &column->children[0];
    }
    ++p_;
    skip_blanks();
    if (peek() == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(item, depth)) return false;
      const After after = separator(']', "Missing a comma or ']' after an array element.");
      if (after != After::More) return after == After::Closed;
    }
  }

  enum class After { More, Closed, Failed };

  // After a member or an element: a comma, or the bracket that closes them.
  After separator(std::uint8_t close, std::string_view missing) {
    skip_blanks();
    if (peek() == ',') {
      ++p_;
      skip_blanks();
      return After::More;
    }
    if (peek() == close) {
      ++p_;
      return After::Closed;
    }
    fail(missing);
    return After::Failed;
  }

  // The grammar of Arrow's parser: JSON numbers and the tokens NaN, Inf and
  // Infinity (after an optional minus).
  bool number(Column* column) {
    const std::uint8_t* begin = p_;
    bool integral = true;
    bool scaled = false;  // has an exponent
    if (peek() == '-') ++p_;
    if (peek() == '0') {
      ++p_;
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++p_;
    } else if (peek() == 'N') {
      if (!literal("NaN")) return false;
      integral = false;
    } else if (peek() == 'I') {
      if (!literal("Inf")) return false;
      if (peek() == 'i' && !literal("inity")) return false;
      integral = false;
    } else {
      return fail("Invalid value.");
    }
    if (integral) {
      if (peek() == '.') {
        ++p_;
        if (!is_digit(peek())) return fail("Miss fraction part in number.");
        while (is_digit(peek())) ++p_;
        integral = false;
      }
      if (peek() == 'e' || peek() == 'E') {
        ++p_;
        if (peek() == '+' || peek() == '-') ++p_;
        if (!is_digit(peek())) return fail("Miss exponent in number.");
        while (is_digit(peek())) ++p_;
        integral = false;
        scaled = true;
      }
    }
    const std::string_view text(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(p_ - begin));
    // Only a number with an exponent or of more than 308 digits can be past
    // a double, and fails then in any column.
    double real = 0;
    if ((scaled || text.size() > 309) && !to_double(text, real)) return fail("Number too big to be stored in double.");
    if (column == nullptr) return true;
    switch (column->shape->type) {
      case Type::Int64: {
        std::int64_t whole = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), whole);
        if (integral && parsed.ec == std::errc()) {
          return appended(static_cast<arrow::Int64Builder*>(column->builder)->Append(whole));
        }
        // Arrow's reader converts the numbers after parsing the whole line.
        if (!unconverted_) unconverted_ = fmt::format("Failed to convert JSON to int64, couldn't parse:{}", text);
        return appended(column->builder->AppendNull());
      }
      case Type::Double:
        if (!to_double(text, real)) return fail("Number too big to be stored in double.");
        return appended(static_cast<arrow::DoubleBuilder*>(column->builder)->Append(real));
      default: return mismatch(*column, "number");
    }
  }

  // At a quotation mark: the text of the string, unescaped.
  bool string(std::string_view& text) {
    const std::uint8_t* begin = ++p_;
    bool ascii = true;
    const std::uint8_t* stop = string_stop(begin, end_, ascii);
    if (stop < end_ && *stop == '"') {  // no escapes
      p_ = stop + 1;
      text = std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(stop - begin));
      return ascii || valid_utf8(text);
    }
    unescaped_.assign(begin, stop);
    p_ = stop;
    for (;;) {
      if (p_ == end_ || *p_ == 0) {
        // The line feed ending the line is a control character in the string.
        return fail(p_ == end_ && fed_ ? "Invalid encoding in string." : "Missing a closing quotation mark in string.");
      }
      if (*p_ == '"') break;
      if (*p_ == '\\') {
        if (!escape()) return false;
      } else if (*p_ < 0x20) {
        return fail("Invalid encoding in string.");
      } else {
        stop = string_stop(p_, end_, ascii);
        unescaped_.append(p_, stop);
        p_ = stop;
      }
    }
    ++p_;
    text = unescaped_;
    return ascii || valid_utf8(text);
  }

  bool valid_utf8(std::string_view text) {
    if (arrow::util::ValidateUTF8(reinterpret_cast<const std::uint8_t*>(text.data()),
                                  static_cast<int64_t>(text.size()))) {
      return true;
    }
    return fail("Invalid encoding in string.");  // LineCheck names the byte
  }

  // At a backslash.
  bool escape() {
    ++p_;
    char plain = 0;
    switch (peek()) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        ++p_;
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDFFF) {
          std::uint32_t low = 0;
          if (code > 0xDBFF || end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            return fail("The surrogate pair in string is invalid.");
          }
          p_ += 2;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("The surrogate pair in string is invalid.");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        qv_common::text::append_utf8(unescaped_, code);
        return true;
      }
      default: return fail("Invalid escape character in string.");
    }
    unescaped_ += plain;
    ++p_;
    return true;
  }

  bool hex4(std::uint32_t& code) {
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(peek());
      if (digit < 0) return fail("Incorrect hex digit after \\u escape in string.");
      code = code * 16 + static_cast<std::uint32_t>(digit);
      ++p_;
    }
    return true;
  }

  Column& record_;
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;  // of the line
  bool fed_ = false;                   // a line feed is at end_
  std::string unescaped_;              // a string that holds escapes
  std::optional<std::string> unconverted_;
  std::string failure_;
};

// The failure of the line at `offset` in the block, the `index`th from 0,
// `size` bytes long with its line feed: the rules of LineCheck come first, as
// they did when LineCheck read every line before a parser.
arrow::Status line_failure(const std::string& failure, const arrow::Buffer& block, std::size_t offset,
                           std::size_t size, std::uint64_t index, const SourceStart& start, const BlockStart& at) {
  auto line = std::make_shared<arrow::Buffer>(block.data() + offset, static_cast<int64_t>(size));
  LineCheck check(std::make_shared<arrow::io::BufferReader>(std::move(line)), start, at.byte + offset,
                  at.lines + index);
  for (;;) {
    ARROW_ASSIGN_OR_RAISE(auto checked, check.Read(static_cast<int64_t>(size) + 1));
    if (checked->size() == 0) break;
  }
  return arrow::Status::Invalid(
      fmt::format("{} on line {} (byte {})", failure, start.line() + at.lines + index, start.byte + at.byte + offset));
}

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
  Lines lines(record);

  const std::uint8_t* data = block.data();
  const auto size = static_cast<std::size_t>(block.size());
  int64_t rows = 0;
  std::uint64_t feeds = 0;  // before the line at `offset`
  for (std::size_t offset = 0; offset < size;) {
    const auto* feed = static_cast<const std::uint8_t*>(std::memchr(data + offset, '\n', size - offset));
    const std::size_t end = feed != nullptr ? static_cast<std::size_t>(feed - data) : size;
    const auto outcome = lines.read(data + offset, data + end, feed != nullptr);
    const std::size_t next = feed != nullptr ? end + 1 : size;
    if (outcome == Lines::Outcome::Failed) {
      return line_failure(lines.failure(), block, offset, next - offset, feeds, start, at);
    }
    rows += outcome == Lines::Outcome::Record;
    feeds += feed != nullptr;
    offset = next;
  }
  ParsedBlock parsed{{}, feeds};
  if (rows == 0) return parsed;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (auto& builder : builders) {
    ARROW_ASSIGN_OR_RAISE(columns.emplace_back(), builder->Finish());
  }
  parsed.batches.push_back(arrow::RecordBatch::Make(schema_, rows, std::move(columns)));
  return parsed;
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
