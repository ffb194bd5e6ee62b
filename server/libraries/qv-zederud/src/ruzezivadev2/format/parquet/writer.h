#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/io/type_fwd.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"

namespace parquet::arrow {
class FileWriter;
}

// Parquet output.
namespace qv_zederud::ruzezivadev2::format::parquet {

// Writes record batches into one Parquet file with the library's default
// writer properties and the Arrow schema stored beside the Parquet one, so that
// types such as time zones and unsigned integers read back as they were.
//
// Batches are held (not copied) until they fill a row group of the default
// length, then written column by column, which encodes about twice as fast as
// appending each batch to a row group kept open in memory; a row group is cut
// short when the batches held reach kMaxHeldBytes. Every failure is Parquet.
class Writer {
 public:
  static constexpr std::int64_t kMaxHeldBytes = std::int64_t{128} << 20;

  static Result<std::unique_ptr<Writer>> open(const std::shared_ptr<arrow::Schema>& schema,
                                              std::shared_ptr<arrow::io::OutputStream> sink);
  ~Writer();

  Status write(const std::shared_ptr<arrow::RecordBatch>& batch);
  // Writes the rows still held and the footer.
  Status close();

 private:
  Writer(std::shared_ptr<arrow::Schema> schema, std::unique_ptr<::parquet::arrow::FileWriter> writer);
  // Writes the first `rows` rows held as one row group.
  Status write_row_group(std::int64_t rows);

  std::shared_ptr<arrow::Schema> schema_;
  std::unique_ptr<::parquet::arrow::FileWriter> writer_;
  std::int64_t row_group_length_;
  std::vector<std::shared_ptr<arrow::RecordBatch>> held_;
  std::int64_t held_rows_ = 0;
  std::int64_t held_bytes_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::parquet
