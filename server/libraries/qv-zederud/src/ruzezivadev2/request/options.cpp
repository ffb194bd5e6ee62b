/*
 * Builds TransferOptions from the command line, keeping defaults for anything absent; megabytes
 * become bytes by shifting left 20, so 300 gives 314572800.
 */
#include "ruzezivadev2/request/options.h"

namespace qv_zederud::ruzezivadev2::request {

TransferOptions CmdArgs::options() const {
  TransferOptions options;
  if (staging_threshold_mb) options.staging_threshold = *staging_threshold_mb << 20;
  if (max_staged) options.max_staged = *max_staged;
  if (max_streaming) options.max_streaming = *max_streaming;
  options.response = response;
  return options;
}

}  // namespace qv_zederud::ruzezivadev2::request
