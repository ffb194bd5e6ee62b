#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qv_zederud/codecs.h"
#include "qv_zederud/error.h"

// Block compression of object container files. Internal to the Avro module.
namespace qv_zederud::ruzezivadev2::format::avro {

// The codec of an "avro.codec" value, by its row in the codec table; an absent
// value means null (Codec::None).
Result<Codec> codec_named(std::string_view name);

// Room for the expanded data of a block, reused from block to block. It grows
// with realloc, which moves a large allocation by remapping its pages, and
// leaves new room uninitialised: growing to N bytes holds N bytes, where a
// vector would hold the old copy as well and touch every new page with zeros.
class BlockBuffer {
 public:
  BlockBuffer() = default;
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  ~BlockBuffer();

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  // Keeps the first min(size(), `size`) bytes; fails when memory runs out.
  Status resize(std::size_t size);
  // Gives the room back: empty again.
  void release();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The data of one block. Compressed data is expanded into `out` by the codec's
// streaming decoder, the one that decompresses sources, counted as it is
// expanded and never past `limit` bytes: more fails, whatever the input claims.
// Uncompressed data is returned as it is.
Result<std::span<const std::uint8_t>> decompress(Codec codec, std::span<const std::uint8_t> in, BlockBuffer& out,
                                                 std::size_t limit);

}  // namespace qv_zederud::ruzezivadev2::format::avro
