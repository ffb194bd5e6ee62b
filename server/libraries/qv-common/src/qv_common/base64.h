#pragma once
#include <string>
#include <string_view>

#include "qv_common/result.h"

// Base64 with the standard alphabet, without padding or with it.
namespace qv_common::base64 {

struct DecodeError {
  std::string message;
};

std::string encode_unpadded(std::string_view bytes);
// Padding and non-zero trailing bits are refused.
Result<std::string, DecodeError> decode_unpadded(std::string_view text);

// With "=" padding to a multiple of four characters, which decoding requires.
std::string encode_padded(std::string_view bytes);
Result<std::string, DecodeError> decode_padded(std::string_view text);

}  // namespace qv_common::base64
