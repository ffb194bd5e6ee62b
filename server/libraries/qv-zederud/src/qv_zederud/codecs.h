#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

// Every codec in one table: its names (in requests, messages and Avro files),
// extensions, magic number and streaming coders. Adding a codec means adding its
// row (and its coder classes).
namespace qv_zederud {

// The compression of one side of a transfer or of an Avro block, and of the
// streaming reader or writer that decodes or encodes it. Deflate (a raw deflate
// stream) and Snappy (one raw snappy block) are Avro's block codecs alone.
// Rows follow this order, and so do the request names that messages and the
// help list ("zip" before "deflate").
enum class Codec : std::uint8_t { None, Brotli, Bzip, Zlib, Gzip, Lz4, Xz, Zstd, Deflate, Snappy };

// What a request's `decompress` or `compress` names: auto (the codec goes by
// the file name) or a codec ("none" as well: no codec), and which of the
// codec's request names was given, so that the request is written back as given.
struct CodecChoice {
  std::optional<Codec> codec;  // none: auto
  std::uint8_t spelling = 0;   // which of the row's `requests` was given
  bool operator==(const CodecChoice&) const = default;
};

class Decoder;
class Encoder;

// The coders of each codec, defined beside their classes (decoders.cpp,
// encoders.cpp). The caller runs init() before the first step.
std::unique_ptr<Decoder> new_brotli_decoder();
std::unique_ptr<Decoder> new_bzip2_decoder();
std::unique_ptr<Decoder> new_gzip_decoder();
std::unique_ptr<Decoder> new_lz4_decoder();
std::unique_ptr<Decoder> new_xz_decoder();
std::unique_ptr<Decoder> new_zlib_decoder();
std::unique_ptr<Decoder> new_zstd_decoder();
std::unique_ptr<Decoder> new_deflate_decoder();
std::unique_ptr<Decoder> new_snappy_decoder();
std::unique_ptr<Encoder> new_brotli_encoder();
std::unique_ptr<Encoder> new_bzip2_encoder();
std::unique_ptr<Encoder> new_gzip_encoder();
std::unique_ptr<Encoder> new_lz4_encoder();
std::unique_ptr<Encoder> new_xz_encoder();
std::unique_ptr<Encoder> new_zlib_encoder();
std::unique_ptr<Encoder> new_zstd_encoder();

struct CodecRow {
  Codec codec;
  std::string_view algorithm_name;             // in decoder and encoder messages: "bzip2"
  std::string_view display;                    // in error messages: "Bzip"
  std::array<std::string_view, 2> requests;    // what requests call it ("deflate" and "gzip"); unused slots empty
  std::string_view avro;                       // its "avro.codec" value; empty: Avro blocks never use it
  std::array<std::string_view, 2> extensions;  // lower case; the first is given to target files
  bool (*has_magic)(std::string_view data);    // whether data starts as this codec's does; none: no check
  // The decoded size that compressed data states in a header or trailer; none:
  // the codec writes none down. Data may lie: a hint only.
  std::optional<std::uint64_t> (*stated_size)(std::string_view data);
  std::unique_ptr<Decoder> (*new_decoder)();  // none for Codec::None
  std::unique_ptr<Encoder> (*new_encoder)();  // none where nothing writes the codec
};

// Every codec, in Codec order.
std::span<const CodecRow> codec_rows();
const CodecRow& codec_row(Codec codec);
// The codec whose extensions hold `extension` (lower case).
std::optional<Codec> codec_from_extension(std::string_view extension);
// The codec of an "avro.codec" value: "null", "deflate", "zstandard", ...
std::optional<Codec> codec_from_avro_name(std::string_view name);

// "None", "Brotli", ...
std::string_view display_name(Codec codec);
// "none", "brotli", "bzip2", ...: the name in decoder and encoder messages.
std::string_view algorithm_name(Codec codec);

// "auto", "none", "deflate", ...: the name the request gave.
std::string_view request_name(CodecChoice choice);
std::optional<CodecChoice> codec_choice_from_request_name(std::string_view name);
// "auto" and every row's request names, in table order.
std::span<const std::string_view> codec_request_names();

}  // namespace qv_zederud
