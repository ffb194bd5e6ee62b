#pragma once
#include "ruzezivadev2/format/entry.h"

// The Parquet format as the dispatch takes it: its reader, its writer (row
// groups encoded at once, a file without columns refused rows) and its
// capabilities.
namespace qv_zederud::ruzezivadev2::format::parquet {

extern const FormatEntry kEntry;

}  // namespace qv_zederud::ruzezivadev2::format::parquet
