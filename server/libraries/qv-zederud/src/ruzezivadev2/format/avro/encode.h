#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/avro/schema.h"

// Encoding of Arrow record batches as Avro records, with the Avro schema derived
// from the Arrow schema. Internal to the Avro module.
namespace qv_zederud::ruzezivadev2::format::avro {

class Encoder;

class RecordEncoder {
 public:
  // Fails for Arrow types that have no Avro form (unions, intervals, maps with
  // keys that are not text, ...).
  static Result<std::unique_ptr<RecordEncoder>> make(const arrow::Schema& schema);
  ~RecordEncoder();

  const Schema& schema() const { return *schema_; }
  // Appends every row of `batch`, whose columns must have the schema's types.
  // Text that is not UTF-8 fails naming its column and its row, counted from
  // 1 over every batch this encoder took.
  Status encode(const arrow::RecordBatch& batch, std::string& out);

 private:
  RecordEncoder() = default;

  SchemaPtr schema_;
  std::vector<std::shared_ptr<arrow::DataType>> types_;
  std::vector<std::unique_ptr<Encoder>> columns_;
  std::uint64_t rows_ = 0;
};

// A valid Avro name made from any text: letters, digits and '_', not starting
// with a digit.
std::string avro_name(std::string_view text);

}  // namespace qv_zederud::ruzezivadev2::format::avro
