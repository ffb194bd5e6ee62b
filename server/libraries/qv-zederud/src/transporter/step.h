#pragma once
#include <cstddef>

// What the streaming encoders and decoders share.
namespace qv_zederud::transporter::compression {

// Moves the caller's cursors by what a library call took and gave.
inline void advance(const char*& in, std::size_t& in_left, std::size_t taken, char*& out, std::size_t& out_left,
                    std::size_t written) {
  in += taken;
  in_left -= taken;
  out += written;
  out_left -= written;
}

}  // namespace qv_zederud::transporter::compression
