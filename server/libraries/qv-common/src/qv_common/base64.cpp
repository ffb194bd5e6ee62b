/*
 * Encodes and decodes standard-alphabet base64, with the padded forms built on the unpadded ones:
 * encode_padded appends '=' to encode_unpadded's output, and decode_padded checks the length,
 * strips the padding and hands the rest to decode_unpadded. Decoding looks each symbol up in a
 * 256-entry reverse table built at compile time.
 */
#include "qv_common/base64.h"

#include <array>

#include <fmt/format.h>

namespace qv_common::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte maps to -1 except the 64 alphabet characters, which map to their index, so one lookup
// both validates and decodes a symbol.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> table{};
  for (auto& t : table) t = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

}  // namespace

std::string encode_unpadded(std::string_view bytes) {
  std::string out;
  // The unpadded length is ceil(4n/3): 5 bytes give (20 + 2) / 3 = 7 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and two give three; the bits beyond the input are zero,
  // as decode_unpadded requires.
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(v >> shift) & 63];
  }
  return out;
}

Result<std::string, DecodeError> decode_unpadded(std::string_view text) {
  // One trailing symbol carries only 6 bits, too few for a byte, so no byte count encodes to a
  // length of 1 mod 4.
  if (text.size() % 4 == 1) return DecodeError{fmt::format("invalid base64 input length {}", text.size())};
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = kTable[static_cast<unsigned char>(text[i])];
    if (v < 0)
      return DecodeError{fmt::format("invalid base64 symbol {} at offset {}",
                                     static_cast<unsigned>(static_cast<unsigned char>(text[i])), i)};
    // At most 13 bits are ever pending, so older bits shifting out of the unsigned accumulator do
    // no harm.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The 2 or 4 leftover bits must be zero so every byte string has one encoding: "QQ" decodes to
  // "A", while "QR" is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return DecodeError{
        fmt::format("invalid last base64 symbol at offset {} (non-zero trailing bits)", text.size() - 1)};
  return out;
}

std::string encode_padded(std::string_view bytes) {
  std::string out = encode_unpadded(bytes);
  // (3 - n % 3) % 3 adds 0, 2 or 1 '=' for n % 3 of 0, 1 or 2.
  out.append((3 - bytes.size() % 3) % 3, '=');
  return out;
}

Result<std::string, DecodeError> decode_padded(std::string_view text) {
  if (text.size() % 4 != 0) return DecodeError{fmt::format("invalid padded base64 input length {}", text.size())};
  // At most two '=' are stripped; any other '=' reaches decode_unpadded and fails as an invalid
  // symbol.
  for (int pad = 0; pad < 2 && text.ends_with('='); ++pad) text.remove_suffix(1);
  return decode_unpadded(text);
}

}  // namespace qv_common::base64
