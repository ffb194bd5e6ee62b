#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "qv_zederud/codecs.h"
#include "qv_zederud/error.h"
#include "transporter/compression.h"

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
  // Gives back the room past the first `size` bytes, which it keeps.
  void shrink(std::size_t size);
  // Gives the room back: empty again.
  void release();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The expanded data of one compressed block, read a piece at a time through
// the codec's streaming decoder, the one that decompresses sources, so that a
// large block need not be held whole. It is counted as it is expanded and never
// passes `limit` bytes: more fails, whatever the input claims.
class BlockExpander {
 public:
  // Expands `in`, which must outlive it. Fails at once when the data states a
  // size past the limit.
  static Result<std::unique_ptr<BlockExpander>> open(Codec codec, std::span<const std::uint8_t> in, std::size_t limit);

  // The size that the data states, a hint only (data may lie).
  std::optional<std::size_t> stated_size() const { return stated_size_; }
  // Up to `size` bytes into `out`; 0 once the data has ended. Fails when the
  // data is damaged, ends early or expands past the limit. `size` is at least
  // 1 until the limit is reached; from there on, a read checks that the data
  // ends.
  Result<std::size_t> read(std::uint8_t* out, std::size_t size);

 private:
  BlockExpander(Codec codec, std::string_view in, std::size_t limit)
      : codec_(codec), reader_(in, codec), limit_(limit) {}
  Result<std::size_t> expand(std::uint8_t* out, std::size_t size);

  Codec codec_;
  transporter::compression::DecompressingReader reader_;
  std::size_t limit_;
  std::size_t expanded_ = 0;
  std::optional<std::size_t> stated_size_;
};

// Whether blocks of `codec` are expanded a piece at a time: every compressed
// one but snappy, whose checksum covers the whole block.
inline bool expands_in_pieces(Codec codec) { return codec != Codec::None && codec != Codec::Snappy; }

// The data of one block. Compressed data is expanded into `out` by the codec's
// streaming decoder, the one that decompresses sources, counted as it is
// expanded and never past `limit` bytes: more fails, whatever the input claims.
// Uncompressed data is returned as it is.
Result<std::span<const std::uint8_t>> decompress(Codec codec, std::span<const std::uint8_t> in, BlockBuffer& out,
                                                 std::size_t limit);

}  // namespace qv_zederud::ruzezivadev2::format::avro
