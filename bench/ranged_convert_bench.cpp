// Conversions of a source held in memory, cut into pieces decoded in
// parallel, for the scaling figure: bench/convert_scaling.py runs it under
// taskset with 1, 2, 4 and 8 processors.
//
//   ranged_convert_bench ndjson MIB [RUNS]   NDJSON source to Parquet
//   ranged_convert_bench parquet MIB [RUNS]  Parquet source (snappy, row groups
//                                            of 65,536 rows) to CSV
//
// Generates at least MIB MiB of source in memory first, then times
// ranged_convert RUNS times (default 3) and prints one JSON line: the format,
// the processors available, the source size, the rows and the best wall time.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include "ruzezivadev2/arrow_memory.h"
#include "ruzezivadev2/convert/convert.h"

namespace convert = qv_zederud::ruzezivadev2::convert;
namespace format = qv_zederud::ruzezivadev2::format;
using qv_zederud::Format;

namespace {

template <class T>
T checked(arrow::Result<T> result) {
  if (!result.ok()) result.status().Abort();
  return std::move(result).ValueUnsafe();
}

// One line of a sales log as NDJSON.
void append_ndjson(std::string& out, std::uint64_t i) {
  out += fmt::format(R"({{"id":{},"customer":"customer-{}","amount":{}.{:02},"quantity":{},)"
                     R"("sold_at":"2026-01-{:02}T{:02}:{:02}:00Z","paid":{}}})"
                     "\n",
                     i, i * 7919 % 100000, (i * 2654435761u) % 100000, i % 100, i % 1024, 1 + i % 28, i % 24, i % 60,
                     i % 4 == 0 ? "true" : "false");
}

std::shared_ptr<arrow::Buffer> ndjson_source(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 256);
  for (std::uint64_t i = 0; text.size() < bytes; ++i) append_ndjson(text, i);
  return arrow::Buffer::FromString(std::move(text));
}

std::shared_ptr<arrow::Buffer> parquet_source(std::size_t bytes) {
  // The NDJSON rows decoded once, written as Parquet the way other systems
  // commonly write it.
  auto json = ndjson_source(bytes * 2);
  auto decoded = convert::sequential_convert(Format::Ndjson, "", json, {}, Format::Parquet, {});
  if (!decoded.ok()) {
    std::fprintf(stderr, "%s\n", decoded.error().message().c_str());
    std::exit(1);
  }
  auto reader = checked(parquet::arrow::FileReader::Make(
      arrow::default_memory_pool(),
      parquet::ParquetFileReader::Open(std::make_shared<arrow::io::BufferReader>(decoded->bytes))));
  const auto table = checked(reader->ReadTable());
  auto sink = checked(arrow::io::BufferOutputStream::Create());
  auto properties = parquet::WriterProperties::Builder().compression(parquet::Compression::SNAPPY)->build();
  if (auto status = parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 65536, properties);
      !status.ok())
    status.Abort();
  return checked(sink->Finish());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "ndjson") != 0 && std::strcmp(argv[1], "parquet") != 0)) {
    std::fprintf(stderr, "usage: %s ndjson|parquet MIB [RUNS]\n", argv[0]);
    return 2;
  }
  qv_zederud::ruzezivadev2::arrow_memory::choose_allocator();  // as the program does
  const bool ndjson = std::strcmp(argv[1], "ndjson") == 0;
  const std::size_t bytes = std::stoull(argv[2]) << 20;
  const int runs = argc > 3 ? std::stoi(argv[3]) : 3;
  const auto source = ndjson ? ndjson_source(bytes) : parquet_source(bytes);
  const Format from = ndjson ? Format::Ndjson : Format::Parquet;
  const Format to = ndjson ? Format::Parquet : Format::Csv;

  double best = 1e300;
  std::uint64_t rows = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto converted = convert::ranged_convert(from, "bench", source, {}, to, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!converted.ok()) {
      std::fprintf(stderr, "%s\n", converted.error().message().c_str());
      return 1;
    }
    rows = converted->rows;
    best = std::min(best, seconds);
  }
  std::printf("%s\n", fmt::format(R"({{"format":"{}","parts":{},"source_bytes":{},"rows":{},"seconds":{:.3f}}})",
                                  argv[1], convert::available_parallelism(), source->size(), rows, best)
                          .c_str());
  return 0;
}
