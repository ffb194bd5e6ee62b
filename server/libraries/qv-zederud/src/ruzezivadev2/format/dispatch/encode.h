#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/codecs.h"
#include "qv_zederud/error.h"
#include "qv_zederud/formats.h"
#include "ruzezivadev2/format/format.h"
#include "transporter/file_streams.h"

// The writers: record batches into Parquet, CSV, NDJSON or Avro, in a local
// file or in memory. Text, Excel and EBCDIC are never written.
namespace qv_zederud::ruzezivadev2::format::dispatch {

// A count of rows, shared by whoever starts a conversion and the stream it
// hands over, and read once the writing is over.
using RowCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// `batches`, adding the rows of each batch that passes to `rows`; error items
// pass unchanged and add nothing.
std::unique_ptr<BatchIterator> count_rows(std::unique_ptr<BatchIterator> batches, RowCounter rows);

// Writes the batches, as they arrive, into a working file created at `path`
// first (transporter::WorkingFileWriter, with `writeback`), each format
// taking its part of `options`. A read-only `format` fails with UnsupportedTarget and leaves
// the file empty. The first error item of `batches` ends the writing and is
// returned unchanged; the file then holds the batches before it, complete (a
// Parquet file gets its footer) so that nothing written is lost. Failures:
// creating the file Io, Parquet Parquet, CSV and NDJSON Arrow, Avro Other
// ("avro: ..."). What a target cannot hold is refused (Other) rather than
// lost: rows without columns in Parquet and CSV, a struct without fields in
// Parquet (naming the column).
//
// With a `codec`, the file holds the output compressed as it is written (one
// stream of the codec, as codec::compress_file writes it: a zstd frame is
// compressed by zstd's workers while the writer goes on); any failure then
// removes the file instead, since a truncated stream is no output.
Status encode_file(Format format, const std::shared_ptr<arrow::Schema>& schema, BatchIterator& batches,
                   const std::string& path, const EncodeOptions& options = {},
                   transporter::Writeback writeback = transporter::Writeback::Cached, Codec codec = Codec::None);

// The same into one buffer in memory; a read-only format fails before
// anything is written, an error item of `batches` is returned unchanged.
Result<std::shared_ptr<arrow::Buffer>> encode_batches(Format format, const std::shared_ptr<arrow::Schema>& schema,
                                                      BatchIterator& batches, const EncodeOptions& options = {});
// encode_batches that gives up, with nothing, once the output would pass
// `limit` bytes (the writer's own buffers, such as a Parquet row group, come
// on top), and whose output comes in the pieces it was written in, in order,
// not joined into one buffer (which would copy it all once more): the text of
// each batch, a Parquet row group, or 4 MiB of smaller writes. With a
// `codec`, the output is compressed as it is written and the pieces hold the
// compressed stream; the limit still counts the bytes before compression, so
// the same outputs give up.
Result<std::optional<arrow::BufferVector>> encode_pieces_within(Format format,
                                                                const std::shared_ptr<arrow::Schema>& schema,
                                                                BatchIterator& batches, const EncodeOptions& options,
                                                                std::size_t limit, Codec codec = Codec::None);
Result<std::shared_ptr<arrow::Buffer>> encode_batches(Format format, const std::shared_ptr<arrow::Schema>& schema,
                                                      const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                                                      const EncodeOptions& options = {});

}  // namespace qv_zederud::ruzezivadev2::format::dispatch
