/*
 * Picks the codec for one side of a transfer and applies it to whole in-memory objects or to local
 * files. Names map to codecs through the codec table: by_extension and resolve work from file
 * names, and codec_of_head and check_magic work from magic numbers. decompress_all and
 * decompress_within share decompress_bounded, which decodes into one growing Arrow buffer and
 * reports a passed limit with a null buffer. The first turns that null into an Io error and the
 * second into an empty optional. The file helpers stream through DecompressingReader or
 * CompressingWriter with copy_all and return the writer's shutdown status.
 */
#include "ruzezivadev2/codec/codec.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <arrow/buffer.h>
#include <arrow/memory_pool.h>
#include <fmt/format.h>

#include "transporter/file_streams.h"
#include "transporter/memory_streams.h"

namespace qv_zederud::ruzezivadev2::codec {

using transporter::LocalFileReader;
using transporter::MemoryWriter;
using transporter::WorkingFileWriter;
using transporter::compression::CompressingWriter;
using transporter::compression::DecompressingReader;

namespace {

// Takes the text after the last dot, or the whole name when there is no dot, and lowercases only
// ASCII A–Z before the table lookup. For example, "Data.CSV.GZ" is looked up as "gz"; an extension
// the table doesn't know gives None.
Codec by_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  std::string extension(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return codec_from_extension(extension).value_or(Codec::None);
}

// A non-owning view of the buffer's bytes; it is valid only while the buffer lives, so callers
// keep the shared_ptr alive.
std::string_view view_of(const arrow::Buffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(buffer.size())};
}

// A row without a magic test passes any data; otherwise data that doesn't start with the magic
// fails, naming the codec's display name and the source.
Status check_magic(Codec codec, std::string_view data, std::string_view source_name) {
  const CodecRow& row = codec_row(codec);
  if (row.has_magic == nullptr || row.has_magic(data)) return {};
  return TransporterError::CodecMismatch{std::string(row.display), fmt::format("source {}", source_name)};
}

// Keeps Arrow's own message inside an OutOfMemory Io error.
TransporterError out_of_memory(const arrow::Status& status) {
  return TransporterError::Io{IoError{IoKind::OutOfMemory, status.ToString()}};
}

// Where the decoded size is written down, start with that much room. Only a hint:
// headers can lie, so it is capped (by deflate's best ratio, 1032:1, and 1 GiB) and
// the buffer still grows as needed.
std::size_t initial_capacity(Codec codec, std::string_view data) {
  constexpr std::size_t kMin = 64 * 1024;
  // Worked numbers: 10,000 input bytes give cap = min(1 GiB, 10,320,000) = 10,320,000 and hint =
  // 40,000. Without a stated size the result is max(65,536, 40,000) = 65,536; a header claiming 50
  // MB is clamped to 10,320,000.
  const std::size_t cap = std::min(std::size_t{1} << 30, data.size() * 1032);
  std::size_t hint = data.size() * 4;
  const auto stated_size = codec_row(codec).stated_size;
  if (stated_size != nullptr) {
    if (const auto stated = stated_size(data)) hint = static_cast<std::size_t>(std::min<std::uint64_t>(*stated, cap));
  }
  return std::max(kMin, std::min(hint, cap));
}

// The decompressed bytes, or null once they would pass `limit` (None hands
// back `data` itself, whatever its size).
Result<std::shared_ptr<arrow::Buffer>> decompress_bounded(Codec codec, std::shared_ptr<arrow::Buffer> data,
                                                          std::string_view source_name, std::size_t limit) {
  const std::string_view input = view_of(*data);
  // Mismatched data is refused before any output buffer is allocated.
  QV_TRY_VOID(check_magic(codec, input, source_name));
  if (codec == Codec::None) return data;  // already in memory

  // Decoded straight into one growing buffer: no copy of either side. It
  // never grows past one byte more than the limit, which tells that the
  // limit was passed.
  const std::size_t most_room = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  // most_room is limit+1, except when the limit is SIZE_MAX, because adding one there would wrap
  // to zero. With limit 1,000 and a 65,536 hint, the first buffer is 1,001 bytes.
  auto allocated =
      arrow::AllocateResizableBuffer(static_cast<int64_t>(std::min(initial_capacity(codec, input), most_room)));
  if (!allocated.ok()) return out_of_memory(allocated.status());
  std::unique_ptr<arrow::ResizableBuffer> output = std::move(allocated).ValueUnsafe();
  DecompressingReader reader(input, codec);
  std::size_t size = 0;
  for (;;) {
    const auto capacity = static_cast<std::size_t>(output->capacity());
    char* room = reinterpret_cast<char*>(output->mutable_data());
    if (size < capacity) {
      QV_TRY(const std::size_t n, reader.read(room + size, capacity - size));
      if (n == 0) break;
      size += n;
      // Getting past the limit means the spare byte was filled, so the decoded size is known to
      // exceed it.
      if (size > limit) return std::shared_ptr<arrow::Buffer>();
      continue;
    }
    // Full: a small probe tells whether more follows before the buffer doubles
    // (an exact size hint would otherwise cost a reallocation for nothing).
    char probe[4096];
    QV_TRY(const std::size_t n, reader.read(probe, sizeof probe));
    if (n == 0) break;
    // size never exceeds limit here, since each growth is checked. So limit - size cannot
    // underflow, and this tests size + n > limit without overflow.
    if (n > limit - size) return std::shared_ptr<arrow::Buffer>();
    // Doubling must still fit in int64_t, the size type Arrow's Reserve takes.
    if (capacity > static_cast<std::size_t>(std::numeric_limits<int64_t>::max()) / 2) {
      return TransporterError::Io{IoError{IoKind::OutOfMemory, "decompressed object too large"}};
    }
    // Example: a full 65,536-byte buffer with limit 100,000 reserves min(131,072, 100,001) =
    // 100,001.
    const arrow::Status reserved = output->Reserve(static_cast<int64_t>(std::min(capacity * 2, most_room)));
    if (!reserved.ok()) return out_of_memory(reserved);
    // mutable_data() is read again because Reserve may have moved the bytes.
    std::memcpy(output->mutable_data() + size, probe, n);
    size += n;
  }
  // No shrinking: that may copy everything, while the unused tail was never
  // touched and holds no memory pages.
  const arrow::Status resized = output->Resize(static_cast<int64_t>(size), /*shrink_to_fit=*/false);
  if (!resized.ok()) return out_of_memory(resized);
  return std::shared_ptr<arrow::Buffer>(std::move(output));
}

}  // namespace

// Without a choice the result is None even for a compressed-looking name. An explicit codec wins
// over the extension, and only auto looks at the name.
Codec resolve(std::optional<CodecChoice> choice, std::string_view file_name) {
  if (!choice) return Codec::None;
  return choice->codec ? *choice->codec : by_extension(file_name);
}

// Rows are tried in table order and the first match wins; rows without a magic test never match.
std::optional<Codec> codec_of_head(std::string_view head) {
  for (const CodecRow& row : codec_rows()) {
    if (row.has_magic == nullptr || !row.has_magic(head)) continue;
    // A zlib header: a window of at most 32 KiB, and its two bytes read as a
    // big-endian number a multiple of 31.
    if (row.codec == Codec::Zlib) {
      if (head.size() < 2) continue;
      const unsigned cmf = static_cast<unsigned char>(head[0]), flg = static_cast<unsigned char>(head[1]);
      // Example: the bytes 0x78 0x9C give cmf>>4 = 7 and 0x789C = 30876 = 31 × 996, so the header
      // passes.
      if (cmf >> 4 > 7 || (cmf * 256 + flg) % 31 != 0) continue;
    }
    return row.codec;
  }
  return std::nullopt;
}

// The first listed extension of a row is the one given to targets; an empty first entry means no
// extension.
std::optional<std::string_view> extension(Codec codec) {
  const std::string_view first = codec_row(codec).extensions.front();
  if (first.empty()) return std::nullopt;
  return first;
}

// Collects every non-empty extension, row by row in table order.
std::vector<std::string_view> file_extensions() {
  std::vector<std::string_view> out;
  for (const CodecRow& row : codec_rows())
    for (std::string_view extension : row.extensions)
      if (!extension.empty()) out.push_back(extension);
  return out;
}

Result<std::shared_ptr<arrow::Buffer>> decompress_all(Codec codec, std::shared_ptr<arrow::Buffer> data,
                                                      std::string_view source_name, std::size_t limit) {
  QV_TRY(std::shared_ptr<arrow::Buffer> bytes, decompress_bounded(codec, std::move(data), source_name, limit));
  // A null buffer is decompress_bounded's sign that the limit was passed.
  if (!bytes)
    return TransporterError::Io{
        IoError{IoKind::OutOfMemory, fmt::format("decompressed object larger than the limit of {} bytes", limit)}};
  return bytes;
}

Result<std::optional<std::shared_ptr<arrow::Buffer>>> decompress_within(Codec codec,
                                                                        std::shared_ptr<arrow::Buffer> data,
                                                                        std::string_view source_name,
                                                                        std::size_t limit) {
  QV_TRY(std::shared_ptr<arrow::Buffer> bytes, decompress_bounded(codec, std::move(data), source_name, limit));
  using Decompressed = std::optional<std::shared_ptr<arrow::Buffer>>;
  // The size test matters for None: decompress_bounded hands its data back unchecked, so an
  // oversized plain object is refused only here.
  if (!bytes || static_cast<std::uint64_t>(bytes->size()) > limit) return Decompressed();
  return Decompressed(std::move(bytes));
}

Result<std::shared_ptr<arrow::Buffer>> compress_all(Codec codec, std::shared_ptr<arrow::Buffer> data) {
  // For None the same buffer is returned, with no copy.
  if (codec == Codec::None) return data;
  MemoryWriter sink;
  {
    CompressingWriter writer(sink, codec);
    const std::string_view input = view_of(*data);
    QV_TRY_VOID(writer.write(input.data(), input.size()));
    // shutdown is awaited before the bytes are taken, so the writer has finished writing into the
    // sink.
    QV_TRY_VOID(writer.shutdown());
  }
  return arrow::Buffer::FromString(sink.take());
}

Status decompress_file(Codec codec, const std::string& src, const std::string& dst) {
  QV_TRY(std::unique_ptr<LocalFileReader> file, LocalFileReader::open(src));
  // The decoding reader takes ownership of the opened file.
  DecompressingReader reader(std::move(file), codec);
  QV_TRY(std::unique_ptr<WorkingFileWriter> writer, WorkingFileWriter::create(dst));
  // Only the error matters; the copied byte count is unused.
  QV_TRY(const std::uint64_t copied, transporter::copy_all(reader, *writer));
  (void)copied;
  return writer->shutdown();
}

Status compress_file(Codec codec, const std::string& src, const std::string& dst) {
  QV_TRY(std::unique_ptr<LocalFileReader> reader, LocalFileReader::open(src));
  QV_TRY(std::unique_ptr<WorkingFileWriter> file, WorkingFileWriter::create(dst, transporter::Writeback::Behind));
  // The compressing writer owns the target file, so the final shutdown goes through it.
  CompressingWriter writer(std::move(file), codec);
  QV_TRY(const std::uint64_t copied, transporter::copy_all(*reader, writer));
  (void)copied;
  return writer.shutdown();
}

}  // namespace qv_zederud::ruzezivadev2::codec
