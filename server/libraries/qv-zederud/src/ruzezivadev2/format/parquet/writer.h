#pragma once
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include <arrow/io/type_fwd.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"

namespace parquet {
class FileMetaData;
class WriterProperties;
}  // namespace parquet

// Parquet output.
namespace qv_zederud::ruzezivadev2::format::parquet {

// How many of a column's first non-null values the writer looks at to find
// whether they are all distinct.
inline constexpr std::int64_t kDistinctSample = std::int64_t{32} << 10;

// How many row groups the writer encodes at once: a row group starts encoding
// once fewer than `row_groups` are encoding (or waiting to be appended) and
// their batches and its own hold at most `bytes`; the first one always starts.
// Each holds its batches while it encodes, and its encoded bytes until it is
// appended.
struct InFlight {
  std::size_t row_groups = 4;
  std::int64_t bytes = std::int64_t{384} << 20;
};

// How a row group is encoded by several jobs at once: its
// top-level fields are split into consecutive parts of about equal bytes, each
// encoded on its own, and the parts' pages and column chunks are stitched into
// the one row group as they are appended. A nested field stays in one part.
struct ColumnSplit {
  std::size_t min_fields = 2;  // a table of fewer fields encodes each row group whole
  std::size_t max_parts = 0;   // 0: one per processor of Arrow's CPU pool
  // A part holds at least these bytes of batches: a small row group gains
  // nothing from parts, each of which takes the memory of an encoder.
  std::int64_t min_part_bytes = std::int64_t{4} << 20;

  // Every row group encoded whole.
  static constexpr ColumnSplit whole() { return {.min_fields = std::numeric_limits<std::size_t>::max()}; }
};

// Writes record batches into one Parquet file with the library's default
// writer properties and the Arrow schema stored beside the Parquet one, so that
// types such as time zones and unsigned integers read back as they were.
// One exception to the defaults: a column of numbers, times or text whose
// first kDistinctSample non-null values in the first batch are all distinct is
// encoded without a dictionary, in every row group (see properties_for in
// writer.cpp).
//
// Batches are held (not copied) until they fill a row group of the default
// length; a row group is cut short when the batches held reach kMaxHeldBytes.
// Each row group is encoded on Arrow's CPU pool as a whole Parquet file in
// memory (or as several, one per part of its columns: see ColumnSplit)
// and appended to the sink, in order, by the job that finds it next in
// turn (its pages copied, its footer offsets moved to where the pages land),
// never by the caller; one footer closes the file. How many row groups encode at
// once is bounded by their count and by the bytes of their batches (see
// InFlight), so that memory stays bounded however wide the rows are. The
// buffer of a row group's file serves a later row group once appended, unless
// the sink keeps the pages: a sink's Write of a buffer gets them as a slice of
// it, which a sink in memory may keep instead of copying.
// Every failure is Parquet, reported in row group order, and ends the file:
// what is written after it fails too.
class Writer {
 public:
  static constexpr std::int64_t kMaxHeldBytes = std::int64_t{128} << 20;

  // `row_group_length` 0 takes the library's default length.
  static Result<std::unique_ptr<Writer>> open(const std::shared_ptr<arrow::Schema>& schema,
                                              std::shared_ptr<arrow::io::OutputStream> sink,
                                              std::int64_t row_group_length = 0, InFlight bounds = {},
                                              ColumnSplit split = {});
  // Waits for the row groups still encoding; their output is dropped.
  ~Writer();

  Status write(const std::shared_ptr<arrow::RecordBatch>& batch);
  // Writes the rows still held and the footer.
  Status close();

 private:
  struct Appending;
  struct Encoding;

  Writer(std::shared_ptr<arrow::Schema> schema, std::unique_ptr<Appending> appending, std::int64_t row_group_length,
         InFlight bounds, ColumnSplit split);
  // Starts encoding the first `rows` rows held as one row group.
  Status start_row_group(std::int64_t rows);
  // Waits for the oldest row group encoding to be appended to the sink.
  Status finish_oldest();

  std::shared_ptr<arrow::Schema> schema_;
  // Of every row group, chosen from the first batch with rows.
  std::shared_ptr<::parquet::WriterProperties> properties_;
  std::unique_ptr<Appending> appending_;
  std::int64_t row_group_length_;
  InFlight bounds_;
  ColumnSplit split_;
  std::vector<std::shared_ptr<arrow::RecordBatch>> held_;
  std::int64_t held_rows_ = 0;
  std::int64_t held_bytes_ = 0;
  std::deque<std::unique_ptr<Encoding>> encodings_;  // oldest first
  std::int64_t encoding_bytes_ = 0;                  // of the batches they started with
  std::uint64_t started_ = 0;                        // row groups
  // A row group failed to encode or to reach the sink: the file cannot be finished.
  bool unfinished_ = false;
};

}  // namespace qv_zederud::ruzezivadev2::format::parquet
