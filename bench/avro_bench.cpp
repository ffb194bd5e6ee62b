// Our Avro container writer and reader on generated records; driven by
// bench/avro_vs_fastavro.py, which sets fastavro beside it on the same data.
//
//   avro_bench write OUT MIB [UNIT_MIB]  writes at least MIB MiB of records: a unit
//                                        of about UNIT_MIB MiB (default 64) of
//                                        generated batches, written again and again
//   avro_bench read IN [BATCH_SIZE]      reads every record (batches of 8192)
//
// Each prints one JSON line: bytes of the file, rows, seconds of wall time. Only
// the writing or reading is timed, not the generation of the batches.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "ruzezivadev2/format/avro/reader.h"
#include "ruzezivadev2/format/avro/writer.h"

namespace avro = qv_zederud::ruzezivadev2::format::avro;
using Batch = std::shared_ptr<arrow::RecordBatch>;

namespace {

// Every generated batch has exactly this many rows, so the row count reported by write is a
// multiple of it.
constexpr std::int64_t kRows = 8192;

// Nine columns: only city, quantity and price are nullable, and make_batch gives nulls to just
// those three; the other fields are declared non-null and always get a value.
std::shared_ptr<arrow::Schema> bench_schema() {
  return arrow::schema({
      arrow::field("id", arrow::int64(), false),
      arrow::field("name", arrow::utf8(), false),
      arrow::field("city", arrow::utf8()),
      arrow::field("amount", arrow::float64(), false),
      arrow::field("quantity", arrow::int32()),
      arrow::field("active", arrow::boolean(), false),
      arrow::field("created", arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), false),
      arrow::field("day", arrow::date32(), false),
      arrow::field("price", arrow::decimal128(12, 2)),
  });
}

// Any Arrow failure aborts the process at once, since a benchmark has nothing to fall back on.
void check(const arrow::Status& status) {
  if (!status.ok()) status.Abort();
}

template <class Builder, class Value>
void append(Builder& builder, bool valid, Value value) {
  check(valid ? builder.Append(value) : builder.AppendNull());
}

// Every column of a row is sliced from one 64-bit draw, so the same seed and call order give the
// same batches; ids run from first_id to first_id + kRows - 1.
Batch make_batch(std::int64_t first_id, std::mt19937_64& rng) {
  static const char* const cities[] = {"Lisboa", "Tromsø", "Zürich", "Ōsaka", "Nairobi", "Quito", "Perth"};
  arrow::Int64Builder id;
  arrow::StringBuilder name, city;
  arrow::DoubleBuilder amount;
  arrow::Int32Builder quantity;
  arrow::BooleanBuilder active;
  arrow::TimestampBuilder created(arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), arrow::default_memory_pool());
  arrow::Date32Builder day;
  arrow::Decimal128Builder price(arrow::decimal128(12, 2));
  for (std::int64_t i = 0; i < kRows; ++i) {
    const std::uint64_t r = rng();
    append(id, true, first_id + i);
    append(name, true, fmt::format("customer-{:08x}-{}", r & 0xffffffff, r % 1000));
    // A row gets a null city when r % 10 == 0, about one row in ten; quantity is null about one in
    // seven, price about one in five.
    append(city, r % 10 != 0, cities[(r >> 8) % 7]);
    append(amount, true, static_cast<double>(r % 10000000) / 100.0);
    append(quantity, r % 7 != 0, static_cast<std::int32_t>((r >> 16) % 500));
    append(active, true, (r >> 20) % 2 == 0);
    // Microseconds since the epoch, starting at 1700000000000000 and spread over the next 10^14
    // microseconds.
    append(created, true, 1700000000000000 + static_cast<std::int64_t>((r >> 4) % 100000000000000));
    append(day, true, 19000 + static_cast<std::int32_t>((r >> 24) % 2000));
    // The integer is the unscaled value at scale 2, so 12345 stands for 123.45.
    append(price, r % 5 != 0, arrow::Decimal128(static_cast<std::int64_t>((r >> 12) % 100000000)));
  }
  // The slots must follow bench_schema's field order, or RecordBatch::Make pairs arrays with the
  // wrong fields.
  std::vector<std::shared_ptr<arrow::Array>> columns(9);
  check(id.Finish(&columns[0]));
  check(name.Finish(&columns[1]));
  check(city.Finish(&columns[2]));
  check(amount.Finish(&columns[3]));
  check(quantity.Finish(&columns[4]));
  check(active.Finish(&columns[5]));
  check(created.Finish(&columns[6]));
  check(day.Finish(&columns[7]));
  check(price.Finish(&columns[8]));
  return arrow::RecordBatch::Make(bench_schema(), kRows, columns);
}

// The unit's batches, over and over, until `target` bytes are written.
class Repeat final : public qv_zederud::ruzezivadev2::format::BatchIterator {
 public:
  // left_ counts next() calls still to hand out: 80 batches repeated twice give 160. unit_ is a
  // reference, so the vector must outlive the iterator, as it does in write.
  Repeat(const std::vector<Batch>& unit, std::size_t repeats) : unit_(unit), left_(repeats * unit.size()) {}
  qv_zederud::Result<Batch> next() override {
    // A null batch marks the end of the stream for the encoder.
    if (left_ == 0) return Batch{};
    --left_;
    const Batch& batch = unit_[at_];
    at_ = (at_ + 1) % unit_.size();
    // rows_ counts only what was handed out, so the printed rows are the rows given to the
    // encoder.
    rows_ += batch->num_rows();
    return batch;
  }
  std::int64_t rows() const { return rows_; }

 private:
  const std::vector<Batch>& unit_;
  std::size_t left_;
  std::size_t at_ = 0;
  std::int64_t rows_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int write(const std::string& path, std::size_t mib, std::size_t unit_mib) {
  auto schema = bench_schema();
  std::mt19937_64 rng(42);
  std::vector<Batch> unit;
  // One batch encodes to roughly 0.8 MiB.
  std::size_t unit_bytes = 0;
  {
    std::vector<Batch> probe{make_batch(0, rng)};
    // The size of one batch's in-memory encoding stands in for every batch of the unit.
    unit_bytes = avro::encode_buffer(schema, probe).value().size();
    unit.push_back(probe[0]);
  }
  const std::size_t per_batch = unit_bytes;
  // The unit grows until its estimated encoded size reaches unit_mib MiB: with about 0.8 MiB a
  // batch and 64 MiB, about 80 batches. Ids continue across the unit, so they repeat only between
  // repeats.
  while (unit.size() * per_batch < unit_mib << 20) {
    unit.push_back(make_batch(static_cast<std::int64_t>(unit.size()) * kRows, rng));
  }
  // Rounds up, so at least mib MiB is written: mib 100 with a 64 MiB unit gives 2 repeats, about
  // 128 MiB; mib 0 gives no batches.
  const std::size_t repeats = ((mib << 20) + unit.size() * per_batch - 1) / (unit.size() * per_batch);
  Repeat batches(unit, repeats);
  // The clock starts only after every batch is generated.
  const auto start = std::chrono::steady_clock::now();
  auto written = avro::encode_file(schema, batches, path);
  const double seconds = seconds_since(start);
  if (!written.ok()) {
    fmt::print(stderr, "{}\n", written.error().message());
    return 1;
  }
  fmt::print("{{\"bytes\": {}, \"rows\": {}, \"seconds\": {:.4f}}}\n", std::filesystem::file_size(path), batches.rows(),
             seconds);
  return 0;
}

int read(const std::string& path, std::size_t batch_size) {
  const auto start = std::chrono::steady_clock::now();
  auto stream = avro::decode_file(path, batch_size);
  if (!stream.ok()) {
    fmt::print(stderr, "{}\n", stream.error().message());
    return 1;
  }
  std::int64_t rows = 0;
  for (;;) {
    auto batch = stream->batches->next();
    if (!batch.ok()) {
      fmt::print(stderr, "{}\n", batch.error().message());
      return 1;
    }
    // A null batch ends the stream.
    if (!*batch) break;
    rows += (*batch)->num_rows();
  }
  const double seconds = seconds_since(start);
  fmt::print("{{\"bytes\": {}, \"rows\": {}, \"seconds\": {:.4f}}}\n", std::filesystem::file_size(path), rows, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With fewer than three arguments command stays empty, so every branch but the usage message is
  // skipped.
  const std::string command = argc > 2 ? argv[1] : "";
  if (command == "write" && argc >= 4) {
    return write(argv[2], std::strtoull(argv[3], nullptr, 10), argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 64);
  }
  if (command == "read") return read(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 8192);
  fmt::print(stderr, "usage: avro_bench write OUT MIB [UNIT_MIB] | avro_bench read IN [BATCH_SIZE]\n");
  return 2;
}
