#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/type_fwd.h>

#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/format/streams.h"

// Records parsed several blocks at a time: one thread cuts the input into
// blocks of whole records, Arrow's CPU pool parses each block into batches,
// and the batches come out in the order of the input.
namespace qv_zederud::ruzezivadev2::format {

using Batches = std::vector<std::shared_ptr<arrow::RecordBatch>>;

// Where a block begins in the input: its number from 0, the bytes before it
// and (when lines are counted) the line feeds before it.
struct BlockStart {
  std::uint64_t index = 0;
  std::uint64_t byte = 0;
  std::uint64_t lines = 0;
};

// The records of a block, and the line feeds in it when lines are counted.
struct ParsedBlock {
  Batches batches;
  std::uint64_t line_feeds = 0;
  // Fields the parser left out, each once, with the line feeds in the block
  // before the line where it first appears.
  std::vector<std::pair<std::string, std::uint64_t>> left_out = {};
};

// Parses one block of whole records. Runs on the pool, several at once.
using BlockParser =
    std::function<arrow::Result<ParsedBlock>(const std::shared_ptr<arrow::Buffer>& block, const BlockStart& start)>;
// The failure to report when reading the block that would begin at `start`
// failed; by default the failure itself.
using ReadFailure = std::function<arrow::Status(const arrow::Status& failure, const BlockStart& start)>;

struct BlockParsing {
  BlockParser parse;
  std::string name;               // of a block, in the failure of a parser that throws
  std::size_t batch_size = 8192;  // most rows per batch (at least 1)
  // The parser counts the line feeds of its block, which the consumer adds
  // up in order, so a parse is given 0 for those before it: a block whose
  // parse fails is parsed again on the consumer's thread with the count, for
  // its failure to name the line.
  bool count_lines = false;
  ReadFailure read_failure = {};
  std::size_t block_bytes = std::size_t{1} << 20;  // the size of a block, about
  // Called in order with the fields the parser left out and the line feeds
  // of the input before the line where each first appears (lines counted).
  std::function<void(const std::string& field, std::uint64_t line_feeds)> left_out = {};
};

// Blocks of about `block_bytes` are read ahead, at most two per thread of the pool,
// while the batches before them are consumed. A failure (of the input or a
// parser) is returned after every batch before it, and again by every later
// call; dropping the stream early stops the reading and waits for the
// blocks already being parsed (the others are not parsed).
std::unique_ptr<BatchIterator> parse_blocks(std::shared_ptr<RecordBlocks> blocks, BlockParsing parsing);

}  // namespace qv_zederud::ruzezivadev2::format
