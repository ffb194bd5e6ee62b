// The format writers on generated batches; driven by bench/writer_vs_pyarrow.py,
// which sets pyarrow's writers beside them on the same data.
//
//   writer_bench generate DATA MIB   writes at least MIB MiB (in memory) of
//                                    generated batches of 8192 rows as an Arrow
//                                    IPC file
//   writer_bench write DATA DIR [FORMAT...]
//                                    loads DATA into memory, then writes it to
//                                    DIR/out.<ext> in each target format given
//                                    (all four by default; each file removed
//                                    after it is measured)
//
// `write` prints one JSON line per format: bytes in memory, bytes written,
// seconds of wall time. Only the writing is timed.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/byte_size.h>

#include "ruzezivadev2/format/dispatch/encode.h"

namespace format = qv_zederud::ruzezivadev2::format;
using qv_zederud::Format;
using Batch = std::shared_ptr<arrow::RecordBatch>;

namespace {

// Every generated batch has exactly this many rows.
constexpr std::int64_t kRows = 8192;

// Returns the value or aborts the process with the error's status; callers never see a failure.
template <class T>
T checked(arrow::Result<T> result) {
  if (!result.ok()) result.status().Abort();
  return std::move(result).ValueUnsafe();
}

void check(const arrow::Status& status) {
  if (!status.ok()) status.Abort();
}

// `id`, `ratio`, `created` and `day` are non-nullable. `make_batch` never appends nulls to them
// and must finish its builders in this field order.
std::shared_ptr<arrow::Schema> schema() {
  return arrow::schema({
      arrow::field("id", arrow::int64(), false),
      arrow::field("customer", arrow::utf8()),
      arrow::field("amount", arrow::float64()),
      arrow::field("ratio", arrow::float64(), false),
      arrow::field("quantity", arrow::int32()),
      arrow::field("paid", arrow::boolean()),
      arrow::field("created", arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), false),
      arrow::field("day", arrow::date32(), false),
      arrow::field("price", arrow::decimal128(12, 2)),
  });
}

// Typical order rows: a few nulls, texts of 5 to 40 bytes (one in a hundred
// with a comma or a quote), amounts with cents and ratios of full precision.
Batch make_batch(std::int64_t first_id, std::mt19937_64& rng) {
  // Twelve entries, matching `word(0, 11)`; several are non-ASCII so the text columns hold
  // multibyte UTF-8.
  static const char* const kWords[] = {"North", "Trading", "Zürich", "Ltd", "Ōsaka", "Supply",
                                       "Café",  "Group",   "Bakery", "and", "Sons",  "Works"};
  std::uniform_int_distribution<int> word(0, 11), words(1, 5), percent(0, 99);
  std::uniform_real_distribution<double> unit(0, 1);
  arrow::Int64Builder id;
  arrow::StringBuilder customer;
  arrow::DoubleBuilder amount, ratio;
  arrow::Int32Builder quantity;
  arrow::BooleanBuilder paid;
  arrow::TimestampBuilder created(arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), arrow::default_memory_pool());
  arrow::Date32Builder day;
  arrow::Decimal128Builder price(arrow::decimal128(12, 2));
  for (std::int64_t i = 0; i < kRows; ++i) {
    check(id.Append(first_id + i));
    std::string name;
    // Each word is followed by a space, so every name ends with one.
    for (int w = words(rng); w > 0; --w) name += std::string(kWords[word(rng)]) + " ";
    // About one name in a hundred gains a quote and a comma, which the CSV writer has to quote and
    // escape.
    if (percent(rng) == 0) name += "\"quoted\", too";
    // Every null decision draws its own `percent`, so nulls in different columns are independent.
    check(percent(rng) < 3 ? customer.AppendNull() : customer.Append(name));
    // Cents from rounding: unit 0.123456789 gives round(1234567.89) / 100 = 12345.68.
    check(percent(rng) < 5 ? amount.AppendNull() : amount.Append(std::round(unit(rng) * 1e7) / 100));
    check(ratio.Append(unit(rng)));
    check(percent(rng) < 10 ? quantity.AppendNull() : quantity.Append(static_cast<std::int32_t>(rng() % 1000)));
    check(percent(rng) < 5 ? paid.AppendNull() : paid.Append(rng() % 2 == 0));
    // The offset is taken modulo 946,080,000,000,000 µs, which is 10,950 days.
    const std::int64_t micros = 946684800000000LL + static_cast<std::int64_t>(rng() % 946080000000000ULL);
    check(created.Append(micros));
    // Both values are positive, so integer division counts whole days of 86,400,000,000 µs, and
    // `day` is always the day of `created`.
    check(day.Append(static_cast<std::int32_t>(micros / 86400000000LL)));
    // The unscaled value is below 10^10 and has scale 2, so prices reach 99,999,999.99 and fit
    // precision 12; 1234567 means 12345.67.
    check(percent(rng) < 5 ? price.AppendNull()
                           : price.Append(arrow::Decimal128(static_cast<std::int64_t>(rng() % 10000000000ULL))));
  }
  std::vector<std::shared_ptr<arrow::Array>> columns;
  // This order must match the fields of `schema()`.
  for (arrow::ArrayBuilder* b : std::initializer_list<arrow::ArrayBuilder*>{&id, &customer, &amount, &ratio, &quantity,
                                                                            &paid, &created, &day, &price}) {
    columns.push_back(checked(b->Finish()));
  }
  return arrow::RecordBatch::Make(schema(), kRows, columns);
}

// The fixed seed 7 makes the data repeat run to run. The loop stops after the batch that reaches
// `mib` MiB of referenced buffers, so the file overshoots by up to one batch. A size of 0 writes a
// file with the schema and no batches.
int generate(const std::string& path, std::int64_t mib) {
  auto writer = checked(arrow::ipc::MakeFileWriter(checked(arrow::io::FileOutputStream::Open(path)), schema()));
  std::mt19937_64 rng(7);
  std::int64_t bytes = 0;
  for (std::int64_t id = 0; bytes < (mib << 20); id += kRows) {
    const Batch batch = make_batch(id, rng);
    bytes += checked(arrow::util::ReferencedBufferSize(*batch));
    check(writer->WriteRecordBatch(*batch));
  }
  check(writer->Close());
  return 0;
}

// Hands out the loaded batches in order and never fails. A null Batch marks the end.
class Listed final : public format::BatchIterator {
 public:
  explicit Listed(const std::vector<Batch>& batches) : batches_(batches) {}
  qv_zederud::Result<Batch> next() override { return next_ < batches_.size() ? batches_[next_++] : Batch{}; }

 private:
  // Borrowed: the vector in `write` must outlive every Listed built from it.
  const std::vector<Batch>& batches_;
  std::size_t next_ = 0;
};

int write(const std::string& data, const std::string& dir, std::vector<Format> targets) {
  // Every batch is read and sized before any timing, so only encoding is measured.
  auto reader = checked(arrow::ipc::RecordBatchFileReader::Open(checked(arrow::io::ReadableFile::Open(data))));
  std::vector<Batch> batches;
  std::int64_t bytes = 0;
  for (int i = 0; i < reader->num_record_batches(); ++i) {
    batches.push_back(checked(reader->ReadRecordBatch(i)));
    bytes += checked(arrow::util::ReferencedBufferSize(*batches.back()));
  }
  if (targets.empty()) targets = {Format::Csv, Format::Ndjson, Format::Parquet, Format::Avro};
  for (Format target : targets) {
    const std::string path = dir + "/out." + std::string(qv_zederud::file_extension(target));
    // A fresh iterator for each target, because `next_` only moves forward.
    Listed listed(batches);
    const auto start = std::chrono::steady_clock::now();
    const auto written = format::dispatch::encode_file(target, reader->schema(), listed, path, {});
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (!written.ok()) {
      fmt::print(stderr, "{}: {}\n", qv_zederud::request_name(target), written.error().message());
      return 1;
    }
    fmt::print("{{\"format\": \"{}\", \"bytes_in\": {}, \"bytes_out\": {}, \"seconds\": {:.3f}}}\n",
               qv_zederud::request_name(target), bytes, std::filesystem::file_size(path), seconds.count());
    // The flush lets a script reading the pipe see each format's line as soon as it is measured.
    std::fflush(stdout);
    // Each output is removed before the next format is written, so at most one output file exists
    // at a time.
    std::filesystem::remove(path);
  }
  return 0;
}

}  // namespace

// `generate` needs exactly three arguments. std::stoll throws on a non-numeric size, which ends
// the program.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "generate") return generate(args[1], std::stoll(args[2]));
  if (args.size() >= 3 && args[0] == "write") {
    std::vector<Format> targets;
    for (std::size_t i = 3; i < args.size(); ++i) {
      auto target = qv_zederud::format_from_request_name(args[i]);
      if (!target) {
        fmt::print(stderr, "unknown format {}\n", args[i]);
        return 2;
      }
      targets.push_back(*target);
    }
    return write(args[1], args[2], std::move(targets));
  }
  fmt::print(stderr, "usage: writer_bench generate DATA MIB | writer_bench write DATA DIR [FORMAT...]\n");
  return 2;
}
