#pragma once
#include <cstddef>
#include <memory>

#include <arrow/csv/options.h>
#include <arrow/type_fwd.h>

#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/format/streams.h"

// CSV records read with known column types, several blocks at a time: one
// thread cuts the input into blocks of whole records, Arrow's CPU pool parses
// each block into fields and converts them to columns, and the batches come
// out in the order of the input.
namespace qv_zederud::ruzezivadev2::format::csv {

struct BlockReading {
  arrow::csv::ParseOptions parse;
  arrow::csv::ConvertOptions convert;
  std::shared_ptr<arrow::Schema> schema;  // the column types, by position
  bool skip_header = false;               // the first record names the columns
  std::size_t batch_size = 8192;          // most rows per batch (at least 1)
};

// Blocks of about 1 MiB are read ahead, at most two per thread of the pool,
// while the batches before them are consumed. A failure (of the input, the
// parser or a conversion) is returned after every batch before it, and again
// by every later call; dropping the stream early stops the reading.
std::unique_ptr<BatchIterator> read_blocks(std::shared_ptr<RecordBlocks> blocks, BlockReading reading);

}  // namespace qv_zederud::ruzezivadev2::format::csv
