#pragma once
#include "ruzezivadev2/format/entry.h"

// The NDJSON format as the dispatch takes it: its reader, its writer (text
// rendered on the CPU pool) and its capabilities.
namespace qv_zederud::ruzezivadev2::format::ndjson {

extern const FormatEntry kEntry;

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
