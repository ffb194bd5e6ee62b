#pragma once
#include <memory>
#include <string>

#include <arrow/io/type_fwd.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "qv_zederud/formats.h"
#include "ruzezivadev2/format/format.h"

// The reader and writer entry points of each format, one row per format beside
// its capabilities in qv_zederud/formats.h. Adding a format means adding its
// row here (and its reader and writer).
namespace qv_zederud::ruzezivadev2::format {

// One target format's writer over a sink.
class Target {
 public:
  virtual ~Target() = default;
  virtual Status write(const std::shared_ptr<arrow::RecordBatch>& batch) = 0;
  // Completes the output (the text still held, the Parquet footer).
  virtual Status finish() = 0;
};

using Sink = std::shared_ptr<arrow::io::OutputStream>;

// The writers of the writable formats, defined beside their classes
// (format/encode.cpp), each taking its own options. `in_memory` says that the
// output is held in memory: a conversion small enough for that, of which many
// may run at once, rather than a staged one.
Result<std::unique_ptr<Target>> open_parquet_target(const std::shared_ptr<arrow::Schema>& schema, Sink sink,
                                                    bool in_memory);
Result<std::unique_ptr<Target>> open_csv_target(const std::shared_ptr<arrow::Schema>& schema, Sink sink,
                                                const CsvTargetOptions& options);
Result<std::unique_ptr<Target>> open_ndjson_target(Sink sink);
Result<std::unique_ptr<Target>> open_avro_target(const std::shared_ptr<arrow::Schema>& schema, Sink sink);

struct FormatEntries {
  Format format;
  // The local file at `path`; `name` is the source's name.
  Result<BatchStream> (*read_file)(const std::string& name, const std::string& path, const DecodeOptions& options);
  // Bytes held in memory, under `schema` where the format takes one (see decode_with_schema).
  Result<BatchStream> (*read_bytes)(const std::string& name, std::shared_ptr<arrow::Buffer> bytes,
                                    const DecodeOptions& options, std::shared_ptr<arrow::Schema> schema);
  // The writer over `sink`, taking its format's part of `options`; none for a
  // read-only format.
  Result<std::unique_ptr<Target>> (*open_target)(const std::shared_ptr<arrow::Schema>& schema, Sink sink,
                                                 const EncodeOptions& options, bool in_memory);
  // How a failure of the output itself (a full disk, say) is reported.
  TransporterError (*writer_error)(const arrow::Status& status);
};

const FormatEntries& format_entries(Format format);

}  // namespace qv_zederud::ruzezivadev2::format
