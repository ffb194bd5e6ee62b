#pragma once
#include <memory>

#include <arrow/type_fwd.h>

#include "ruzezivadev2/format/block_batches.h"
#include "ruzezivadev2/format/format.h"

// Blocks of newline-delimited JSON parsed straight into the columns of a
// known schema, in one pass over the bytes: each line is held to the rules of
// LineCheck and read as Arrow's JSON reader reads it with that schema and
// unknown fields ignored (a missing field is null; a value of another kind,
// a field given twice and a number its column cannot hold fail with Arrow's
// words), except that a line holds one object only, which must end on it.
namespace qv_zederud::ruzezivadev2::format::ndjson {

struct Shape;

class RecordParser {
 public:
  // Columns may be null, boolean, int64, double, utf8, and lists and structs
  // of these: what infer_schema gives. Any other type fails.
  static arrow::Result<std::shared_ptr<const RecordParser>> make(std::shared_ptr<arrow::Schema> schema);
  explicit RecordParser(std::shared_ptr<arrow::Schema> schema, std::unique_ptr<const Shape> shape);
  ~RecordParser();

  // The records of `block` (one batch, none for a block without records)
  // and its line feeds. The block holds whole lines and lies in an input
  // beginning at `start` as `at` says, which the messages of its failures name.
  arrow::Result<ParsedBlock> parse(const arrow::Buffer& block, const SourceStart& start, const BlockStart& at) const;

 private:
  std::shared_ptr<arrow::Schema> schema_;
  std::unique_ptr<const Shape> shape_;
};

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
