#pragma once
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_zederud/codecs.h"

// Compression algorithms and their file extensions, as the codec table gives them.
namespace qv_zederud::transporter::compression {

// "none", "auto", "brotli", "bzip2", ...
std::string_view name(CompressionAlgorithm algorithm);

// Algorithm -> its file extensions ("gz" before "z"). Built once, on first use.
const std::map<CompressionAlgorithm, std::vector<std::string>>& compressions_map();
// Lower-case extension -> algorithm; the inverse of compressions_map().
const std::unordered_map<std::string, CompressionAlgorithm>& extensions_to_compression_map();

// The algorithm a streaming reader or writer is built for. Auto has no codec of
// its own: asking for it here is a broken invariant and ends the process.
CompressionAlgorithm resolve_algorithm(CompressionAlgorithm algorithm);

}  // namespace qv_zederud::transporter::compression
