#pragma once
#include "ruzezivadev2/format/entry.h"

// The Excel format as the dispatch takes it: its reader (read-only) and its
// capabilities.
namespace qv_zederud::ruzezivadev2::format::excel {

extern const FormatEntry kEntry;

}  // namespace qv_zederud::ruzezivadev2::format::excel
