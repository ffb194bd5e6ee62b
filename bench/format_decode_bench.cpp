// Decoding throughput of the CSV, newline-delimited JSON and Parquet readers.
//
// Usage:
//   format_decode_bench generate DIR [MiB=1024]
//     writes DIR/data.csv of about MiB mebibytes (integers, floats, text,
//     timestamps) and the same rows as DIR/data.ndjson and DIR/data.parquet
//   format_decode_bench decode FORMAT PATH [batch_size=8192]
//     decodes the file and prints "seconds rows peak_rss_kib"
// bench/format_decode_vs_pyarrow.py runs both next to pyarrow.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <fmt/format.h>
#include <parquet/arrow/writer.h>

#include "ruzezivadev2/format/dispatch/decode.h"

namespace rz = qv_zederud::ruzezivadev2;

namespace {

// Each call applies one xorshift step to `s` and returns the new state. The seed is fixed, so
// every run of `generate` with the same MiB produces the same rows. A nonzero state never becomes
// zero under these shifts.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Sixteen entries, because `generate` indexes them with `r % 16` and `(r >> 4) % 16`.
const char* const kWords[] = {"alpha", "bravo",   "charlie", "delta", "echo", "foxtrot",  "golf",  "hotel",
                              "india", "juliett", "kilo",    "lima",  "mike", "november", "oscar", "papa"};
// Eight entries, indexed by `(r >> 8) % 8`. Several names are non-ASCII, so every format carries
// multibyte UTF-8 text.
const char* const kCities[] = {"Paris", "Zürich", "São Paulo", "Oslo", "Lagos", "Kyoto", "Lima", "Perth"};

// One row's values and the columns they go to.
struct Columns {
  arrow::Int64Builder id, qty;
  arrow::DoubleBuilder price;
  arrow::StringBuilder name, city;
  // Seconds with no time zone. This must match the `created` field of the schema built in
  // `generate`, or `finish` pairs arrays with the wrong types.
  arrow::TimestampBuilder created{arrow::timestamp(arrow::TimeUnit::SECOND), arrow::default_memory_pool()};
  // Milliseconds tagged "UTC", matching the `updated` field of the schema.
  arrow::TimestampBuilder updated{arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), arrow::default_memory_pool()};

  // The array order must follow the schema's field order: id, qty, price, name, city, created,
  // updated. Every builder holds the same number of rows, because `generate` appends to all seven
  // once per row.
  std::shared_ptr<arrow::Table> finish(const std::shared_ptr<arrow::Schema>& schema) {
    std::vector<std::shared_ptr<arrow::Array>> arrays(7);
    (void)id.Finish(&arrays[0]);
    (void)qty.Finish(&arrays[1]);
    (void)price.Finish(&arrays[2]);
    (void)name.Finish(&arrays[3]);
    (void)city.Finish(&arrays[4]);
    (void)created.Finish(&arrays[5]);
    (void)updated.Finish(&arrays[6]);
    return arrow::Table::Make(schema, arrays);
  }
};

// Formats seconds since the epoch as UTC "YYYY-MM-DDTHH:MM:SS" with no zone suffix. For example,
// 1600000000 gives "2020-09-13T12:26:40".
std::string civil(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Writes the same rows to all three files in blocks of at most 1,000,000 rows. Each block is built
// as text for CSV and NDJSON and as Arrow columns for Parquet. Only the CSV byte count decides
// when to stop. Returns 1 if a Parquet write or close fails.
int generate(const std::string& dir, std::size_t mib) {
  const auto schema = arrow::schema({
      arrow::field("id", arrow::int64()),
      arrow::field("qty", arrow::int64()),
      arrow::field("price", arrow::float64()),
      arrow::field("name", arrow::utf8()),
      arrow::field("city", arrow::utf8()),
      arrow::field("created", arrow::timestamp(arrow::TimeUnit::SECOND)),
      arrow::field("updated", arrow::timestamp(arrow::TimeUnit::MILLI, "UTC")),
  });
  std::ofstream csv(dir + "/data.csv", std::ios::binary), ndjson(dir + "/data.ndjson", std::ios::binary);
  auto sink = arrow::io::FileOutputStream::Open(dir + "/data.parquet").ValueOrDie();
  auto writer = parquet::arrow::FileWriter::Open(*schema, arrow::default_memory_pool(), sink).ValueOrDie();

  csv << "id,qty,price,name,city,created,updated\n";
  // For example, the default 1024 MiB gives a target of 1,073,741,824 CSV bytes, header excluded.
  const std::uint64_t target = std::uint64_t{mib} << 20;
  std::uint64_t written = 0;
  std::int64_t row = 0;
  Rng rng;
  std::string csv_block, json_block;
  while (written < target) {
    Columns columns;
    csv_block.clear();
    json_block.clear();
    // The size check runs before each row, so the last row can carry the CSV slightly past the
    // target. `row` keeps counting across blocks, so ids stay consecutive and unique over the
    // whole file.
    for (int i = 0; i < 1'000'000 && written + csv_block.size() < target; ++i, ++row) {
      const std::uint64_t r = rng.next();
      const std::int64_t qty = static_cast<std::int64_t>(r % 1000);
      // The top 24 bits divided by 100 give prices from 0 up to 167772.15. The texts show two
      // decimals while Parquet keeps the full double.
      const double price = static_cast<double>(r >> 40) / 100.0;
      const std::string name = fmt::format("{} {} {}", kWords[r % 16], kWords[(r >> 4) % 16], r % 100000);
      const char* city = kCities[(r >> 8) % 8];
      // Rows are seven seconds apart; row 3 gets 1,600,000,021.
      const std::int64_t created = 1'600'000'000 + row * 7;
      // Adds less than one day, in milliseconds, so `updated` is never earlier than `created`.
      const std::int64_t updated_ms = created * 1000 + static_cast<std::int64_t>(r % 86'400'000);
      const std::string created_text = civil(created);
      // For example, updated_ms 1600000000123 becomes "2020-09-13T12:26:40.123Z".
      const std::string updated_text = fmt::format("{}.{:03}Z", civil(updated_ms / 1000), updated_ms % 1000);
      fmt::format_to(std::back_inserter(csv_block), "{},{},{:.2f},{},{},{},{}\n", row, qty, price, name, city,
                     created_text, updated_text);
      // Name and city go into quotes unescaped; none of the words or cities contains a quote or a
      // backslash.
      fmt::format_to(std::back_inserter(json_block),
                     "{{\"id\":{},\"qty\":{},\"price\":{:.2f},\"name\":\"{}\",\"city\":\"{}\",\"created\":\"{}\","
                     "\"updated\":\"{}\"}}\n",
                     row, qty, price, name, city, created_text, updated_text);
      (void)columns.id.Append(row);
      (void)columns.qty.Append(qty);
      (void)columns.price.Append(price);
      (void)columns.name.Append(name);
      (void)columns.city.Append(city);
      (void)columns.created.Append(created);
      (void)columns.updated.Append(updated_ms);
    }
    csv << csv_block;
    ndjson << json_block;
    written += csv_block.size();
    // The chunk size equals the block's row cap, so each block becomes a single row group.
    if (!writer->WriteTable(*columns.finish(schema), 1'000'000).ok()) return 1;
  }
  // The writer closes first so the Parquet footer reaches the stream before the file is closed.
  if (!writer->Close().ok() || !sink->Close().ok()) return 1;
  std::printf("%lld rows\n", static_cast<long long>(row));
  return 0;
}

// The peak resident memory of this program (VmHWM, which exec resets, unlike
// getrusage's figure).
long peak_rss_kib() {
  // Linux only. The value after "VmHWM:" is in kB; strtol skips the spaces and stops at the unit.
  // Returns 0 if the line is absent.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Returns 2 for an unknown format name and 1 if opening or any batch fails. The timing includes
// opening the file as well as decoding.
int decode(const std::string& format_name, const std::string& path, std::size_t batch_size) {
  auto format = qv_zederud::format_from_request_name(format_name);
  if (!format) {
    std::fprintf(stderr, "unknown format %s\n", format_name.c_str());
    return 2;
  }
  rz::format::DecodeOptions options;
  options.batch_size = batch_size;
  const auto start = std::chrono::steady_clock::now();
  auto stream = rz::format::dispatch::decode_file(*format, "bench", path, options);
  if (!stream.ok()) {
    std::fprintf(stderr, "%s\n", stream.error().message().c_str());
    return 1;
  }
  std::int64_t rows = 0;
  for (;;) {
    auto batch = stream->batches->next();
    if (!batch.ok()) {
      std::fprintf(stderr, "%s\n", batch.error().message().c_str());
      return 1;
    }
    // A null batch marks the end of the stream.
    if (!*batch) break;
    rows += (*batch)->num_rows();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %lld %ld\n", seconds, static_cast<long long>(rows), peak_rss_kib());
  return 0;
}

}  // namespace

// strtoull turns a non-numeric size into 0. With `generate` that writes only the CSV header and an
// empty Parquet file.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc > 2) return generate(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024);
  if (mode == "decode" && argc > 3) {
    return decode(argv[2], argv[3], argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 8192);
  }
  std::fprintf(stderr, "usage: format_decode_bench generate DIR [MiB] | decode FORMAT PATH [batch_size]\n");
  return 2;
}
