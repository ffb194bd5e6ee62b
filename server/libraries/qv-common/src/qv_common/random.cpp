#include "qv_common/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

#include "qv_common/fatal.h"
#include "qv_common/files.h"

namespace qv_common::random {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kPasswordLength = 32;

}  // namespace

void fill(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = files::retry_interrupted([&] { return ::getrandom(bytes + filled, size - filled, 0); });
    if (n < 0) fatal::fatal(fmt::format("Failed to read the secure random source: {}", files::os_error_text(errno)));
    filled += static_cast<std::size_t>(n);
  }
}

std::uint32_t next_u32() {
  std::uint32_t value = 0;
  fill(&value, sizeof value);
  return value;
}

std::string password() {
  // The top 6 bits pick the character; values at or above 62 * 2^26 would pick
  // past the alphabet and are drawn again, so every character is equally likely.
  constexpr std::uint32_t kZone = 62u << 26;
  std::string out;
  out.reserve(kPasswordLength);
  while (out.size() < kPasswordLength) {
    const std::uint32_t value = next_u32();
    if (value >= kZone) continue;
    out += kAlphabet[value >> 26];
  }
  return out;
}

}  // namespace qv_common::random
