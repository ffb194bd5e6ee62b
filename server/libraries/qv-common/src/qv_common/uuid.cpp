#include "qv_common/uuid.h"

#include <fmt/format.h>

#include "qv_common/random.h"

namespace qv_common::uuid {

std::string new_v4_hex() {
  unsigned char bytes[16];
  random::fill(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace qv_common::uuid
