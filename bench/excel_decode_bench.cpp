// Decoding throughput of one Excel worksheet: both passes, every batch taken.
// Usage: excel_decode_bench <workbook.xlsx> [runs=3] [batch_size=8192]
// Prints the rows and columns read, the best time and its rows per second,
// and the peak resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/excel/reader.h"

namespace excel = qv_zederud::ruzezivadev2::format::excel;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <workbook.xlsx> [runs=3] [batch_size=8192]\n", argv[0]);
    return 2;
  }
  std::string path = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::size_t batch_size = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 8192;

  double best = 0;
  std::int64_t rows = 0;
  int columns = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto stream = excel::decode(path, {1, true}, batch_size);
    if (!stream.ok()) {
      std::fprintf(stderr, "%s\n", stream.error().message().c_str());
      return 1;
    }
    columns = stream->schema->num_fields();
    rows = 0;
    for (;;) {
      auto batch = stream->batches->next();
      if (!batch.ok()) {
        std::fprintf(stderr, "%s\n", batch.error().message().c_str());
        return 1;
      }
      if (!*batch) break;
      rows += (*batch)->num_rows();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run == 0 || seconds < best) best = seconds;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("rows %lld columns %d best %.3f s %.0f rows/s peak %ld MiB\n", static_cast<long long>(rows), columns,
              best, static_cast<double>(rows) / best, usage.ru_maxrss / 1024);
  return 0;
}
