#pragma once
#include <cstddef>
#include <memory>

#include <arrow/csv/options.h>
#include <arrow/type_fwd.h>

#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/format/streams.h"

// CSV records read with known column types, several blocks at a time (see
// parse_blocks): each block is parsed into fields and converted to columns.
namespace qv_zederud::ruzezivadev2::format::csv {

struct BlockReading {
  arrow::csv::ParseOptions parse;
  arrow::csv::ConvertOptions convert_text;         // text and binary columns
  arrow::csv::ConvertOptions convert_other;        // every other column
  bool empty_is_null = true;                       // else an unquoted empty field fails outside text columns
  std::shared_ptr<arrow::Schema> schema;           // the column types, by position
  bool skip_header = false;                        // the first record names the columns
  std::size_t batch_size = 8192;                   // most rows per batch (at least 1)
  std::size_t block_bytes = std::size_t{1} << 20;  // the blocks parsed in parallel, about
};

// A failure of a conversion ends the stream as one of the parser does.
std::unique_ptr<BatchIterator> read_blocks(std::shared_ptr<RecordBlocks> blocks, BlockReading reading);

}  // namespace qv_zederud::ruzezivadev2::format::csv
