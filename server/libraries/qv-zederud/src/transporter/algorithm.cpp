#include "transporter/algorithm.h"

#include "qv_common/fatal.h"

namespace qv_zederud::transporter::compression {

std::string_view name(CompressionAlgorithm algorithm) {
  if (algorithm == CompressionAlgorithm::Auto) return "auto";
  const CodecRow* row = codec_row(algorithm);
  return row != nullptr ? row->algorithm_name : "unknown";
}

const std::map<CompressionAlgorithm, std::vector<std::string>>& compressions_map() {
  static const std::map<CompressionAlgorithm, std::vector<std::string>> map = [] {
    std::map<CompressionAlgorithm, std::vector<std::string>> extensions_of;
    for (const CodecRow& row : codec_rows()) {
      for (std::string_view extension : row.extensions)
        if (!extension.empty()) extensions_of[row.algorithm].emplace_back(extension);
    }
    return extensions_of;
  }();
  return map;
}

const std::unordered_map<std::string, CompressionAlgorithm>& extensions_to_compression_map() {
  static const std::unordered_map<std::string, CompressionAlgorithm> map = [] {
    std::unordered_map<std::string, CompressionAlgorithm> inverse;
    for (const auto& [algorithm, extensions] : compressions_map()) {
      for (const auto& extension : extensions) inverse.emplace(extension, algorithm);
    }
    return inverse;
  }();
  return map;
}

CompressionAlgorithm resolve_algorithm(CompressionAlgorithm algorithm) {
  if (algorithm == CompressionAlgorithm::Auto) qv_common::fatal::fatal("Algorithm cannot be auto at this point");
  return algorithm;
}

}  // namespace qv_zederud::transporter::compression
