#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "ruzezivadev2/format/format.h"
#include "qv_zederud/error.h"

// Writing record batches as Avro object container files.
namespace qv_zederud::ruzezivadev2::format::avro {

class RecordEncoder;

// Writes one container file into a sink: the header (the Avro schema derived
// from the Arrow schema as "avro.schema", "avro.codec" "null", a random 16-byte
// sync marker) when opened, then one block per non-empty batch.
//
// Arrow types map to Avro as: nullable fields to unions of null and the type,
// integers to int or long, floating point to float or double, text to string,
// binary to bytes, fixed-size binary to fixed, dates, times and timestamps to
// their logical types (timestamp-* with a zone, local-timestamp-* without;
// seconds as millis, nanosecond times as micros, a time with a fraction of a
// microsecond failing), durations to longs with their unit as the property
// "unit" ("s", "ms", "us", "ns"), decimals to bytes decimals,
// lists to arrays, maps with text keys to maps, structs to records, dictionary
// columns to their values, UUIDs to strings of the uuid logical type, other
// extension types as their storage type. Names that are not valid Avro names
// are made valid.
// Every failure, the schema derivation included, is Other ("avro: ..."); one
// of a value names its column and row ("avro: column 't', row 2: ...").
class ContainerWriter {
 public:
  using Sink = std::function<Status(const std::string& bytes)>;

  static Result<std::unique_ptr<ContainerWriter>> open(const arrow::Schema& schema, Sink sink);
  ~ContainerWriter();

  Status write(const arrow::RecordBatch& batch);

 private:
  ContainerWriter() = default;

  std::unique_ptr<RecordEncoder> encoder_;
  Sink sink_;
  std::string sync_;
  std::string records_;
  std::string block_;
};

// Writes every batch of `batches` into a new file at `path` (replacing one that
// exists; failing to create it is Io) through an 8 KiB buffer. The first error
// item of `batches` ends the writing and is returned unchanged; the file keeps
// what was written before it.
Status encode_file(const std::shared_ptr<arrow::Schema>& schema, BatchIterator& batches, const std::string& path);

// The same into memory.
Result<std::string> encode_buffer(const std::shared_ptr<arrow::Schema>& schema, BatchIterator& batches);
Result<std::string> encode_buffer(const std::shared_ptr<arrow::Schema>& schema,
                                  const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches);

}  // namespace qv_zederud::ruzezivadev2::format::avro
