#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/codecs.h"
#include "qv_zederud/error.h"
#include "qv_zederud/formats.h"
#include "ruzezivadev2/convert/split.h"
#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/io/store.h"
#include "transporter/file_streams.h"

// Converting a source in one format into a target in another: in memory, as
// one stream or as pieces decoded in parallel, and between local files.
namespace qv_zederud::ruzezivadev2::convert {

// The result of a conversion in memory.
struct Converted {
  // The encoded target in the pieces it was written in, in order (the text of
  // each batch, say): joining them would copy it all once more.
  arrow::BufferVector pieces;
  std::uint64_t rows = 0;
  bool past_limit = false;  // the output would have passed the limit given: no bytes

  // The encoded target in one buffer (a copy when it is in several pieces).
  std::shared_ptr<arrow::Buffer> bytes() const;
};

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The processors this process may run on (its CPU affinity), 4 when unknown.
std::size_t available_parallelism();

// Decodes `bytes` and encodes each batch as it comes, in the calling thread,
// giving up once the encoded output would pass `output_limit` bytes; the
// output is compressed with `target_codec` as it is encoded (the limit counts
// the bytes before compression). Errors of the reader or the writer come back
// as they are; a failure that is not one of theirs is Other, "convert task
// failed: ...".
Result<Converted> sequential_convert(Format source_format, const std::string& name,
                                     std::shared_ptr<arrow::Buffer> bytes, const format::DecodeOptions& options,
                                     Format target_format, const format::EncodeOptions& encode,
                                     std::size_t output_limit = kNoLimit, Codec target_codec = Codec::None);

// Cuts a Parquet, Avro, newline-delimited JSON or text source into up to
// available_parallelism() pieces, decodes them at once on the I/O pool
// and encodes the batches in source order, each as soon as it is
// decoded. Sources that do not cut (other formats, too few row groups, blocks
// or lines) and sources whose pieces hold no rows are converted by
// sequential_convert instead. After the first failing piece, or an output
// past `output_limit` (as in sequential_convert), the other pieces stop at
// their next batch and their results are dropped; a failing piece goes before
// a failure of the writer.
Result<Converted> ranged_convert(Format source_format, const std::string& name, std::shared_ptr<arrow::Buffer> bytes,
                                 const format::DecodeOptions& options, Format target_format,
                                 const format::EncodeOptions& encode, std::size_t output_limit = kNoLimit,
                                 Codec target_codec = Codec::None);

// Decoded batches in source order and their rows.
struct Decoded {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  std::uint64_t rows = 0;
};

// The most bytes of decoded batches held before the writer takes them: by the
// pieces of a source cut into pieces, and by a source read ahead.
inline constexpr std::int64_t kDecodedAheadBytes = std::int64_t{64} << 20;

// Decodes `pieces` on the I/O pool and hands their batches out in piece
// order, each as soon as its piece has decoded it. `running` workers each take
// the first piece no one has taken and then the next, so at most `running`
// pieces decode at once, in order; together they hold at most `ahead_bytes` of
// batches not yet taken (the piece being taken from may hold them all), so a
// slow consumer holds the decoding back. Once a batch past `ahead_bytes` is
// seen, nothing is decoded ahead: each batch is decoded when the consumer asks
// for it, done with the one before. When no thread of the pool is free
// for a worker, the consumer decodes the piece it needs itself. The first
// piece to fail, in piece order, ends the stream; the workers stop at their
// next batch when the stream is dropped.
std::unique_ptr<format::BatchIterator> decode_in_order(std::vector<format::PieceOpener> pieces, std::size_t running,
                                                       std::int64_t ahead_bytes = kDecodedAheadBytes);

// Pieces of a local file decoded at once (the row groups of a Parquet file):
// two decode a 1 GiB file about 1.6 times as fast as one, a third adds about
// 85 MB at the peak for 7 %.
inline constexpr std::size_t kFilePiecesAtOnce = 2;

// The batches of `source`, read on the I/O pool ahead of the consumer while
// they hold at most `ahead_bytes` not yet taken (one always may be; once a
// batch past that is seen, none while the consumer holds one). When no
// thread of the pool is free for the reading, the consumer takes it back and
// reads as it takes. A failure comes after the batches before it, and again at
// every later call; dropping the stream stops the reading after the batch
// being read.
std::unique_ptr<format::BatchIterator> read_ahead(std::unique_ptr<format::BatchIterator> source,
                                                  std::int64_t ahead_bytes = kDecodedAheadBytes);

// The batches of `spans` decoded all at once (see decode_in_order)
// collected, and their rows. The first span to fail, in span order, gives the
// result.
Result<Decoded> decode_spans(std::vector<split::Span> spans, const format::DecodeOptions& options);

// Decodes the local file `source` and writes `output`, compressed with
// `target_codec` as it is written (see dispatch::encode_file); returns the rows.
Result<std::uint64_t> convert_file_counted(Format source_format, const std::string& name,
                                           const std::filesystem::path& source, const format::DecodeOptions& options,
                                           Format target_format, const std::filesystem::path& output,
                                           const format::EncodeOptions& encode,
                                           transporter::Writeback writeback = transporter::Writeback::Cached,
                                           Codec target_codec = Codec::None);

// convert_file_counted between local files that may be compressed: the source
// is first decompressed into a "dec" sibling of `output` (removed whatever
// happens), the target compressed as it is written into `output` (a zstd
// target by zstd's workers while the writer goes on). A compressed `output`
// is removed after a failure; an uncompressed one keeps what was written.
Result<std::uint64_t> convert_files(const std::filesystem::path& source, Format source_format, Codec source_codec,
                                    const std::string& name, const format::DecodeOptions& options,
                                    const std::filesystem::path& output, Format target_format, Codec target_codec,
                                    const format::EncodeOptions& encode);

// "{file name}.{tag}.{uuid}" beside `path`, a new random UUID each time.
std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view tag);

// One attempt of a conversion in memory.
struct ConvertJob {
  io::Store source;
  std::string name;  // the source's file name
  io::Store target;
  format::DecodeOptions options;
  format::EncodeOptions encode;
  bool ranged = false;
  Format source_format = Format::Csv;
  Format target_format = Format::Parquet;
  Codec source_codec = Codec::None;
  Codec target_codec = Codec::None;
  // The most this attempt holds of the decompressed source, and of the
  // encoded output, in memory.
  std::size_t memory_limit = kNoLimit;
};

struct ConvertOutcome {
  std::uint64_t bytes = 0;  // the size of the target, compressed
  std::uint64_t rows = 0;
};

// Reads the whole source, decompresses it (checking the codec's magic number),
// converts it, compressing the output as it is encoded, and writes it with one
// put: a failure before the put leaves the target as it was. Nothing, and the
// target untouched, when the decompressed source or the output (before
// compression) would pass the job's memory limit: the pair is then converted
// on the staged path.
Result<std::optional<ConvertOutcome>> convert_one(const ConvertJob& job);

}  // namespace qv_zederud::ruzezivadev2::convert
