#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Randomness from the kernel's cryptographically secure source.
namespace qv_common::random {

// Fills `size` bytes at `out`. A source that cannot be read is a fatal error.
void fill(void* out, std::size_t size);

// A uniformly drawn 32-bit value.
std::uint32_t next_u32();

// 32 characters drawn uniformly from A-Z, a-z and 0-9.
std::string password();

}  // namespace qv_common::random
