#include "ruzezivadev2/request/options.h"

#include <limits>

namespace qv_zederud::ruzezivadev2::request {

TransferOptions CmdArgs::options() const {
  TransferOptions options;
  if (staging_threshold_mb) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    options.staging_threshold = *staging_threshold_mb >= (1ull << 44) ? std::numeric_limits<std::uint64_t>::max()
                                                                      : *staging_threshold_mb * kMiB;
  }
  if (max_staged) options.max_staged = *max_staged;
  if (max_streaming) options.max_streaming = *max_streaming;
  options.response = response;
  return options;
}

}  // namespace qv_zederud::ruzezivadev2::request
