#include "qv_common/text.h"
#include "ruzezivadev2/format/ebcdic/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <arrow/array/array_base.h>
#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/ebcdic/codepage.h"

namespace qv_zederud::ruzezivadev2::format::ebcdic {
namespace {

using copybook::ColKind;
using i128 = __int128;
// Values are stored as little-endian words (Decimal128 halves, UTF-8 table words).
static_assert(std::endian::native == std::endian::little);
using u128 = unsigned __int128;

constexpr u128 kMax128 = (~u128{0}) >> 1;
constexpr u128 kMaxDiv10 = kMax128 / 10;
constexpr unsigned kMaxMod10 = static_cast<unsigned>(kMax128 % 10);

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

struct Num {
  i128 value = 0;
  bool ok = false;
};
constexpr Num kNull{};
Num num(i128 v) { return Num{v, true}; }

bool is_blank(const std::uint8_t* f, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (f[i] != 0x00 && f[i] != 0x20 && f[i] != 0x40) return false;
  }
  return true;
}

// +1, -1, or 0 for a byte that is no sign.
int separate_sign(std::uint8_t b) {
  switch (b) {
    case 0x2B:
    case 0x4E:
    case 0x20:
    case 0x40: return 1;
    case 0x2D:
    case 0x60: return -1;
    default: return 0;
  }
}

bool negative_nibble(unsigned n) { return n == 0xB || n == 0xD; }

// Up to 18 digits cannot overflow 64 bits: no checks on that path.
class ShortDigits {
 public:
  bool push(unsigned d) {
    v_ = v_ * 10 + d;
    return true;
  }
  bool push_pair(unsigned pair) {
    v_ = v_ * 100 + pair;
    return true;
  }
  i128 value(bool negative) const { return negative ? -static_cast<i128>(v_) : static_cast<i128>(v_); }

 private:
  std::uint64_t v_ = 0;
};

// Digits in a packed byte as a value 0..99, or 0xFF when a nibble is no digit.
constexpr std::array<std::uint8_t, 256> kPackedPair = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = (b >> 4) > 9 || (b & 15) > 9 ? 0xFF : (b >> 4) * 10 + (b & 15);
  return t;
}();

// The digit of a byte at a digit position of a zoned field: zone F (EBCDIC)
// or 3 (ASCII), else 0xFF. A blank or a letter among the digits is no number.
constexpr std::array<std::uint8_t, 256> kZonedDigit = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned zone = b >> 4, digit = b & 15;
    t[b] = (zone == 0xF || zone == 0x3) && digit <= 9 ? static_cast<std::uint8_t>(digit) : 0xFF;
  }
  return t;
}();

template <class Acc>
bool zoned_digits(Acc& d, const std::uint8_t* f, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned digit = kZonedDigit[f[i]];
    if (digit > 9 || !d.push(digit)) return false;
  }
  return true;
}

// The digits of `f`, the one at `sign_at` (when below n) read from the low
// nibble of the byte that carries the sign.
template <class Acc>
Num zoned_value(const std::uint8_t* f, std::size_t n, std::size_t sign_at, bool negative) {
  Acc d;
  if (sign_at == 0) {
    if (!d.push(f[0] & 0x0F) || !zoned_digits(d, f + 1, n - 1)) return kNull;
  } else if (sign_at < n) {
    if (!zoned_digits(d, f, n - 1) || !d.push(f[n - 1] & 0x0F)) return kNull;
  } else if (!zoned_digits(d, f, n)) {
    return kNull;
  }
  return num(d.value(negative));
}

// A zoned (DISPLAY) number: every digit position holds a digit byte; the byte
// that carries an embedded sign (the last, or the first with SIGN LEADING) may
// hold a sign zone instead: A, C, E, F or 3 positive, B or D negative (a
// negative zone in an unsigned field is no number); a separate sign byte is
// read by separate_sign.
Num zoned(const std::uint8_t* f, std::size_t n, std::uint8_t sign_position, bool is_signed) {
  using namespace copybook;
  if (n == 0 || is_blank(f, n)) return kNull;
  bool negative = false;
  std::size_t sign_at = n;
  if (sign_position == kSignLeadingSeparate || sign_position == kSignTrailingSeparate) {
    const bool leading = sign_position == kSignLeadingSeparate;
    int s = separate_sign(leading ? f[0] : f[n - 1]);
    if (s == 0) return kNull;
    negative = s < 0;
    if (leading) ++f;
    if (--n == 0) return kNull;
  } else {
    sign_at = sign_position == kSignLeading ? 0 : n - 1;
    const std::uint8_t sign = f[sign_at];
    const unsigned zone = sign >> 4;
    if ((sign & 0x0F) > 9 || (zone < 0xA && zone != 0x3)) return kNull;
    negative = negative_nibble(zone);
    if (negative && !is_signed) return kNull;
  }
  return n <= 18 ? zoned_value<ShortDigits>(f, n, sign_at, negative) : zoned_value<Digits>(f, n, sign_at, negative);
}

Num packed(const std::uint8_t* f, std::size_t n) {
  if (n == 0 || is_blank(f, n)) return kNull;
  const std::uint8_t last = f[n - 1];
  const unsigned hi = last >> 4;
  const bool negative = negative_nibble(last & 0x0F);
  if (hi > 9) return kNull;
  if (n <= 9) {  // at most 17 digits
    ShortDigits d;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      unsigned pair = kPackedPair[f[i]];
      if (pair > 99) return kNull;
      d.push_pair(pair);
    }
    d.push(hi);
    return num(d.value(negative));
  }
  Digits d;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    unsigned pair = kPackedPair[f[i]];
    if (pair > 99 || !d.push(pair / 10) || !d.push(pair % 10)) return kNull;
  }
  if (!d.push(hi)) return kNull;
  return num(d.value(negative));
}

std::uint64_t big_endian(const std::uint8_t* f, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | f[i];
  return v;
}

Num binary(const std::uint8_t* f, std::size_t n, bool is_signed) {
  if (n != 2 && n != 4 && n != 8) return kNull;
  std::uint64_t v = big_endian(f, n);
  if (!is_signed) return num(static_cast<i128>(v));
  unsigned shift = static_cast<unsigned>(64 - 8 * n);
  return num(static_cast<i128>(static_cast<std::int64_t>(v << shift) >> shift));
}

// Per-byte classes of numeric-edited text, after upper-casing.
enum EditClass : std::uint8_t { kDigit0 = 0, kC = 10, kR, kD, kB, kMinus, kOther };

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
  if (n != (eight ? 8u : 4u)) return false;
  std::uint64_t bits = big_endian(f, n);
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

// Output bytes reserved for the first rows of a batch.
constexpr std::size_t kFirstReserveBytes = std::size_t{32} << 20;
// Records decoded column by column at a time: the fields of one column in a
// block share few enough cache lines to stay in the cache for the next column.
constexpr std::size_t kBlockRows = 256;

// One output column, written straight into Arrow buffers: a validity bitmap,
// fixed-width values (or 32-bit offsets for text) and the text bytes.
struct Column {
  ColKind kind = ColKind::Alphanumeric;
  Sink sink = Sink::Float64;
  std::uint8_t flag1 = 0;
  std::uint8_t flag2 = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  i128 limit = 0;  // Decimal: 10^precision, the first value that does not fit
  std::shared_ptr<arrow::DataType> type;
  std::shared_ptr<arrow::ResizableBuffer> validity, values, chars;
  std::uint8_t* bits = nullptr;
  std::uint8_t* vals = nullptr;
  std::size_t chars_used = 0;
  std::int64_t nulls = 0;

  std::size_t width() const { return sink == Sink::Decimal ? 16 : sink == Sink::Utf8 ? 4 : 8; }
  void valid(std::size_t row) { bits[row >> 3] |= static_cast<std::uint8_t>(1u << (row & 7)); }
};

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

Result<std::shared_ptr<arrow::Schema>> schema_of(const copybook::Layout& layout) {
  arrow::FieldVector fields;
  fields.reserve(layout.cols.size());
  for (const auto& col : layout.cols) {
    QV_TRY(auto type, type_of(col));
    fields.push_back(arrow::field(col.name, std::move(type), true));
  }
  return arrow::schema(std::move(fields));
}

struct RecordDecoder::Impl {
  std::shared_ptr<const copybook::Layout> layout;
  std::shared_ptr<arrow::Schema> schema;
  std::vector<Column> cols;
  std::size_t capacity = 1;
  std::size_t count = 0;
  std::size_t reserved = 0;
  arrow::Status failure;  // the first allocation failure, reported by finish()

  // Code-page derived tables: UTF-8 bytes (low 3 bytes) and length (top byte);
  // Unicode white space; numeric-edited classes.
  std::array<std::uint32_t, 256> utf8{};
  std::array<std::uint8_t, 256> ascii{};  // the ASCII character, or 0x80 for any other
  std::array<bool, 256> space{};
  std::array<std::uint8_t, 256> edit{};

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
      ascii[b] = c < 0x80 ? static_cast<std::uint8_t>(c) : 0x80;
      space[b] = qv_common::text::is_whitespace(c);
      std::uint8_t cls = kOther;
      if (c >= '0' && c <= '9')
        cls = static_cast<std::uint8_t>(c - '0');
      else if (c == 'C' || c == 'c')
        cls = kC;
      else if (c == 'R' || c == 'r')
        cls = kR;
      else if (c == 'D' || c == 'd')
        cls = kD;
      else if (c == 'B' || c == 'b')
        cls = kB;
      else if (c == '-')
        cls = kMinus;
      edit[b] = cls;
    }
  }

  bool note(const arrow::Status& st) {
    if (!st.ok() && failure.ok()) failure = st;
    return st.ok();
  }

  // Grows a buffer to `size` bytes, zeroing what is new.
  bool grow(std::shared_ptr<arrow::ResizableBuffer>& buffer, std::size_t size) {
    auto want = static_cast<std::int64_t>(size);
    if (!buffer) {
      auto made = arrow::AllocateResizableBuffer(want);
      if (!note(made.status())) return false;
      buffer = std::move(made).ValueUnsafe();
      std::memset(buffer->mutable_data(), 0, size);
      return true;
    }
    std::int64_t old = buffer->size();
    if (want <= old) return true;
    if (!note(buffer->Resize(want, false))) return false;
    std::memset(buffer->mutable_data() + old, 0, static_cast<std::size_t>(want - old));
    return true;
  }

  // Room for more rows. The first step covers a whole batch of a usual size;
  // after that the batch doubles, so a huge batch size is not reserved up front.
  bool reserve() {
    std::size_t step = reserved;
    if (step == 0) {
      std::size_t row_bytes = 1;
      for (const Column& c : cols)
        row_bytes += c.width() + std::min<std::size_t>(c.sink == Sink::Utf8 ? c.length : 0, 32);
      step = std::max<std::size_t>(1024, kFirstReserveBytes / row_bytes);
    }
    std::size_t rows = count + std::min(capacity - count, step);
    for (Column& c : cols) {
      std::size_t value_bytes = c.sink == Sink::Utf8 ? (rows + 1) * 4 : rows * c.width();
      if (!grow(c.validity, (rows + 7) / 8) || !grow(c.values, value_bytes)) return false;
      if (c.sink == Sink::Utf8 && !c.chars && !grow(c.chars, rows * std::min<std::size_t>(c.length, 32) + 64)) {
        return false;
      }
      c.bits = c.validity->mutable_data();
      c.vals = c.values->mutable_data();
    }
    reserved = rows;
    return true;
  }

  void text(Column& c, const std::uint8_t* f, std::size_t row) {
    auto* offsets = reinterpret_cast<std::int32_t*>(c.vals);
    offsets[row + 1] = static_cast<std::int32_t>(c.chars_used);
    if (is_blank(f, c.length)) {
      ++c.nulls;
      return;
    }
    std::size_t end = c.length;
    while (end > 0 && space[f[end - 1]]) --end;
    std::size_t need = c.chars_used + end * 3 + 4;  // 4: the last character is stored as a whole word
    if (need > static_cast<std::size_t>(INT32_MAX)) {
      note(arrow::Status::CapacityError("a text column of one batch exceeds 2 GiB; use a smaller batch size"));
      ++c.nulls;
      return;
    }
    if (need > static_cast<std::size_t>(c.chars->size()) && !grow(c.chars, std::max(need, c.chars_used * 2))) {
      ++c.nulls;
      return;
    }
    std::uint8_t* const begin = c.chars->mutable_data() + c.chars_used;
    std::uint8_t* out = begin;
    // Most text is ASCII: translate byte for byte, and start again with the
    // multi-byte table only when a character needs it.
    std::uint8_t wide = 0;
    for (std::size_t i = 0; i < end; ++i) {
      std::uint8_t a = ascii[f[i]];
      out[i] = a;
      wide |= a;
    }
    if (wide & 0x80) {
      for (std::size_t i = 0; i < end; ++i) {
        std::uint32_t e = utf8[f[i]];
        std::memcpy(out, &e, 4);  // little-endian: the UTF-8 bytes come first
        out += e >> 24;
      }
    } else {
      out += end;
    }
    c.chars_used += static_cast<std::size_t>(out - begin);
    offsets[row + 1] = static_cast<std::int32_t>(c.chars_used);
    c.valid(row);
  }

  static void number(Column& c, Num n, std::size_t row) {
    if (c.sink == Sink::Int64) {
      if (n.ok && n.value >= INT64_MIN && n.value <= INT64_MAX) {
        reinterpret_cast<std::int64_t*>(c.vals)[row] = static_cast<std::int64_t>(n.value);
        return c.valid(row);
      }
    } else if (n.ok && n.value < c.limit && n.value > -c.limit) {
      // Wider than the precision (an even-digit packed field, a binary field,
      // more digits printed than an edited picture has): null, never a corrupt
      // decimal. Decimal128 is the 128-bit two's complement, little-endian.
      // Two 8-byte stores: a 16-byte copy of the value would stall on store forwarding.
      auto u = static_cast<u128>(n.value);
      auto lo = static_cast<std::uint64_t>(u), hi = static_cast<std::uint64_t>(u >> 64);
      std::memcpy(c.vals + row * 16, &lo, 8);
      std::memcpy(c.vals + row * 16 + 8, &hi, 8);
      return c.valid(row);
    }
    ++c.nulls;
  }

  // Decodes `n` records of `lrecl` bytes column by column, a block of records
  // at a time: decoding record by record would write to every column's buffers
  // for each record, which misses the cache at each value once records have
  // thousands of columns.
  void push(const std::uint8_t* recs, std::size_t n, std::size_t lrecl) {
    while (n > 0) {
      if (count == reserved && !reserve()) return;
      const std::size_t rows = std::min({n, reserved - count, kBlockRows});
      for (Column& c : cols) decode_block(c, recs + c.offset, lrecl, rows);
      count += rows;
      recs += rows * lrecl;
      n -= rows;
    }
  }

  void decode_block(Column& c, const std::uint8_t* f, std::size_t lrecl, std::size_t rows) {
    auto each = [&](auto&& decode) {
      for (std::size_t row = count; row < count + rows; ++row, f += lrecl) decode(f, row);
    };
    switch (c.kind) {
      case ColKind::Alphanumeric: each([&](const std::uint8_t* v, std::size_t row) { text(c, v, row); }); break;
      case ColKind::Zoned:
        each([&](const std::uint8_t* v, std::size_t row) { number(c, zoned(v, c.length, c.flag1, c.flag2), row); });
        break;
      case ColKind::Packed:
        each([&](const std::uint8_t* v, std::size_t row) { number(c, packed(v, c.length), row); });
        break;
      case ColKind::Binary:
        each([&](const std::uint8_t* v, std::size_t row) { number(c, binary(v, c.length, c.flag1), row); });
        break;
      case ColKind::Edited:
        each([&](const std::uint8_t* v, std::size_t row) { number(c, edited(v, c.length, edit), row); });
        break;
      case ColKind::Float:
        each([&](const std::uint8_t* v, std::size_t row) {
          double value;
          if (floating(v, c.length, c.flag1, c.flag2, value)) {
            std::memcpy(c.vals + row * 8, &value, 8);
            c.valid(row);
          } else {
            ++c.nulls;
          }
        });
        break;
    }
  }

  Result<std::shared_ptr<arrow::RecordBatch>> finish() {
    const auto rows = static_cast<std::int64_t>(count);
    arrow::ArrayVector arrays;
    arrays.reserve(cols.size());
    if (failure.ok() && count > 0) {
      for (Column& c : cols) {
        std::shared_ptr<arrow::Buffer> validity;
        if (c.nulls > 0) validity = c.validity;
        std::vector<std::shared_ptr<arrow::Buffer>> buffers = {validity, c.values};
        if (c.sink == Sink::Utf8) buffers.push_back(c.chars);
        arrays.push_back(arrow::MakeArray(arrow::ArrayData::Make(c.type, rows, std::move(buffers), c.nulls)));
      }
    }
    for (Column& c : cols) {
      c.validity.reset();
      c.values.reset();
      c.chars.reset();
      c.bits = c.vals = nullptr;
      c.chars_used = 0;
      c.nulls = 0;
    }
    count = 0;
    reserved = 0;
    if (!failure.ok()) {
      auto message = failure.ToString();
      failure = arrow::Status::OK();
      return TransporterError::Arrow{std::move(message)};
    }
    if (arrays.empty() && !cols.empty()) {
      for (Column& c : cols) {
        auto empty = arrow::MakeEmptyArray(c.type);
        if (!empty.ok()) return TransporterError::Arrow{empty.status().ToString()};
        arrays.push_back(*empty);
      }
    }
    return arrow::RecordBatch::Make(schema, rows, std::move(arrays));
  }
};

RecordDecoder::RecordDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordDecoder::~RecordDecoder() = default;

const std::shared_ptr<arrow::Schema>& RecordDecoder::schema() const { return impl_->schema; }
std::size_t RecordDecoder::lrecl() const { return impl_->layout->lrecl; }
std::size_t RecordDecoder::capacity() const { return impl_->capacity; }
std::size_t RecordDecoder::pending() const { return impl_->count; }

void RecordDecoder::push(const std::uint8_t* records, std::size_t count) {
  impl_->push(records, count, impl_->layout->lrecl);
}

Result<std::shared_ptr<arrow::RecordBatch>> RecordDecoder::finish() { return impl_->finish(); }

Result<std::unique_ptr<RecordDecoder>> decoder_for(std::shared_ptr<const copybook::Layout> layout, CodePage page,
                                                   std::size_t batch_size) {
  QV_TRY(auto schema, schema_of(*layout));
  for (const auto& col : layout->cols) {
    if (col.offset > layout->lrecl || col.length > layout->lrecl - col.offset) {
      return copybook::err(fmt::format("column {} lies outside the {}-byte record", col.name, layout->lrecl));
    }
  }
  auto d = std::make_unique<RecordDecoder::Impl>();
  d->set_codepage(page);
  for (std::size_t i = 0; i < layout->cols.size(); ++i) {
    const auto& col = layout->cols[i];
    Column c;
    c.kind = col.kind;
    c.flag1 = col.flag1;
    c.flag2 = col.flag2;
    c.offset = col.offset;
    c.length = col.length;
    c.type = schema->field(static_cast<int>(i))->type();
    switch (c.type->id()) {
      case arrow::Type::STRING: c.sink = Sink::Utf8; break;
      case arrow::Type::INT64: c.sink = Sink::Int64; break;
      case arrow::Type::DECIMAL128:
        c.sink = Sink::Decimal;
        c.limit = kPow10[col.digits];
        break;
      default: break;
    }
    d->cols.push_back(std::move(c));
  }
  // The decoded values of a record, text counted at a byte a character.
  std::size_t row_bytes = 1 + d->cols.size() / 8;
  for (const Column& c : d->cols) row_bytes += c.width() + (c.sink == Sink::Utf8 ? c.length : 0);
  d->capacity = std::max<std::size_t>(1, std::min(batch_size, kMaxBatchBytes / row_bytes));
  d->layout = std::move(layout);
  d->schema = std::move(schema);
  return std::unique_ptr<RecordDecoder>(new RecordDecoder(std::move(d)));
}

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic
