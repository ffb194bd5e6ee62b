#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "qv_common/fatal.h"
#include "qv_zederud/error.h"
#include "transporter/algorithm.h"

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

// The decoder or encoder that `factory` of the algorithm's codec row makes, set
// up. Asking for one of an algorithm without (None, Auto) is a broken invariant
// and ends the process.
template <class Coder>
Result<std::unique_ptr<Coder>> make_coder(CompressionAlgorithm algorithm,
                                          std::unique_ptr<Coder> (*CodecRow::*factory)(), std::string_view kind) {
  const CodecRow* row = codec_row(algorithm);
  if (row == nullptr || row->*factory == nullptr) {
    qv_common::fatal::fatal(fmt::format("no {} for algorithm {}", kind, name(algorithm)));
  }
  std::unique_ptr<Coder> coder = (row->*factory)();
  QV_TRY_VOID(coder->init());
  return coder;
}

}  // namespace qv_zederud::transporter::compression
