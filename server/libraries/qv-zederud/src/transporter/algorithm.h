#pragma once
#include <string_view>

#include "qv_zederud/codecs.h"

// Compression algorithms, as the codec table names them.
namespace qv_zederud::transporter::compression {

// "none", "brotli", "bzip2", ...: the name in decoder and encoder messages.
std::string_view name(Codec algorithm);

}  // namespace qv_zederud::transporter::compression
