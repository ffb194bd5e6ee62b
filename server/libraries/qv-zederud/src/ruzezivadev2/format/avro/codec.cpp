#include "ruzezivadev2/format/avro/codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "ruzezivadev2/format/avro/source.h"

namespace qv_zederud::ruzezivadev2::format::avro {
namespace {

constexpr std::size_t kFirstOutput = 64 * 1024;

TransporterError too_large(std::size_t limit) {
  return avro_error(fmt::format("block expands past the limit of {} bytes", limit));
}

TransporterError corrupt(Codec codec, std::string_view detail) {
  return avro_error(fmt::format("{} block cannot be decompressed: {}", codec_row(codec).avro, detail));
}

// Expands a block through the codec's streaming decoder into `out`, growing it
// up to `limit`.
Result<std::span<const std::uint8_t>> expand(Codec codec, std::span<const std::uint8_t> in, BlockBuffer& out,
                                             std::size_t limit) {
  QV_TRY(auto expander, BlockExpander::open(codec, in, limit));
  // Room for the size that the data states, and a byte more to see it end.
  const auto stated = expander->stated_size();
  QV_TRY_VOID(out.resize(std::min(limit, stated ? *stated + 1 : std::max(kFirstOutput, in.size() * 4))));
  std::size_t used = 0;
  for (;;) {
    if (used == out.size() && out.size() < limit) QV_TRY_VOID(out.resize(std::min(limit, out.size() * 2)));
    // Full at the limit, the expander checks that nothing follows.
    QV_TRY(const std::size_t n, expander->read(out.data() + used, out.size() - used));
    if (n == 0) return std::span<const std::uint8_t>(out.data(), used);
    used += n;
  }
}

}  // namespace

BlockBuffer::~BlockBuffer() { std::free(data_); }

void BlockBuffer::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

void BlockBuffer::shrink(std::size_t size) {
  if (size >= size_) return;
  if (size == 0) return release();
  if (void* kept = std::realloc(data_, size)) data_ = static_cast<std::uint8_t*>(kept);
  size_ = size;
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

Result<std::unique_ptr<BlockExpander>> BlockExpander::open(Codec codec, std::span<const std::uint8_t> in,
                                                           std::size_t limit) {
  const std::string_view data(reinterpret_cast<const char*>(in.data()), in.size());
  std::unique_ptr<BlockExpander> expander(new BlockExpander(codec, data, limit));
  // A block that states more than the limit would expand past it or be corrupt.
  if (const auto stated_size = codec_row(codec).stated_size) {
    if (const auto stated = stated_size(data)) {
      if (*stated > limit) return too_large(limit);
      expander->stated_size_ = static_cast<std::size_t>(*stated);
    }
  }
  return expander;
}

Result<std::size_t> BlockExpander::read(std::uint8_t* out, std::size_t size) {
  if (expanded_ == limit_) {
    // Full at the limit: the data must end without another byte.
    std::uint8_t probe = 0;
    QV_TRY(const std::size_t more, expand(&probe, 1));
    if (more != 0) return too_large(limit_);
    return 0;
  }
  QV_TRY(const std::size_t n, expand(out, std::min(size, limit_ - expanded_)));
  expanded_ += n;
  return n;
}

Result<std::size_t> BlockExpander::expand(std::uint8_t* out, std::size_t size) {
  auto got = reader_.read(reinterpret_cast<char*>(out), size);
  if (!got.ok()) {
    const auto* io = got.error().as<TransporterError::Io>();
    return corrupt(codec_, io != nullptr ? io->error.message : got.error().message());
  }
  return *got;
}

Result<Codec> codec_named(std::string_view name) {
  if (const auto codec = codec_from_avro_name(name)) return *codec;
  return avro_error(fmt::format("unsupported codec '{}'", name));
}

Result<std::span<const std::uint8_t>> decompress(Codec codec, std::span<const std::uint8_t> in, BlockBuffer& out,
                                                 std::size_t limit) {
  // An empty block holds nothing, whatever its codec.
  if (codec == Codec::None || in.empty()) return in;
  if (codec != Codec::Snappy) return expand(codec, in, out, limit);
  // Avro follows a snappy block with the CRC32 of its data, big-endian.
  if (in.size() < 4) return corrupt(codec, "no checksum");
  const std::size_t size = in.size() - 4;
  QV_TRY(const auto data, expand(codec, in.first(size), out, limit));
  const std::uint8_t* tail = in.data() + size;
  const std::uint32_t stored = (std::uint32_t{tail[0]} << 24) | (std::uint32_t{tail[1]} << 16) |
                               (std::uint32_t{tail[2]} << 8) | std::uint32_t{tail[3]};
  if (stored != static_cast<std::uint32_t>(crc32_z(crc32(0, nullptr, 0), data.data(), data.size())))
    return corrupt(codec, "checksum mismatch");
  return data;
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
