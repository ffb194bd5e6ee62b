#include "ruzezivadev2/format/avro/container.h"

#include "ruzezivadev2/format/avro/source.h"

namespace qv_zederud::ruzezivadev2::format::avro {

std::optional<std::int64_t> read_long(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (pos + i >= bytes.size()) return std::nullopt;
    const std::uint8_t byte = bytes[pos + i];
    u |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      pos += i + 1;
      return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
    }
  }
  return std::nullopt;
}

Result<Header> read_header(std::span<const std::uint8_t> file) {
  BufferSource source(file);
  QV_TRY(auto header, read_header(static_cast<Source&>(source)));
  header.size = source.position();
  return header;
}

Result<ContainerLayout> walk_blocks(std::span<const std::uint8_t> file) {
  BufferSource source(file);
  ContainerLayout layout;
  QV_TRY(layout.header, read_header(static_cast<Source&>(source)));
  layout.header.size = source.position();
  for (std::size_t index = 1;; ++index) {
    const std::size_t begin = source.position();
    QV_TRY(auto block, read_block(source, layout.header.sync, index));
    if (!block) break;
    layout.blocks.push_back(BlockSpan{begin, source.position(), block->count});
  }
  return layout;
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
