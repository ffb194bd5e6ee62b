#pragma once
#include "ruzezivadev2/format/entry.h"

// The EBCDIC format as the dispatch takes it: its reader (read-only, with the
// copybook of the source's options) and its capabilities.
namespace qv_zederud::ruzezivadev2::format::ebcdic {

extern const FormatEntry kEntry;

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic
