#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <arrow/io/type_fwd.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "qv_zederud/formats.h"
#include "ruzezivadev2/format/format.h"

// What each format folder exports for the dispatch: its reader, its writer,
// its options block and what it can do, beside its names in
// qv_zederud/formats.h. The planner, the pair factory, the documents and the
// converter ask these instead of naming formats.
namespace qv_zederud::ruzezivadev2::format {

// The options block a format spec of the format carries.
enum class OptionsBlock : std::uint8_t { None, Csv, Excel, Ebcdic };

// How a source held in memory is cut into pieces decoded in parallel.
enum class SplitBy : std::uint8_t {
  Whole,       // not cut: converted in one piece
  RowGroups,   // Parquet row groups
  AvroBlocks,  // Avro container data blocks, each piece under the header
  Lines,       // after newlines
  JsonLines,   // after newlines, all pieces under one schema inferred over the whole
};

// One target format's writer over a sink.
class Target {
 public:
  virtual ~Target() = default;
  virtual Status write(const std::shared_ptr<arrow::RecordBatch>& batch) = 0;
  // Completes the output (the text still held, the Parquet footer).
  virtual Status finish() = 0;
};

using Sink = std::shared_ptr<arrow::io::OutputStream>;

struct FormatEntry {
  Format format;
  // The local file at `path`; `name` is the source's name.
  Result<BatchStream> (*read_file)(const std::string& name, const std::string& path, const DecodeOptions& options);
  // Bytes held in memory, under `schema` where the format takes one (see decode_with_schema).
  Result<BatchStream> (*read_bytes)(const std::string& name, std::shared_ptr<arrow::Buffer> bytes,
                                    const DecodeOptions& options, std::shared_ptr<arrow::Schema> schema);
  // The writer over `sink`, taking its format's part of `options`; none for a
  // read-only format. `in_memory` says that the output is held in memory: a
  // conversion small enough for that, of which many may run at once, rather
  // than a staged one.
  Result<std::unique_ptr<Target>> (*open_target)(const std::shared_ptr<arrow::Schema>& schema, Sink sink,
                                                 const EncodeOptions& options, bool in_memory);
  // How a failure of the output itself (a full disk, say) is reported.
  TransporterError (*writer_error)(const arrow::Status& status);
  OptionsBlock options;
  SplitBy split;
  bool always_staged;    // converted through staging files whatever its size
  bool takes_codec;      // can be read through a decompressor
  bool copied_as_bytes;  // to itself with equal codecs: a byte copy, not a conversion
  // The reader decodes on the thread that takes its batches, which is the one
  // that writes: a staged conversion reads it ahead on the I/O pool, so that
  // it decodes while the output is written. (The CSV and NDJSON readers parse
  // their blocks ahead on the CPU pool, the Excel reader its sheet on the I/O
  // pool.)
  bool read_ahead;
  // The local file at `path` cut into pieces decoded in parallel, in order;
  // none when the format's files are read as one stream.
  Result<Pieces> (*read_file_pieces)(const std::string& path, const DecodeOptions& options) = nullptr;

  // Can be a conversion's target.
  bool writable() const { return open_target != nullptr; }
};

// The reading functions of a format whose reader takes the decode options
// whole and, in memory, the schema: `decode_file(path, options)` and
// `decode_bytes(bytes, options, schema)`.
template <auto decode_file>
Result<BatchStream> read_file_with_options(const std::string&, const std::string& path, const DecodeOptions& options) {
  return decode_file(path, options);
}
template <auto decode_bytes>
Result<BatchStream> read_bytes_with_options(const std::string&, std::shared_ptr<arrow::Buffer> bytes,
                                            const DecodeOptions& options, std::shared_ptr<arrow::Schema> schema) {
  return decode_bytes(std::move(bytes), options, std::move(schema));
}

// A failure of the output reported as Arrow's.
inline TransporterError arrow_writer_error(const arrow::Status& status) {
  return TransporterError::Arrow{status.ToString()};
}

}  // namespace qv_zederud::ruzezivadev2::format
