/*
 * Decodes fixed-length EBCDIC records, laid out by a copybook Layout, into Arrow record batches.
 * decoder_for checks that every column lies inside the record and builds the schema. It then makes
 * one builder and one Plan per column and derives the code-page tables. push decodes each record
 * field by field through its Plan into the matching builder. finish turns the builders into a
 * batch and resets the row counts. A field that cannot be decoded becomes null rather than an
 * error. Only builder failures make finish fail. Between finish calls at most capacity() rows may
 * be pushed, since builders are reserved only up to that many.
 */
#include "ruzezivadev2/ebcdic_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <arrow/array/builder_binary.h>
#include <arrow/array/builder_decimal.h>
#include <arrow/array/builder_primitive.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/decimal.h>
#include <fmt/format.h>

#include "ruzezivadev2/ebcdic_codepage.h"

namespace qv_zederud::ruzezivadev2::ebcdic {
namespace {

using copybook::ColKind;
using i128 = __int128;
using u128 = unsigned __int128;

// kMaxDiv10 and kMaxMod10 let Digits test whether v * 10 + d would pass the largest positive i128
// before computing it.
constexpr u128 kMax128 = (~u128{0}) >> 1;
constexpr u128 kMaxDiv10 = kMax128 / 10;
constexpr unsigned kMaxMod10 = static_cast<unsigned>(kMax128 % 10);

// Holds 10^0 through 10^38; 10^38 still fits in i128, and type_of rejects more than 38 digits.
constexpr std::array<i128, 39> kPow10 = [] {
  std::array<i128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// Digits into an integer: 64-bit while that cannot overflow, then 128-bit with
// an overflow check.
class Digits {
 public:
  // The first 18 digits stay in 64 bits, because 10^18 - 1 is below 2^63. The 19th digit moves the
  // value into 128 bits. It returns false once another digit would pass the i128 maximum.
  bool push(unsigned d) {
    if (!wide_) {
      if (count_ < 18) {
        small_ = small_ * 10 + d;
        ++count_;
        return true;
      }
      wide_ = true;
      big_ = small_;
    }
    if (big_ > kMaxDiv10 || (big_ == kMaxDiv10 && d > kMaxMod10)) return false;
    big_ = big_ * 10 + d;
    return true;
  }
  // The magnitude never exceeds the i128 maximum, so negating it cannot overflow.
  i128 value(bool negative) const {
    i128 v = wide_ ? static_cast<i128>(big_) : static_cast<i128>(small_);
    return negative ? -v : v;
  }

 private:
  std::uint64_t small_ = 0;
  u128 big_ = 0;
  unsigned count_ = 0;
  bool wide_ = false;
};

// ok false marks a field that decodes to null.
struct Num {
  i128 value = 0;
  bool ok = false;
};
constexpr Num kNull{};
Num num(i128 v) { return Num{v, true}; }

// Zoned, packed, edited and text fields that hold only these filler bytes become null. Binary and
// float fields skip this test.
bool is_blank(const std::uint8_t* f, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (f[i] != 0x00 && f[i] != 0x20 && f[i] != 0x40) return false;
  }
  return true;
}

// +1, -1, or 0 for a byte that is no sign.
int separate_sign(std::uint8_t b) {
  switch (b) {
    case 0x2B: case 0x4E: case 0x20: case 0x40: return 1;
    case 0x2D: case 0x60: return -1;
    default: return 0;
  }
}

bool negative_nibble(unsigned n) { return n == 0xB || n == 0xD; }

// Digits come from the low nibbles. Without a separate sign, the last byte's high nibble gives the
// sign: F1 F2 D3 decodes to -123. A separate sign byte is removed first, so a field holding only a
// sign is null.
Num zoned(const std::uint8_t* f, std::size_t n, std::uint8_t sign_position, bool is_signed) {
  if (n == 0 || is_blank(f, n)) return kNull;
  bool negative = false;
  if (sign_position != 0) {
    int s = separate_sign(sign_position == 1 ? f[0] : f[n - 1]);
    if (s == 0) return kNull;
    negative = s < 0;
    if (sign_position == 1) ++f;
    if (--n == 0) return kNull;
  } else if (is_signed) {
    negative = negative_nibble(f[n - 1] >> 4);
  }
  Digits d;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned digit = f[i] & 0x0F;
    if (digit > 9 || !d.push(digit)) return kNull;
  }
  return num(d.value(negative));
}

// Each byte but the last holds two digits. The last holds one digit and the sign nibble, so n
// bytes give 2n - 1 digits: 0x12 0x3D decodes to -123. Any sign nibble other than B or D reads as
// positive.
Num packed(const std::uint8_t* f, std::size_t n) {
  if (n == 0 || is_blank(f, n)) return kNull;
  Digits d;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    unsigned hi = f[i] >> 4, lo = f[i] & 0x0F;
    if (hi > 9 || lo > 9 || !d.push(hi) || !d.push(lo)) return kNull;
  }
  unsigned hi = f[n - 1] >> 4;
  if (hi > 9 || !d.push(hi)) return kNull;
  return num(d.value(negative_nibble(f[n - 1] & 0x0F)));
}

std::uint64_t big_endian(const std::uint8_t* f, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | f[i];
  return v;
}

// Only 2, 4 or 8 bytes are accepted. For signed fields, shifting left and then arithmetically
// right sign-extends: 0xFF 0xFE with shift 48 gives -2. An unsigned 8-byte value above INT64_MAX
// later becomes null in an Int64 column.
Num binary(const std::uint8_t* f, std::size_t n, bool is_signed) {
  if (n != 2 && n != 4 && n != 8) return kNull;
  std::uint64_t v = big_endian(f, n);
  if (!is_signed) return num(static_cast<i128>(v));
  unsigned shift = static_cast<unsigned>(64 - 8 * n);
  return num(static_cast<i128>(static_cast<std::int64_t>(v << shift) >> shift));
}

// Per-byte classes of numeric-edited text, after upper-casing.
enum EditClass : std::uint8_t { kDigit0 = 0, kC = 10, kR, kD, kB, kMinus, kOther };

// Every digit is taken wherever it stands and separators are skipped, so the scale is implied. A
// minus anywhere, or C then R, or D then B, makes the value negative. "1,234.50CR" gives -123450,
// and a field with no digit is null.
Num edited(const std::uint8_t* f, std::size_t n, const std::array<std::uint8_t, 256>& classes) {
  if (is_blank(f, n)) return kNull;
  Digits d;
  bool any = false, negative = false;
  std::uint8_t prev = kOther;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t c = classes[f[i]];
    if (c <= 9) {
      if (!d.push(c)) return kNull;
      any = true;
    } else if (c == kMinus || (prev == kC && c == kR) || (prev == kD && c == kB)) {
      negative = true;
    }
    prev = c;
  }
  if (!any) return kNull;
  return num(d.value(negative));
}

// IBM hexadecimal (System/360) or IEEE floating point, big-endian.
bool floating(const std::uint8_t* f, std::size_t n, bool eight, bool hex, double& out) {
  // The field length must match the width: 8 bytes when eight is set, 4 otherwise.
  if (n != (eight ? 8u : 4u)) return false;
  std::uint64_t bits = big_endian(f, n);
  // Hex form has a 7-bit excess-64 base-16 exponent and a 24- or 56-bit fraction. 0x41 0x10 0x00
  // 0x00 gives exponent 1 and fraction 2^20, and ldexp(2^20, 4 - 24) = 1.
  if (hex) {
    int fraction_bits = eight ? 56 : 24;
    std::uint64_t fraction = bits & ((std::uint64_t{1} << fraction_bits) - 1);
    int exponent = static_cast<int>((f[0] & 0x7F)) - 64;
    out = std::ldexp(static_cast<double>(fraction), 4 * exponent - fraction_bits);
    if (f[0] & 0x80) out = -out;
  } else if (eight) {
    std::memcpy(&out, &bits, 8);
  } else {
    auto narrow = static_cast<std::uint32_t>(bits);
    float v;
    std::memcpy(&v, &narrow, 4);
    out = v;
  }
  return true;
}

enum class Sink : std::uint8_t { Utf8, Int64, Decimal, Float64 };

// flag1 and flag2 depend on kind. Zoned uses them as sign position and signedness, Binary uses
// flag1 as signedness, and Float uses them as eight-byte and hex.
struct Plan {
  ColKind kind;
  Sink sink;
  std::uint8_t flag1;
  std::uint8_t flag2;
  std::size_t offset;
  std::size_t length;
  i128 limit;  // Decimal: 10^precision, the first value that does not fit
  arrow::ArrayBuilder* builder;
};

// Scale 0 with at most 18 digits maps to int64, because any such value fits. Other numeric columns
// become decimal128(digits, scale), so 9 digits with scale 2 gives decimal128(9, 2).
Result<std::shared_ptr<arrow::DataType>> type_of(const copybook::Col& col) {
  switch (col.kind) {
    case ColKind::Alphanumeric: return arrow::utf8();
    case ColKind::Float: return arrow::float64();
    default: break;
  }
  if (col.digits > 38) return TransporterError::EbcdicFieldTooWide{col.name, col.digits};
  if (col.scale == 0 && col.digits <= 18) return arrow::int64();
  return arrow::decimal128(static_cast<std::int32_t>(col.digits), static_cast<std::int32_t>(col.scale));
}

}  // namespace

// Fields are nullable because undecodable values become nulls. Their order follows layout.cols,
// which decoder_for relies on when it indexes schema fields by column.
Result<std::shared_ptr<arrow::Schema>> schema_of(const copybook::Layout& layout) {
  arrow::FieldVector fields;
  fields.reserve(layout.cols.size());
  for (const auto& col : layout.cols) {
    QV_TRY(auto type, type_of(col));
    fields.push_back(arrow::field(col.name, std::move(type), true));
  }
  return arrow::schema(std::move(fields));
}

// plans and builders are parallel, and each Plan's raw builder pointer points into builders, which
// owns it. count is the rows pushed since the last finish; reserved is the rows the builders have
// room for.
struct RecordDecoder::Impl {
  std::shared_ptr<const copybook::Layout> layout;
  std::shared_ptr<arrow::Schema> schema;
  std::vector<std::unique_ptr<arrow::ArrayBuilder>> builders;
  std::vector<Plan> plans;
  std::size_t capacity = 1;
  std::size_t count = 0;
  std::size_t reserved = 0;
  arrow::Status failure;  // the first builder failure, reported by finish()

  // Code-page derived tables: UTF-8 bytes (low 3 bytes) and length (top byte);
  // Unicode white space; numeric-edited classes.
  std::array<std::uint32_t, 256> utf8{};
  std::array<bool, 256> space{};
  std::array<std::uint8_t, 256> edit{};
  std::string scratch;

  // Each table entry packs the UTF-8 bytes and the length. U+00E9 gives 0xC3 | 0xA9 << 8 with
  // length 2. Letters for the edited classes match in either case.
  void set_codepage(CodePage page) {
    const auto& table = codepage::table(page);
    for (std::size_t b = 0; b < 256; ++b) {
      char32_t c = table[b];
      std::uint32_t bytes, len;
      if (c < 0x80) {
        bytes = c, len = 1;
      } else if (c < 0x800) {
        bytes = (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8), len = 2;
      } else {
        bytes = (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16), len = 3;
      }
      utf8[b] = bytes | (len << 24);
      space[b] = codepage::is_whitespace(c);
      std::uint8_t cls = kOther;
      if (c >= '0' && c <= '9') cls = static_cast<std::uint8_t>(c - '0');
      else if (c == 'C' || c == 'c') cls = kC;
      else if (c == 'R' || c == 'r') cls = kR;
      else if (c == 'D' || c == 'd') cls = kD;
      else if (c == 'B' || c == 'b') cls = kB;
      else if (c == '-') cls = kMinus;
      edit[b] = cls;
    }
  }

  // Only the first failure is kept; later ones are dropped.
  void note(const arrow::Status& st) {
    if (!st.ok() && failure.ok()) failure = st;
  }

  // Room for the next rows; builders grow with the batch rather than reserving
  // a huge batch size up front.
  void reserve() {
    // It is called when count reaches reserved, so the reservation roughly doubles from 1024,
    // capped at capacity. A capacity of 5000 grows 1024, 2048, 4096, then 5000.
    std::size_t more = std::min(capacity - count, std::max<std::size_t>(reserved, 1024));
    for (auto& b : builders) note(b->Reserve(static_cast<std::int64_t>(more)));
    reserved += more;
  }

  // Trailing code-page white space is trimmed. A field of only filler bytes is null.
  void text(const Plan& p, const std::uint8_t* f) {
    auto* b = static_cast<arrow::StringBuilder*>(p.builder);
    if (is_blank(f, p.length)) return b->UnsafeAppendNull();
    std::size_t end = p.length;
    while (end > 0 && space[f[end - 1]]) --end;
    // Each entry is written as a full 4 bytes but advances only by its length. scratch is sized
    // for this by decoder_for.
    char* out = scratch.data();
    for (std::size_t i = 0; i < end; ++i) {
      std::uint32_t e = utf8[f[i]];
      std::memcpy(out, &e, 4);  // little-endian: the UTF-8 bytes come first
      out += e >> 24;
    }
    auto st = b->Append(scratch.data(), static_cast<std::int32_t>(out - scratch.data()));
    if (!st.ok()) {
      note(st);
      // A null keeps this column as long as the others after a failed append.
      b->UnsafeAppendNull();
    }
  }

  void number(const Plan& p, Num n) {
    if (p.sink == Sink::Int64) {
      auto* b = static_cast<arrow::Int64Builder*>(p.builder);
      // Values outside int64, including unparsed ones, become null.
      if (n.ok && n.value >= INT64_MIN && n.value <= INT64_MAX) return b->UnsafeAppend(static_cast<std::int64_t>(n.value));
      return b->UnsafeAppendNull();
    }
    auto* b = static_cast<arrow::Decimal128Builder*>(p.builder);
    // Wider than the precision (an even-digit packed field, a binary field, an
    // edited picture with floating insertion): null, never a corrupt decimal.
    if (n.ok && n.value < p.limit && n.value > -p.limit) {
      // The two's-complement 128-bit value splits into a signed high half and an unsigned low
      // half.
      auto u = static_cast<u128>(n.value);
      return b->UnsafeAppend(arrow::Decimal128(static_cast<std::int64_t>(u >> 64), static_cast<std::uint64_t>(u)));
    }
    b->UnsafeAppendNull();
  }

  // Every plan appends exactly one value or null per record, so all columns keep the same length.
  void push(const std::uint8_t* rec) {
    if (count == reserved) reserve();
    for (const Plan& p : plans) {
      const std::uint8_t* f = rec + p.offset;
      switch (p.kind) {
        case ColKind::Alphanumeric: text(p, f); break;
        case ColKind::Zoned: number(p, zoned(f, p.length, p.flag1, p.flag2)); break;
        case ColKind::Packed: number(p, packed(f, p.length)); break;
        case ColKind::Binary: number(p, binary(f, p.length, p.flag1)); break;
        case ColKind::Edited: number(p, edited(f, p.length, edit)); break;
        case ColKind::Float: {
          auto* b = static_cast<arrow::DoubleBuilder*>(p.builder);
          double v;
          if (floating(f, p.length, p.flag1, p.flag2, v)) {
            b->UnsafeAppend(v);
          } else {
            b->UnsafeAppendNull();
          }
          break;
        }
      }
    }
    ++count;
  }
};

RecordDecoder::RecordDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordDecoder::~RecordDecoder() = default;

const std::shared_ptr<arrow::Schema>& RecordDecoder::schema() const { return impl_->schema; }
std::size_t RecordDecoder::lrecl() const { return impl_->layout->lrecl; }
std::size_t RecordDecoder::capacity() const { return impl_->capacity; }
std::size_t RecordDecoder::pending() const { return impl_->count; }

// records must hold count * lrecl bytes, read one record after another.
void RecordDecoder::push(const std::uint8_t* records, std::size_t count) {
  Impl& d = *impl_;
  const std::size_t lrecl = d.layout->lrecl;
  for (std::size_t i = 0; i < count; ++i) d.push(records + i * lrecl);
}

Result<std::shared_ptr<arrow::RecordBatch>> RecordDecoder::finish() {
  Impl& d = *impl_;
  arrow::ArrayVector arrays(d.builders.size());
  // Finish empties each builder, ready for the next batch.
  for (std::size_t i = 0; i < d.builders.size(); ++i) d.note(d.builders[i]->Finish(&arrays[i]));
  auto rows = static_cast<std::int64_t>(d.count);
  // Counts reset even on failure, so a failed batch's rows are dropped. The failure is also
  // cleared so the next batch starts clean.
  d.count = 0;
  d.reserved = 0;
  if (!d.failure.ok()) {
    auto message = d.failure.ToString();
    d.failure = arrow::Status::OK();
    return TransporterError::Arrow{std::move(message)};
  }
  return arrow::RecordBatch::Make(d.schema, rows, std::move(arrays));
}

Result<std::unique_ptr<RecordDecoder>> decoder_for(std::shared_ptr<const copybook::Layout> layout, CodePage page,
                                                   std::size_t batch_size) {
  QV_TRY(auto schema, schema_of(*layout));
  for (const auto& col : layout->cols) {
    // The bounds test is written as length > lrecl - offset after offset <= lrecl, so it cannot
    // overflow.
    if (col.offset > layout->lrecl || col.length > layout->lrecl - col.offset) {
      return copybook::err(fmt::format("column {} lies outside the {}-byte record", col.name, layout->lrecl));
    }
  }
  auto d = std::make_unique<RecordDecoder::Impl>();
  // A batch_size of 0 still allows one row per batch.
  d->capacity = std::max<std::size_t>(batch_size, 1);
  d->set_codepage(page);
  std::size_t widest_text = 0;
  for (std::size_t i = 0; i < layout->cols.size(); ++i) {
    const auto& col = layout->cols[i];
    const auto& type = schema->field(static_cast<int>(i))->type();
    std::unique_ptr<arrow::ArrayBuilder> builder;
    Plan p{col.kind, Sink::Utf8, col.flag1, col.flag2, col.offset, col.length, 0, nullptr};
    switch (type->id()) {
      case arrow::Type::STRING:
        builder = std::make_unique<arrow::StringBuilder>();
        widest_text = std::max(widest_text, col.length);
        break;
      case arrow::Type::INT64:
        builder = std::make_unique<arrow::Int64Builder>();
        p.sink = Sink::Int64;
        break;
      case arrow::Type::DECIMAL128:
        builder = std::make_unique<arrow::Decimal128Builder>(type);
        p.sink = Sink::Decimal;
        p.limit = kPow10[col.digits];
        break;
      // type_of yields only string, int64, decimal128 or float64, so this branch is the float
      // case.
      default:
        builder = std::make_unique<arrow::DoubleBuilder>();
        p.sink = Sink::Float64;
        break;
    }
    p.builder = builder.get();
    d->plans.push_back(p);
    d->builders.push_back(std::move(builder));
  }
  // A byte encodes to at most 3 UTF-8 bytes, and 4 more cover the last full-width write.
  d->scratch.resize(widest_text * 3 + 4);
  d->layout = std::move(layout);
  d->schema = std::move(schema);
  return std::unique_ptr<RecordDecoder>(new RecordDecoder(std::move(d)));
}

}  // namespace qv_zederud::ruzezivadev2::ebcdic
