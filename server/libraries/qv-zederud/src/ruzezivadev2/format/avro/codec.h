#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "qv_zederud/error.h"

// Block compression of object container files. Internal to the Avro module.
namespace qv_zederud::ruzezivadev2::format::avro {

enum class BlockCodec : std::uint8_t { Null, Deflate, Snappy, Bzip2, Xz, Zstandard };

// The codec of an "avro.codec" value; an absent value means null.
Result<BlockCodec> codec_named(std::string_view name);

// The data of one block. Compressed data is expanded into `out` (reused between
// blocks), and never past `limit` bytes: more fails, whatever the input claims.
// Uncompressed data is returned as it is.
Result<std::span<const std::uint8_t>> decompress(BlockCodec codec, std::span<const std::uint8_t> in,
                                                 std::vector<std::uint8_t>& out, std::size_t limit);

}  // namespace qv_zederud::ruzezivadev2::format::avro
