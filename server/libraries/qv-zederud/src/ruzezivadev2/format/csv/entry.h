#pragma once
#include "ruzezivadev2/format/entry.h"

// The CSV format as the dispatch takes it: its reader, its writer (text
// rendered on the CPU pool, the target's header and delimiter) and its
// capabilities.
namespace qv_zederud::ruzezivadev2::format::csv {

extern const FormatEntry kEntry;

}  // namespace qv_zederud::ruzezivadev2::format::csv
