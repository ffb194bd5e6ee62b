#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <arrow/io/type_fwd.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"

namespace parquet {
class FileMetaData;
}

// Parquet output.
namespace qv_zederud::ruzezivadev2::format::parquet {

// Writes record batches into one Parquet file with the library's default
// writer properties and the Arrow schema stored beside the Parquet one, so that
// types such as time zones and unsigned integers read back as they were.
//
// Batches are held (not copied) until they fill a row group of the default
// length; a row group is cut short when the batches held reach kMaxHeldBytes.
// Each row group is encoded on Arrow's CPU pool as a whole Parquet file in
// memory, so up to kRowGroupsInFlight row groups encode at once; the finished
// ones are appended to the sink in order (their pages copied, their footer
// offsets moved to where the pages land) and one footer closes the file. Every
// failure is Parquet, reported in row group order, and ends the file: what is
// written after it fails too.
class Writer {
 public:
  static constexpr std::int64_t kMaxHeldBytes = std::int64_t{128} << 20;
  static constexpr std::size_t kRowGroupsInFlight = 3;

  // `row_group_length` 0 takes the library's default length.
  static Result<std::unique_ptr<Writer>> open(const std::shared_ptr<arrow::Schema>& schema,
                                              std::shared_ptr<arrow::io::OutputStream> sink,
                                              std::int64_t row_group_length = 0);
  // Waits for the row groups still encoding; their output is dropped.
  ~Writer();

  Status write(const std::shared_ptr<arrow::RecordBatch>& batch);
  // Writes the rows still held and the footer.
  Status close();

 private:
  struct Encoding;

  Writer(std::shared_ptr<arrow::Schema> schema, std::shared_ptr<arrow::io::OutputStream> sink,
         std::shared_ptr<::parquet::FileMetaData> footer, std::int64_t position, std::int64_t row_group_length);
  // Starts encoding the first `rows` rows held as one row group.
  Status start_row_group(std::int64_t rows);
  // Waits for the oldest row group encoding and appends it to the sink.
  Status append_oldest();

  std::shared_ptr<arrow::Schema> schema_;
  std::shared_ptr<arrow::io::OutputStream> sink_;
  // The footer so far: the file's schema and metadata, and the row groups appended.
  std::shared_ptr<::parquet::FileMetaData> footer_;
  std::int64_t position_;  // of the sink
  std::int64_t row_group_length_;
  std::vector<std::shared_ptr<arrow::RecordBatch>> held_;
  std::int64_t held_rows_ = 0;
  std::int64_t held_bytes_ = 0;
  std::deque<std::unique_ptr<Encoding>> in_flight_;
  // A row group failed to encode or to reach the sink: the file cannot be finished.
  bool unfinished_ = false;
};

}  // namespace qv_zederud::ruzezivadev2::format::parquet
