#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/avro/source.h"

// The layout of Avro object container files: the header (magic, metadata map,
// sync marker) and the data blocks that follow it. No schema and no codec is
// needed to walk them, so a file held in memory can be cut at block boundaries
// into pieces that each decode on their own behind a copy of the header.
namespace qv_zederud::ruzezivadev2::format::avro {

inline constexpr std::array<std::uint8_t, 4> kMagic{'O', 'b', 'j', 1};
inline constexpr std::size_t kSyncSize = 16;
using SyncMarker = std::array<std::uint8_t, kSyncSize>;

// The most bytes one block may hold, compressed or not.
inline constexpr std::size_t kMaxBlockBytes = std::size_t{512} << 20;

// One zig-zag varint long at `pos` (at most 10 bytes), moving `pos` past it.
// Nothing when the bytes end first or a tenth byte still continues; `pos` then
// stays where it was.
std::optional<std::int64_t> read_long(std::span<const std::uint8_t> bytes, std::size_t& pos);

// Appends the zig-zag varint form of `value`.
inline void write_long(std::int64_t value, std::string& out) {
  auto u = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  while (u >= 0x80) {
    out.push_back(static_cast<char>(u | 0x80));
    u >>= 7;
  }
  out.push_back(static_cast<char>(u));
}

struct Header {
  std::map<std::string, std::string> metadata;
  SyncMarker sync{};
  // Bytes from the start of the file to the first block.
  std::size_t size = 0;
};

struct BlockSpan {
  // The whole block: count, byte size, data and sync marker.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::int64_t count = 0;
};

struct ContainerLayout {
  Header header;
  std::vector<BlockSpan> blocks;
};

// Reads the header of a file held in memory.
Result<Header> read_header(std::span<const std::uint8_t> file);

// Reads the header from `source`.
Result<Header> read_header(Source& source);

struct RawBlock {
  std::int64_t count = 0;
  std::span<const std::uint8_t> data;  // as stored, still compressed
};

// The next data block, its sync marker checked; nothing at the end of the file.
// `index` counts blocks from 1, for messages.
Result<std::optional<RawBlock>> read_block(Source& source, const SyncMarker& sync, std::size_t index);

// The header and every block of a whole file held in memory. Fails (Other,
// "avro: ...") when the header is cut short, a count or size is negative or
// runs past the end, or a block does not end with the header's sync marker.
Result<ContainerLayout> walk_blocks(std::span<const std::uint8_t> file);

}  // namespace qv_zederud::ruzezivadev2::format::avro
