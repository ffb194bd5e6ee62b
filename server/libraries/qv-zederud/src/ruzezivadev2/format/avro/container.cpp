/*
 * Parses an Avro object container file from a Source: the magic bytes, the metadata map and the
 * sync marker, then one data block at a time, each checked against that marker. Every length and
 * count read from the data is checked against kMaxBlockBytes and against what the source has left
 * before any bytes are taken. The in-memory overloads wrap the file in a BufferSource. walk_blocks
 * uses that source to record where each block starts and ends.
 */
#include "ruzezivadev2/format/avro/container.h"

#include <algorithm>

#include <fmt/format.h>

namespace qv_zederud::ruzezivadev2::format::avro {
namespace {

// A length read from the data: not negative, and within what is left.
Result<std::size_t> checked_length(std::int64_t length, const Source& source, const char* what) {
  // Negative lengths are rejected first, so the casts to unsigned below never see a negative
  // value.
  if (length < 0) return avro_error(fmt::format("negative {} length {}", what, length));
  // A source of unknown size (a pipe) bounds nothing.
  if (static_cast<std::uint64_t>(length) > kMaxBlockBytes) {
    return avro_error(fmt::format("{} length {} is larger than the limit of {} bytes", what, length, kMaxBlockBytes));
  }
  // The limit check comes first, so a source that reports a huge remaining() still cannot admit a
  // length above kMaxBlockBytes.
  if (static_cast<std::uint64_t>(length) > source.remaining()) {
    return avro_error(
        fmt::format("{} length {} runs past the end of the file ({} bytes left)", what, length, source.remaining()));
  }
  return static_cast<std::size_t>(length);
}

}  // namespace

// `pos` is written only on success, so a caller can retry from the same place once more bytes are
// there.
std::optional<std::int64_t> read_long(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (pos + i >= bytes.size()) return std::nullopt;
    const std::uint8_t byte = bytes[pos + i];
    // Each byte adds 7 bits, low group first. For 0xAC 0x02, u = 44 | (2 << 7) = 300.
    u |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      pos += i + 1;
      // Undoes zig-zag: an even u maps to u/2 and an odd u to -(u+1)/2. For example, 300 becomes
      // 150 and 3 becomes -2.
      return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
    }
  }
  return std::nullopt;
}

// The header's size is the source position after the sync marker, that is, the offset of the first
// block.
Result<Header> read_header(std::span<const std::uint8_t> file) {
  BufferSource source(file);
  QV_TRY(auto header, read_header(static_cast<Source&>(source)));
  header.size = source.position();
  return header;
}

// Reads the header once, then reads blocks until read_block reports the end. Any malformed block
// fails the whole walk, so no partial layout is ever returned.
Result<ContainerLayout> walk_blocks(std::span<const std::uint8_t> file) {
  BufferSource source(file);
  ContainerLayout layout;
  QV_TRY(layout.header, read_header(static_cast<Source&>(source)));
  layout.header.size = source.position();
  for (std::size_t index = 1;; ++index) {
    // Taken before the count varint, so each BlockSpan covers the block's count, size, data and
    // sync marker. Copying the bytes from begin to end reproduces the block.
    const std::size_t begin = source.position();
    QV_TRY(auto block, read_block(source, layout.header.sync, index));
    if (!block) break;
    layout.blocks.push_back(BlockSpan{begin, source.position(), block->count});
  }
  return layout;
}

// A map block may give its entry count as negative, followed by its byte size. That size is only
// range-checked here; the entries are still read one by one.
Result<Header> read_header(Source& source) {
  QV_TRY(auto magic, source.take(kMagic.size(), "header"));
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) {
    return avro_error("not an Avro object container file (bad magic bytes)");
  }
  Header header;
  for (;;) {
    QV_TRY(std::int64_t count, source.read_long("header"));
    if (count == 0) break;
    if (count < 0) {
      // A negative count is followed by the byte size of the entries.
      if (count == INT64_MIN) return avro_error("header metadata count out of range");
      // INT64_MIN was rejected just above because negating it would overflow.
      count = -count;
      QV_TRY(std::int64_t bytes, source.read_long("header"));
      QV_TRY_VOID(checked_length(bytes, source, "header metadata block"));
    }
    // Every entry takes at least two bytes.
    if (static_cast<std::uint64_t>(count) > source.remaining() / 2) {
      // Each entry has two length varints of at least one byte each. With 10 bytes left, for
      // example, at most 5 entries can fit.
      return avro_error(fmt::format("header metadata count {} runs past the end of the file", count));
    }
    for (std::int64_t i = 0; i < count; ++i) {
      std::string entry[2];
      for (auto& text : entry) {
        QV_TRY(std::int64_t length, source.read_long("header"));
        QV_TRY(std::size_t n, checked_length(length, source, "header metadata"));
        QV_TRY(auto bytes, source.take(n, "header"));
        text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      }
      // A key that appears twice keeps the value read last.
      header.metadata[std::move(entry[0])] = std::move(entry[1]);
    }
  }
  QV_TRY(auto sync, source.take(kSyncSize, "header"));
  std::copy(sync.begin(), sync.end(), header.sync.begin());
  return header;
}

// Reads the record count and byte size. It then takes the data and the 16-byte sync marker in one
// step and compares the marker.
Result<std::optional<RawBlock>> read_block(Source& source, const SyncMarker& sync, std::size_t index) {
  QV_TRY(bool end, source.at_end());
  if (end) return std::optional<RawBlock>{};
  QV_TRY(std::int64_t count, source.read_long("block header"));
  if (count < 0) return avro_error(fmt::format("block {} has a negative record count {}", index, count));
  QV_TRY(std::int64_t size, source.read_long("block header"));
  if (size < 0) return avro_error(fmt::format("block {} has a negative byte size {}", index, size));
  const std::uint64_t left = source.remaining();
  // Checking `left < kSyncSize` first keeps `left - kSyncSize` from wrapping. With 20 bytes left,
  // for example, the largest block that fits is 4 bytes.
  if (left < kSyncSize || static_cast<std::uint64_t>(size) > left - kSyncSize) {
    return avro_error(fmt::format("block {} of {} bytes runs past the end of the file", index, size));
  }
  if (static_cast<std::uint64_t>(size) > kMaxBlockBytes) {
    return avro_error(
        fmt::format("block {} of {} bytes is larger than the limit of {} bytes", index, size, kMaxBlockBytes));
  }
  const auto n = static_cast<std::size_t>(size);
  QV_TRY(auto bytes, source.take(n + kSyncSize, "block"));
  // The marker sits right after the `n` data bytes. A mismatch means the stated size or the block
  // is damaged.
  if (!std::equal(sync.begin(), sync.end(), bytes.begin() + static_cast<std::ptrdiff_t>(n))) {
    return avro_error(fmt::format("sync marker mismatch after block {}", index));
  }
  // The data span excludes the sync marker and refers into the source's bytes without copying
  // them.
  return std::optional<RawBlock>{RawBlock{count, bytes.first(n)}};
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
