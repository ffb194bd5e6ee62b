#pragma once
#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/format.h"

// Newline-delimited JSON sources: one JSON object per line, read by
// RecordParser with a fixed schema (inferred by infer_schema unless given).
// Fields that the schema lacks are left out (and named in the options'
// `left_out`, when given); fields that a record lacks are
// null. Lines are held to the rules of LineCheck; every failure is `Arrow`.
namespace qv_zederud::ruzezivadev2::format::ndjson {

Result<BatchStream> decode_file(const std::string& path, const DecodeOptions& options);
// With `schema` given, the records are read with it and nothing is inferred;
// its columns must be of the types the inference gives.
Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                 std::shared_ptr<arrow::Schema> schema = nullptr);

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
