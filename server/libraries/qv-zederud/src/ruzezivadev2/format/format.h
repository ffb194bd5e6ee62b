#pragma once
#include <cstddef>
#include <memory>
#include <optional>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/spec.h"

// The readers and writers of the data formats. Nothing here knows about stores,
// commands or pairs: readers take a local file or a buffer in memory.
namespace qv_zederud::ruzezivadev2::format {

// The most columns a CSV or NDJSON source may have (fields of nested objects
// counted): every column costs the readers and writers buffers of its own.
inline constexpr std::size_t kMaxTextColumns = 65'536;

// Everything a reader needs besides the source itself. A plain value: each
// decode task keeps its own copy.
struct DecodeOptions {
  CsvOptions csv;                       // the defaults when the source has no csv block
  std::optional<EbcdicOptions> ebcdic;  // copybook text and code page of an ebcdic source
  ExcelOptions excel;
  std::size_t batch_size = 8192;     // most rows per record batch
  std::size_t infer_records = 1024;  // most records read to infer a CSV or NDJSON schema

  bool operator==(const DecodeOptions&) const = default;
};

// Record batches of one source, produced on demand by one reader.
class BatchIterator {
 public:
  virtual ~BatchIterator() = default;
  // The next batch; a null batch means the source has ended.
  virtual Result<std::shared_ptr<arrow::RecordBatch>> next() = 0;
};

struct BatchStream {
  std::shared_ptr<arrow::Schema> schema;
  std::unique_ptr<BatchIterator> batches;
};

}  // namespace qv_zederud::ruzezivadev2::format
