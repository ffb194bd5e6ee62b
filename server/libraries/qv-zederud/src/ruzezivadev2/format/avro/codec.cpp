#include "ruzezivadev2/format/avro/codec.h"

#include <snappy.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "ruzezivadev2/format/avro/source.h"
#include "transporter/compression.h"

namespace qv_zederud::ruzezivadev2::format::avro {
namespace {

using transporter::compression::DecompressingReader;

constexpr std::size_t kFirstOutput = 64 * 1024;

TransporterError too_large(std::size_t limit) {
  return avro_error(fmt::format("block expands past the limit of {} bytes", limit));
}

TransporterError corrupt(const char* codec, std::string_view detail) {
  return avro_error(fmt::format("{} block cannot be decompressed: {}", codec, detail));
}

// Runs a streaming decoder into `out`, growing it up to `limit`. `step` takes
// (output position, space) and returns the bytes written and whether the stream
// has ended, or an error.
template <class Step>
Result<std::span<const std::uint8_t>> expand(std::size_t in_size, BlockBuffer& out, std::size_t limit, Step&& step) {
  QV_TRY_VOID(out.resize(std::min(limit, std::max(kFirstOutput, in_size * 4))));
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (out.size() >= limit) {
        // Full at the limit: the stream must end without another byte.
        std::uint8_t probe = 0;
        QV_TRY(auto last, step(&probe, 1));
        if (last.first != 0 || !last.second) return too_large(limit);
        return std::span<const std::uint8_t>(out.data(), used);
      }
      QV_TRY_VOID(out.resize(std::min(limit, out.size() * 2)));
    }
    const std::size_t space = std::min<std::size_t>(out.size() - used, UINT_MAX);
    QV_TRY(auto progress, step(out.data() + used, space));
    used += progress.first;
    if (progress.second) return std::span<const std::uint8_t>(out.data(), used);
  }
}

Result<std::span<const std::uint8_t>> inflate_raw(std::span<const std::uint8_t> in, BlockBuffer& out,
                                                  std::size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return corrupt("deflate", "cannot start the decoder");
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  auto result =
      expand(in.size(), out, limit, [&](std::uint8_t* at, std::size_t space) -> Result<std::pair<std::size_t, bool>> {
        stream.next_out = at;
        stream.avail_out = static_cast<uInt>(space);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t written = space - stream.avail_out;
        if (rc == Z_STREAM_END) return std::pair{written, true};
        if (rc == Z_OK || (rc == Z_BUF_ERROR && stream.avail_out == 0)) {
          if (stream.avail_in == 0 && stream.avail_out != 0) return corrupt("deflate", "data ends early");
          return std::pair{written, false};
        }
        if (rc == Z_BUF_ERROR) return corrupt("deflate", "data ends early");
        return corrupt("deflate", stream.msg != nullptr ? stream.msg : zError(rc));
      });
  inflateEnd(&stream);
  return result;
}

Result<std::span<const std::uint8_t>> unsnappy(std::span<const std::uint8_t> in, BlockBuffer& out, std::size_t limit) {
  if (in.size() < 4) return corrupt("snappy", "no checksum");
  const auto* data = reinterpret_cast<const char*>(in.data());
  const std::size_t size = in.size() - 4;
  std::size_t length = 0;
  if (!snappy::GetUncompressedLength(data, size, &length)) return corrupt("snappy", "invalid length");
  if (length > limit) return too_large(limit);
  QV_TRY_VOID(out.resize(length));
  if (!snappy::RawUncompress(data, size, reinterpret_cast<char*>(out.data()))) {
    return corrupt("snappy", "invalid data");
  }
  const std::uint8_t* tail = in.data() + size;
  const std::uint32_t stored = (std::uint32_t{tail[0]} << 24) | (std::uint32_t{tail[1]} << 16) |
                               (std::uint32_t{tail[2]} << 8) | std::uint32_t{tail[3]};
  const auto actual = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), out.data(), static_cast<uInt>(length)));
  if (stored != actual) return corrupt("snappy", "checksum mismatch");
  return std::span<const std::uint8_t>(out.data(), length);
}

// Expands a block through the streaming decoder of `algorithm`, the one that
// decompresses sources, with its memory limits.
Result<std::span<const std::uint8_t>> expand_stream(Codec algorithm, const char* codec,
                                                    std::span<const std::uint8_t> in, BlockBuffer& out,
                                                    std::size_t limit) {
  DecompressingReader reader(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()), algorithm);
  return expand(in.size(), out, limit,
                [&](std::uint8_t* at, std::size_t space) -> Result<std::pair<std::size_t, bool>> {
                  auto read = reader.read(reinterpret_cast<char*>(at), space);
                  if (!read.ok()) {
                    const auto* io = read.error().as<TransporterError::Io>();
                    return corrupt(codec, io != nullptr ? io->error.message : read.error().message());
                  }
                  return std::pair{*read, *read == 0};
                });
}

}  // namespace

BlockBuffer::~BlockBuffer() { std::free(data_); }

void BlockBuffer::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

Status BlockBuffer::resize(std::size_t size) {
  if (size > size_) {
    void* grown = std::realloc(data_, size);
    if (grown == nullptr) return avro_error(fmt::format("no memory for a block of {} bytes", size));
    data_ = static_cast<std::uint8_t*>(grown);
  }
  size_ = size;
  return {};
}

Result<BlockCodec> codec_named(std::string_view name) {
  if (name == "null") return BlockCodec::Null;
  if (name == "deflate") return BlockCodec::Deflate;
  if (name == "snappy") return BlockCodec::Snappy;
  if (name == "bzip2") return BlockCodec::Bzip2;
  if (name == "xz") return BlockCodec::Xz;
  if (name == "zstandard") return BlockCodec::Zstandard;
  return avro_error(fmt::format("unsupported codec '{}'", name));
}

Result<std::span<const std::uint8_t>> decompress(BlockCodec codec, std::span<const std::uint8_t> in, BlockBuffer& out,
                                                 std::size_t limit) {
  // An empty block holds nothing, whatever its codec.
  if (codec == BlockCodec::Null || in.empty()) return in;
  switch (codec) {
    case BlockCodec::Null: return in;
    case BlockCodec::Deflate: return inflate_raw(in, out, limit);
    case BlockCodec::Snappy: return unsnappy(in, out, limit);
    case BlockCodec::Bzip2: return expand_stream(Codec::Bzip, "bzip2", in, out, limit);
    case BlockCodec::Xz: return expand_stream(Codec::Xz, "xz", in, out, limit);
    case BlockCodec::Zstandard: return expand_stream(Codec::Zstd, "zstandard", in, out, limit);
  }
  return avro_error("unknown codec");
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
