#include "transporter/algorithm.h"

#include "qv_common/fatal.h"

namespace qv_zederud::transporter::compression {

std::string_view name(CompressionAlgorithm algorithm) {
  switch (algorithm) {
    case CompressionAlgorithm::None: return "none";
    case CompressionAlgorithm::Auto: return "auto";
    case CompressionAlgorithm::Brotli: return "brotli";
    case CompressionAlgorithm::Bzip2: return "bzip2";
    case CompressionAlgorithm::Gzip: return "gzip";
    case CompressionAlgorithm::Lz4: return "lz4";
    case CompressionAlgorithm::Xz: return "xz";
    case CompressionAlgorithm::Zlib: return "zlib";
    case CompressionAlgorithm::Zstd: return "zstd";
  }
  return "unknown";
}

const std::map<CompressionAlgorithm, std::vector<std::string>>& compressions_map() {
  static const std::map<CompressionAlgorithm, std::vector<std::string>> map{
      {CompressionAlgorithm::Brotli, {"br"}}, {CompressionAlgorithm::Bzip2, {"bz2"}},
      {CompressionAlgorithm::Gzip, {"gz", "z"}}, {CompressionAlgorithm::Lz4, {"lz4"}},
      {CompressionAlgorithm::Xz, {"xz"}},       {CompressionAlgorithm::Zlib, {"zlib"}},
      {CompressionAlgorithm::Zstd, {"zstd"}},
  };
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
