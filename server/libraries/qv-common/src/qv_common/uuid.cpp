/*
 * Makes a random version-4 UUID by filling 16 random bytes, forcing the version and variant bits,
 * and returning the bytes as lower-case hexadecimal.
 */
#include "qv_common/uuid.h"

#include "qv_common/random.h"
#include "qv_common/text.h"

namespace qv_common::uuid {

std::string new_v4_hex() {
  unsigned char bytes[16];
  random::fill(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return text::lower_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace qv_common::uuid
