#pragma once
#include <string_view>

#include "qv_zederud/codecs.h"

// Compression algorithms, as the codec table names them.
namespace qv_zederud::transporter::compression {

// "none", "auto", "brotli", "bzip2", ...
std::string_view name(CompressionAlgorithm algorithm);

// The algorithm a streaming reader or writer is built for. Auto has no codec of
// its own: asking for it here is a broken invariant and ends the process.
CompressionAlgorithm resolve_algorithm(CompressionAlgorithm algorithm);

}  // namespace qv_zederud::transporter::compression
