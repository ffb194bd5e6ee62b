#pragma once
#include "ruzezivadev2/format/entry.h"

// The Avro format as the dispatch takes it: its reader, its writer (one
// container file, a block per batch) and its capabilities.
namespace qv_zederud::ruzezivadev2::format::avro {

extern const FormatEntry kEntry;

}  // namespace qv_zederud::ruzezivadev2::format::avro
