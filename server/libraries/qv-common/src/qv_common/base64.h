#pragma once
#include <string>
#include <string_view>

#include "qv_common/result.h"

// Base64 with the standard alphabet and without padding.
namespace qv_common::base64 {

struct DecodeError {
  std::string message;
};

std::string encode_unpadded(std::string_view bytes);
// Padding and non-zero trailing bits are refused.
Result<std::string, DecodeError> decode_unpadded(std::string_view text);

}  // namespace qv_common::base64
