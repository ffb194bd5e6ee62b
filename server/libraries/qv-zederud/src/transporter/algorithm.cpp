/*
 * Looks up a codec's message name in its codec table row.
 */
#include "transporter/algorithm.h"

namespace qv_zederud::transporter::compression {

std::string_view name(Codec algorithm) { return codec_row(algorithm).algorithm_name; }

}  // namespace qv_zederud::transporter::compression
