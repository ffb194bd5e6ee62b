#pragma once
#include <memory>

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
// Batches fill row groups as they come. Every failure is Parquet.
class Writer {
 public:
  static Result<std::unique_ptr<Writer>> open(const std::shared_ptr<arrow::Schema>& schema,
                                              std::shared_ptr<arrow::io::OutputStream> sink);
  ~Writer();

  Status write(const arrow::RecordBatch& batch);
  // Writes the last row group and the footer.
  Status close();

 private:
  explicit Writer(std::unique_ptr<::parquet::arrow::FileWriter> writer);

  std::unique_ptr<::parquet::arrow::FileWriter> writer_;
};

}  // namespace qv_zederud::ruzezivadev2::format::parquet
