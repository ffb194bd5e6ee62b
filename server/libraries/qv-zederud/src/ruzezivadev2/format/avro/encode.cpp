/*
 * Turns Arrow record batches into Avro binary records. RecordEncoder::make walks the Arrow schema
 * with a Deriver, which builds for every field both an Avro Schema node and a tree of Encoder
 * objects that mirrors the type's nesting: nullable fields become a union with null first, lists
 * and maps become blocks, structs become records, and dictionaries and extensions encode as their
 * values. RecordEncoder::encode checks each batch's column count and types, binds each column's
 * encoder tree to that batch's arrays, then appends the rows in order, each row's columns in field
 * order. Encoders keep raw pointers into the bound arrays, so bind must come before encode and the
 * batch must outlive the call.
 */
#include "ruzezivadev2/format/avro/encode.h"

#include <cstring>
#include <set>
#include <vector>

#include <arrow/array.h>
#include <arrow/extension_type.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/float16.h>
#include <fmt/format.h>

#include "qv_common/text.h"
#include "ruzezivadev2/format/avro/container.h"
#include "ruzezivadev2/format/avro/source.h"
#include "ruzezivadev2/format/names.h"
#include "ruzezivadev2/format/value_text.h"

namespace qv_zederud::ruzezivadev2::format::avro {

// Writes values of one Arrow array, bound anew for every batch.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // Called once per batch before any encode of it; implementations keep pointers to `array` or to
  // its children, so the array must stay alive while its rows are encoded.
  virtual void bind(const arrow::Array& array) = 0;
  // Appends the value at `row`; false with `error` set on failure.
  virtual bool encode(std::int64_t row, std::string& out, std::string& error) = 0;
};

namespace {

using EncoderPtr = std::unique_ptr<Encoder>;

// An encoder of arrays of type A.
template <class A>
class EncoderOf : public Encoder {
 public:
  // The unchecked cast relies on RecordEncoder::encode having matched the column's type to the one
  // this encoder was derived from.
  void bind(const arrow::Array& array) override { array_ = static_cast<const A*>(&array); }

 protected:
  const A* array_ = nullptr;
};

// Avro null takes no bytes, so there is nothing to bind or write.
class NullEncoder final : public Encoder {
 public:
  void bind(const arrow::Array&) override {}
  bool encode(std::int64_t, std::string&, std::string&) override { return true; }
};

class BooleanEncoder final : public EncoderOf<arrow::BooleanArray> {
 public:
  // An Avro boolean is one byte, 0 or 1.
  bool encode(std::int64_t row, std::string& out, std::string&) override {
    out.push_back(array_->Value(row) ? 1 : 0);
    return true;
  }
};

// Integers, and the dates, times and timestamps stored in them: value × mul,
// then divided by div rounding down.
template <class ArrayType>
class IntegerEncoder final : public EncoderOf<ArrayType> {
 public:
  IntegerEncoder(std::int64_t mul = 1, std::int64_t div = 1) : mul_(mul), div_(div) {}
  bool encode(std::int64_t row, std::string& out, std::string& error) override {
    const auto raw = this->array_->Value(row);
    // `raw` is const, hence the const in the comparison; only a uint64 can exceed a signed long,
    // since every narrower type here fits.
    if constexpr (std::is_same_v<decltype(raw), const std::uint64_t>) {
      if (raw > static_cast<std::uint64_t>(INT64_MAX)) {
        error = fmt::format("value {} does not fit a long", raw);
        return false;
      }
    }
    auto value = static_cast<std::int64_t>(raw);
    // mul scales a coarser unit up, e.g. a Time32 of 3600 seconds with mul 1000 becomes 3600000
    // ms; a product past int64 fails instead of wrapping.
    if (mul_ != 1 && __builtin_mul_overflow(value, mul_, &value)) {
      error = fmt::format("value {} out of range", raw);
      return false;
    }
    // C++ division truncates toward zero, so a negative value with a remainder is moved down one
    // to round toward minus infinity: a Date64 of -1 ms with div 86400000 gives 0 - 1 = -1, the
    // day before the epoch, while 86399999 ms gives 0.
    if (div_ != 1) value = value / div_ - (value % div_ < 0 ? 1 : 0);
    write_long(value, out);
    return true;
  }

 private:
  std::int64_t mul_;
  std::int64_t div_;
};

// Times of nanoseconds as Avro's time-micros, which has nothing finer: a time
// with a fraction of a microsecond would change, and fails.
class NanosecondTimeEncoder final : public EncoderOf<arrow::Time64Array> {
 public:
  // For example 2000 ns is written as 2 µs, while 1500 ns fails rather than losing the half
  // microsecond.
  bool encode(std::int64_t row, std::string& out, std::string& error) override {
    const std::int64_t nanoseconds = array_->Value(row);
    if (nanoseconds % 1000 != 0) {
      error = fmt::format("time of {} ns has a fraction of a microsecond, which Avro's time-micros cannot hold",
                          nanoseconds);
      return false;
    }
    write_long(nanoseconds / 1000, out);
    return true;
  }
};

template <class ArrayType, class Value>
class FloatingEncoder final : public EncoderOf<ArrayType> {
 public:
  // A half float widens to float exactly, so it takes Avro's float; the value's bytes are copied
  // as they lie in memory.
  bool encode(std::int64_t row, std::string& out, std::string&) override {
    Value value;
    if constexpr (std::is_same_v<ArrayType, arrow::HalfFloatArray>) {
      value = arrow::util::Float16::FromBits(this->array_->Value(row)).ToFloat();
    } else {
      value = this->array_->Value(row);
    }
    char bytes[sizeof(Value)];
    std::memcpy(bytes, &value, sizeof(Value));
    out.append(bytes, sizeof(Value));
    return true;
  }
};

// The error of a text value that is not UTF-8, which an Avro string must be.
constexpr std::string_view kNotUtf8 = "text is not valid UTF-8";

// Bytes, or with `kText` strings.
template <class ArrayType, bool kText>
class BytesEncoder final : public EncoderOf<ArrayType> {
 public:
  // Length prefix then the raw bytes. The error is set to the shared kNotUtf8 text so that
  // RecordEncoder::encode can recognise it by comparison.
  bool encode(std::int64_t row, std::string& out, std::string& error) override {
    const std::string_view value = this->array_->GetView(row);
    if (kText && !qv_common::text::is_utf8(value)) {
      error = kNotUtf8;
      return false;
    }
    write_long(static_cast<std::int64_t>(value.size()), out);
    out.append(value);
    return true;
  }
};

class FixedEncoder final : public EncoderOf<arrow::FixedSizeBinaryArray> {
 public:
  // Avro fixed has no length prefix: every value has the schema's size, which is the array's
  // byte_width.
  bool encode(std::int64_t row, std::string& out, std::string&) override {
    out.append(reinterpret_cast<const char*>(array_->GetValue(row)), static_cast<std::size_t>(array_->byte_width()));
    return true;
  }
};

// A UUID as its canonical text, the string of Avro's uuid logical type.
class UuidEncoder final : public Encoder {
 public:
  // Unwraps the extension array to its fixed-size binary storage; Deriver chooses this encoder
  // only for types that is_uuid accepts.
  void bind(const arrow::Array& array) override {
    array_ = static_cast<const arrow::FixedSizeBinaryArray*>(
        static_cast<const arrow::ExtensionArray&>(array).storage().get());
  }
  bool encode(std::int64_t row, std::string& out, std::string&) override {
    // The prefix is fixed at 36, the length of a UUID's canonical text, so put_uuid must append
    // exactly that many bytes.
    write_long(36, out);
    put_uuid(array_->GetValue(row), out);
    return true;
  }

 private:
  const arrow::FixedSizeBinaryArray* array_ = nullptr;
};

// The values of any other extension type, as those of its storage type.
class StorageEncoder final : public Encoder {
 public:
  explicit StorageEncoder(EncoderPtr storage) : storage_(std::move(storage)) {}
  // The storage encoder is bound to the extension array's storage, so rows index that storage
  // directly.
  void bind(const arrow::Array& array) override {
    storage_->bind(*static_cast<const arrow::ExtensionArray&>(array).storage());
  }
  bool encode(std::int64_t row, std::string& out, std::string& error) override {
    return storage_->encode(row, out, error);
  }

 private:
  EncoderPtr storage_;
};

// The unscaled value as the fewest big-endian two's complement bytes.
class DecimalEncoder final : public EncoderOf<arrow::FixedSizeBinaryArray> {
 public:
  // Arrow keeps the unscaled decimal little-endian in the fixed-width slot. For example a 128-bit
  // 1 reduces to n = 1 and writes 0x01; -1 (all 0xff) reduces to the single byte 0xff; 128 keeps n
  // = 2, because dropping its 0x00 would leave 0x80, which reads as negative.
  bool encode(std::int64_t row, std::string& out, std::string&) override {
    const std::uint8_t* le = array_->GetValue(row);
    std::size_t n = static_cast<std::size_t>(array_->byte_width());
    // Drop high bytes that only repeat the sign of the byte below them.
    while (n > 1 && ((le[n - 1] == 0 && (le[n - 2] & 0x80) == 0) || (le[n - 1] == 0xff && (le[n - 2] & 0x80) != 0))) {
      --n;
    }
    write_long(static_cast<std::int64_t>(n), out);
    // Bytes are written from high to low, turning little-endian into Avro's big-endian order.
    for (std::size_t i = n; i > 0; --i) out.push_back(static_cast<char>(le[i - 1]));
    return true;
  }
};

// Lists of any kind: one block of items, then the end marker.
template <class ArrayType>
class ListEncoder final : public Encoder {
 public:
  explicit ListEncoder(EncoderPtr items) : items_(std::move(items)) {}
  void bind(const arrow::Array& array) override {
    array_ = static_cast<const ArrayType*>(&array);
    // Items are bound to the whole child array, because value_offset gives absolute positions in
    // it, slice offsets included.
    items_->bind(*array_->values());
  }
  // An empty list writes only the terminating zero count; a non-empty one writes a single block,
  // its count followed by that many items. For a MapArray the child is the struct of keys and
  // items, so each item is one key-value entry.
  bool encode(std::int64_t row, std::string& out, std::string& error) override {
    const std::int64_t begin = array_->value_offset(row);
    const std::int64_t count = array_->value_length(row);
    if (count > 0) {
      write_long(count, out);
      for (std::int64_t i = begin; i < begin + count; ++i) {
        if (!items_->encode(i, out, error)) return false;
      }
    }
    out.push_back(0);
    return true;
  }

 private:
  const ArrayType* array_ = nullptr;
  EncoderPtr items_;
};

class StructEncoder final : public Encoder {
 public:
  explicit StructEncoder(std::vector<EncoderPtr> fields) : fields_(std::move(fields)) {}
  // Children are bound by position, in the same order as the record's fields in the schema.
  void bind(const arrow::Array& array) override {
    const auto& record = static_cast<const arrow::StructArray&>(array);
    for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i]->bind(*record.field(static_cast<int>(i)));
  }
  bool encode(std::int64_t row, std::string& out, std::string& error) override {
    for (auto& field : fields_) {
      if (!field->encode(row, out, error)) return false;
    }
    return true;
  }

 private:
  std::vector<EncoderPtr> fields_;
};

// Dictionary-encoded values are written as the values they stand for.
class DictionaryEncoder final : public Encoder {
 public:
  explicit DictionaryEncoder(EncoderPtr values) : values_(std::move(values)) {}
  void bind(const arrow::Array& array) override {
    array_ = static_cast<const arrow::DictionaryArray*>(&array);
    values_->bind(*array_->dictionary());
  }
  // The values encoder is bound to the dictionary, so the row is replaced by its index into it;
  // nulls are handled before this by a wrapping NullableEncoder.
  bool encode(std::int64_t row, std::string& out, std::string& error) override {
    return values_->encode(array_->GetValueIndex(row), out, error);
  }

 private:
  const arrow::DictionaryArray* array_ = nullptr;
  EncoderPtr values_;
};

// A nullable value: the union branch (0 null, 1 the value), then the value.
class NullableEncoder final : public Encoder {
 public:
  explicit NullableEncoder(EncoderPtr value) : value_(std::move(value)) {}
  void bind(const arrow::Array& array) override {
    array_ = &array;
    value_->bind(array);
  }
  bool encode(std::int64_t row, std::string& out, std::string& error) override {
    if (array_->IsNull(row)) {
      out.push_back(0);
      return true;
    }
    // The union branch is an Avro long, zigzag encoded, so branch 1 is byte 2 and branch 0 (null)
    // is byte 0; this matches Deriver putting null first in the union.
    out.push_back(2);  // branch 1
    return value_->encode(row, out, error);
  }

 private:
  const arrow::Array* array_ = nullptr;
  EncoderPtr value_;
};

// A value of a field that is declared not nullable, which Arrow does not enforce.
class RequiredEncoder final : public Encoder {
 public:
  RequiredEncoder(EncoderPtr value, std::string name) : value_(std::move(value)), name_(std::move(name)) {}
  void bind(const arrow::Array& array) override {
    // The pointer is kept only when the column has nulls, so columns without any skip the per-row
    // IsNull test.
    array_ = array.null_count() > 0 ? &array : nullptr;
    value_->bind(array);
  }
  bool encode(std::int64_t row, std::string& out, std::string& error) override {
    if (array_ != nullptr && array_->IsNull(row)) {
      error = fmt::format("field '{}' is not nullable but holds a null", name_);
      return false;
    }
    return value_->encode(row, out, error);
  }

 private:
  const arrow::Array* array_ = nullptr;
  EncoderPtr value_;
  std::string name_;
};

// An Avro schema paired with the encoder for its values; Deriver::record leaves the encoder null
// and its caller fills it.
struct Built {
  std::shared_ptr<Schema> schema;
  EncoderPtr encoder;
};

// The name of a unit as Arrow writes it.
const char* unit_name(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return "s";
    case arrow::TimeUnit::MILLI: return "ms";
    case arrow::TimeUnit::MICRO: return "us";
    case arrow::TimeUnit::NANO: return "ns";
  }
  // Reached only for a unit outside the four handled cases.
  return "";
}

Built primitive(Type type, EncoderPtr encoder, Logical logical = Logical::None) {
  auto schema = std::make_shared<Schema>();
  schema->type = type;
  schema->logical = logical;
  measure(*schema);
  return Built{std::move(schema), std::move(encoder)};
}

// Builds the schema and encoder of each type; named types get names unique in
// the file.
class Deriver {
 public:
  // A field of Arrow's null type stays plain null, since a union of null with null would repeat a
  // branch type. A non-nullable field keeps its type and rejects nulls at encoding; a nullable one
  // becomes the union [null, type].
  Result<Built> field(const arrow::Field& field, std::string_view path) {
    QV_TRY(auto built, type(*field.type(), path));
    if (built.schema->type == Type::Null) return built;
    if (!field.nullable()) {
      built.encoder = std::make_unique<RequiredEncoder>(std::move(built.encoder), field.name());
      return built;
    }
    auto null = std::make_shared<Schema>();
    null->type = Type::Null;
    measure(*null);
    auto branches = std::make_shared<Schema>();
    branches->type = Type::Union;
    branches->branches = {std::move(null), std::move(built.schema)};
    measure(*branches);
    return Built{std::move(branches), std::make_unique<NullableEncoder>(std::move(built.encoder))};
  }

  // Field names are cleaned by avro_name and then made unique within the record. Each field's
  // encoder is appended to `encoders` in field order, and the record is measured before its depth
  // is checked against kMaxSchemaDepth.
  Result<Built> record(const arrow::FieldVector& fields, std::string_view path, std::vector<EncoderPtr>* encoders) {
    auto schema = std::make_shared<Schema>();
    schema->type = Type::Record;
    // A nested record is named after its field's Avro name, e.g. a struct field addr gives record
    // addr, or addr_2 if that name is already taken; the top level uses Record.
    schema->name = unique_name(path.empty() ? "Record" : std::string(path));
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const auto& field : fields) names.push_back(avro_name(field->name()));
    names = unique_names(std::move(names));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const arrow::Field& field = *fields[i];
      const std::string& name = names[i];
      QV_TRY(auto built, this->field(field, name));
      const bool nullable = built.schema->type == Type::Union;
      schema->fields.push_back(Field{name, std::move(built.schema), nullable});
      encoders->push_back(std::move(built.encoder));
    }
    measure(*schema);
    if (schema->depth > kMaxSchemaDepth) {
      return avro_error(fmt::format("schema nests deeper than {} levels", kMaxSchemaDepth));
    }
    return Built{std::move(schema), nullptr};
  }

 private:
  std::string unique_name(const std::string& base) {
    std::string name = base;
    // Suffixes count up from 2: a taken base string tries string_2, then string_3, until one is
    // free.
    for (int n = 2; !names_.insert(name).second; ++n) name = base + "_" + std::to_string(n);
    return name;
  }

  Result<Built> type(const arrow::DataType& type, std::string_view path) {
    using arrow::TimeUnit;
    using Id = arrow::Type;
    switch (type.id()) {
      case Id::NA: return primitive(Type::Null, std::make_unique<NullEncoder>());
      case Id::BOOL: return primitive(Type::Boolean, std::make_unique<BooleanEncoder>());
      // Avro int is 32-bit, which holds every value of int8 through uint16, while uint32 needs a
      // long.
      case Id::INT8: return primitive(Type::Int, std::make_unique<IntegerEncoder<arrow::Int8Array>>());
      case Id::INT16: return primitive(Type::Int, std::make_unique<IntegerEncoder<arrow::Int16Array>>());
      case Id::INT32: return primitive(Type::Int, std::make_unique<IntegerEncoder<arrow::Int32Array>>());
      case Id::UINT8: return primitive(Type::Int, std::make_unique<IntegerEncoder<arrow::UInt8Array>>());
      case Id::UINT16: return primitive(Type::Int, std::make_unique<IntegerEncoder<arrow::UInt16Array>>());
      case Id::INT64: return primitive(Type::Long, std::make_unique<IntegerEncoder<arrow::Int64Array>>());
      case Id::UINT32: return primitive(Type::Long, std::make_unique<IntegerEncoder<arrow::UInt32Array>>());
      case Id::UINT64: return primitive(Type::Long, std::make_unique<IntegerEncoder<arrow::UInt64Array>>());
      case Id::HALF_FLOAT:
        return primitive(Type::Float, std::make_unique<FloatingEncoder<arrow::HalfFloatArray, float>>());
      case Id::FLOAT: return primitive(Type::Float, std::make_unique<FloatingEncoder<arrow::FloatArray, float>>());
      case Id::DOUBLE: return primitive(Type::Double, std::make_unique<FloatingEncoder<arrow::DoubleArray, double>>());
      case Id::STRING: return primitive(Type::String, std::make_unique<BytesEncoder<arrow::StringArray, true>>());
      case Id::LARGE_STRING:
        return primitive(Type::String, std::make_unique<BytesEncoder<arrow::LargeStringArray, true>>());
      case Id::STRING_VIEW:
        return primitive(Type::String, std::make_unique<BytesEncoder<arrow::StringViewArray, true>>());
      case Id::BINARY: return primitive(Type::Bytes, std::make_unique<BytesEncoder<arrow::BinaryArray, false>>());
      case Id::LARGE_BINARY:
        return primitive(Type::Bytes, std::make_unique<BytesEncoder<arrow::LargeBinaryArray, false>>());
      case Id::BINARY_VIEW:
        return primitive(Type::Bytes, std::make_unique<BytesEncoder<arrow::BinaryViewArray, false>>());
      case Id::DATE32:
        return primitive(Type::Int, std::make_unique<IntegerEncoder<arrow::Date32Array>>(), Logical::Date);
      case Id::DATE64:
        // Date64 counts milliseconds, so it is floor-divided by a day's 86400000 ms to give Avro
        // date's days.
        return primitive(Type::Int, std::make_unique<IntegerEncoder<arrow::Date64Array>>(1, 86400000), Logical::Date);
      case Id::TIME32: {
        // Time32 is in seconds or milliseconds; seconds are scaled by 1000 to fit time-millis.
        const std::int64_t mul = static_cast<const arrow::Time32Type&>(type).unit() == TimeUnit::SECOND ? 1000 : 1;
        return primitive(Type::Int, std::make_unique<IntegerEncoder<arrow::Time32Array>>(mul), Logical::TimeMillis);
      }
      case Id::TIME64:
        // Microseconds pass straight into time-micros; nanoseconds go through
        // NanosecondTimeEncoder, which divides them by 1000 and fails on a remainder.
        if (static_cast<const arrow::Time64Type&>(type).unit() == TimeUnit::NANO)
          return primitive(Type::Long, std::make_unique<NanosecondTimeEncoder>(), Logical::TimeMicros);
        return primitive(Type::Long, std::make_unique<IntegerEncoder<arrow::Time64Array>>(), Logical::TimeMicros);
      case Id::TIMESTAMP: {
        const auto& ts = static_cast<const arrow::TimestampType&>(type);
        // A timestamp with a time zone maps to Avro's timestamp types and one without maps to the
        // local-timestamp types; seconds are scaled to milliseconds, and the other units keep
        // their values.
        const bool zoned = !ts.timezone().empty();
        std::int64_t mul = 1;
        Logical logical = zoned ? Logical::TimestampMillis : Logical::LocalTimestampMillis;
        switch (ts.unit()) {
          case TimeUnit::SECOND: mul = 1000; break;
          case TimeUnit::MILLI: break;
          case TimeUnit::MICRO: logical = zoned ? Logical::TimestampMicros : Logical::LocalTimestampMicros; break;
          case TimeUnit::NANO: logical = zoned ? Logical::TimestampNanos : Logical::LocalTimestampNanos; break;
        }
        return primitive(Type::Long, std::make_unique<IntegerEncoder<arrow::TimestampArray>>(mul), logical);
      }
      case Id::DURATION: {
        // Avro has no duration of a unit: a long, its unit a property beside it.
        auto built = primitive(Type::Long, std::make_unique<IntegerEncoder<arrow::DurationArray>>());
        built.schema->unit = unit_name(static_cast<const arrow::DurationType&>(type).unit());
        return built;
      }
      case Id::DECIMAL32:
      case Id::DECIMAL64:
      case Id::DECIMAL128:
      case Id::DECIMAL256: {
        const auto& decimal = static_cast<const arrow::DecimalType&>(type);
        auto built = primitive(Type::Bytes, std::make_unique<DecimalEncoder>(), Logical::Decimal);
        built.schema->precision = decimal.precision();
        built.schema->scale = decimal.scale();
        return built;
      }
      case Id::FIXED_SIZE_BINARY: {
        auto built = primitive(Type::Fixed, std::make_unique<FixedEncoder>());
        // Avro fixed types are named, so this one is named after its field with a _fixed suffix,
        // made unique like any other name.
        built.schema->name = unique_name(std::string(path) + "_fixed");
        built.schema->size =
            static_cast<std::size_t>(static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width());
        measure(*built.schema);
        return built;
      }
      case Id::LIST: return list<arrow::ListArray>(type, path);
      case Id::LARGE_LIST: return list<arrow::LargeListArray>(type, path);
      case Id::FIXED_SIZE_LIST: return list<arrow::FixedSizeListArray>(type, path);
      case Id::MAP: {
        const auto& map = static_cast<const arrow::MapType&>(type);
        const auto key = map.key_type()->id();
        // Avro map keys are strings, so only text keys are accepted; their string encoder also
        // checks that each key is UTF-8.
        if (key != Id::STRING && key != Id::LARGE_STRING && key != Id::STRING_VIEW) {
          return avro_error(fmt::format("field '{}': map keys must be text, not {}", path, map.key_type()->ToString()));
        }
        QV_TRY(auto keys, this->type(*map.key_type(), path));
        // The item goes through field(), so its nullability decides whether map values are a union
        // with null.
        QV_TRY(auto values, field(*map.item_field(), path));
        auto schema = std::make_shared<Schema>();
        schema->type = Type::Map;
        schema->items = std::move(values.schema);
        measure(*schema);
        // A map array is a list of key-value structs.
        std::vector<EncoderPtr> entry;
        entry.push_back(std::move(keys.encoder));
        entry.push_back(std::move(values.encoder));
        return Built{std::move(schema),
                     std::make_unique<ListEncoder<arrow::MapArray>>(std::make_unique<StructEncoder>(std::move(entry)))};
      }
      case Id::STRUCT: {
        std::vector<EncoderPtr> encoders;
        QV_TRY(auto built, record(type.fields(), path, &encoders));
        built.encoder = std::make_unique<StructEncoder>(std::move(encoders));
        return built;
      }
      case Id::EXTENSION: {
        // UUIDs become strings with the uuid logical type; every other extension is written as its
        // storage type, under that type's schema.
        if (is_uuid(type)) return primitive(Type::String, std::make_unique<UuidEncoder>(), Logical::Uuid);
        QV_TRY(auto storage, this->type(*static_cast<const arrow::ExtensionType&>(type).storage_type(), path));
        storage.encoder = std::make_unique<StorageEncoder>(std::move(storage.encoder));
        return storage;
      }
      case Id::DICTIONARY: {
        // The schema is the value type's schema, so the dictionary encoding does not show in the
        // Avro output.
        QV_TRY(auto values, this->type(*static_cast<const arrow::DictionaryType&>(type).value_type(), path));
        values.encoder = std::make_unique<DictionaryEncoder>(std::move(values.encoder));
        return values;
      }
      default:
        return avro_error(fmt::format("field '{}' has the type {}, which has no Avro form", path, type.ToString()));
    }
  }

  template <class ArrayType>
  Result<Built> list(const arrow::DataType& type, std::string_view path) {
    // Items go through field(), so a nullable item field makes the array's items a union with
    // null.
    QV_TRY(auto items, field(*type.field(0), path));
    auto schema = std::make_shared<Schema>();
    schema->type = Type::Array;
    schema->items = std::move(items.schema);
    measure(*schema);
    return Built{std::move(schema), std::make_unique<ListEncoder<ArrayType>>(std::move(items.encoder))};
  }

  // Avro forbids naming a record, enum or fixed after a primitive type, so
  // those names start out taken and a column named `string` gets `string_2`.
  std::set<std::string> names_{"null", "boolean", "int", "long", "float", "double", "bytes", "string"};
};

}  // namespace

// Works byte by byte: "1st col" becomes "_1st_col", an empty name becomes "_", and each byte of a
// multibyte UTF-8 character becomes its own underscore.
std::string avro_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out.push_back(ok ? c : '_');
  }
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(out.begin(), '_');
  return out;
}

RecordEncoder::~RecordEncoder() = default;

// columns_ gets one encoder per top-level field, in schema order; types_ keeps the Arrow types
// that encode compares each batch against.
Result<std::unique_ptr<RecordEncoder>> RecordEncoder::make(const arrow::Schema& schema) {
  std::unique_ptr<RecordEncoder> out(new RecordEncoder());
  Deriver deriver;
  QV_TRY(auto built, deriver.record(schema.fields(), "", &out->columns_));
  out->schema_ = std::move(built.schema);
  for (const auto& field : schema.fields()) out->types_.push_back(field->type());
  return out;
}

Status RecordEncoder::encode(const arrow::RecordBatch& batch, std::string& out) {
  if (batch.num_columns() != static_cast<int>(columns_.size())) {
    return avro_error(fmt::format("batch has {} columns, the schema {}", batch.num_columns(), columns_.size()));
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const auto& column = *batch.column(static_cast<int>(i));
    // Exact type equality is what makes the unchecked casts in each encoder's bind hold.
    if (!column.type()->Equals(*types_[i])) {
      return avro_error(fmt::format("column {} of a batch has the type {}, the schema {}", i, column.type()->ToString(),
                                    types_[i]->ToString()));
    }
    columns_[i]->bind(column);
  }
  std::string error;
  for (std::int64_t row = 0; row < batch.num_rows(); ++row) {
    // rows_ is counted across every batch this encoder has written and is raised before the row is
    // encoded, so row numbers in errors start at 1.
    ++rows_;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      // On a failure the bytes already appended for this row stay in `out`, and no later rows are
      // written.
      if (columns_[i]->encode(row, out, error)) continue;
      // Text that is not UTF-8 fails as in the other writers, naming where it is.
      if (error == kNotUtf8) return not_utf8(batch, static_cast<int>(i), rows_);
      return avro_error(
          fmt::format("column '{}', row {}: {}", batch.schema()->field(static_cast<int>(i))->name(), rows_, error));
    }
  }
  return {};
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
