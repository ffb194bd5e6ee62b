#include "transporter/algorithm.h"

#include "qv_common/fatal.h"

namespace qv_zederud::transporter::compression {

std::string_view name(CompressionAlgorithm algorithm) {
  if (algorithm == CompressionAlgorithm::Auto) return "auto";
  const CodecRow* row = codec_row(algorithm);
  return row != nullptr ? row->algorithm_name : "unknown";
}

CompressionAlgorithm resolve_algorithm(CompressionAlgorithm algorithm) {
  if (algorithm == CompressionAlgorithm::Auto) qv_common::fatal::fatal("Algorithm cannot be auto at this point");
  return algorithm;
}

}  // namespace qv_zederud::transporter::compression
