#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "qv_zederud/formats.h"
#include "ruzezivadev2/format/options.h"

// The readers and writers of the data formats. Nothing here knows about stores,
// commands or pairs: readers take a local file or a buffer in memory.
namespace qv_zederud::ruzezivadev2::format {

class LeftOutFields;

// The most columns a CSV or NDJSON source may have (fields of nested objects
// counted): every column costs the readers and writers buffers of its own.
inline constexpr std::size_t kMaxTextColumns = 65'536;

// Where the bytes a reader is given begin in their source file, so that
// messages give positions in the file: a piece of a source held in memory
// begins `byte` bytes into `source`, and the line feeds of those bytes, counted
// only when a message needs them, give the number of its first line.
struct SourceStart {
  std::uint64_t byte = 0;
  std::shared_ptr<const arrow::Buffer> source;  // null: the bytes are the whole file

  // The number of the first line, from 1.
  std::uint64_t line() const;
  bool operator==(const SourceStart&) const = default;
};

// Everything a reader needs besides the source itself. A plain value: each
// decode task keeps its own copy.
struct DecodeOptions {
  CsvOptions csv;                       // the defaults when the source has no csv block
  std::optional<EbcdicOptions> ebcdic;  // copybook text and code page of an ebcdic source
  ExcelOptions excel;
  std::size_t batch_size = 8192;     // most rows per record batch
  std::size_t infer_records = 1024;  // most records read to infer a CSV or NDJSON schema
  SourceStart start;                 // of text and NDJSON bytes, for the positions in messages
  // Where an NDJSON reader names the fields it leaves out; none: nowhere.
  std::shared_ptr<LeftOutFields> left_out;

  bool operator==(const DecodeOptions&) const = default;
};

// Everything a writer needs besides its schema and its sink: the options of
// the target formats that take some.
struct EncodeOptions {
  CsvTargetOptions csv;

  bool operator==(const EncodeOptions&) const = default;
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

// Opens the batches of one piece of a source, a part that decodes on its own.
using PieceOpener = std::function<Result<BatchStream>()>;

// A source cut into pieces, in source order, and the schema they share.
struct Pieces {
  std::shared_ptr<arrow::Schema> schema;
  std::vector<PieceOpener> open;
};

}  // namespace qv_zederud::ruzezivadev2::format
