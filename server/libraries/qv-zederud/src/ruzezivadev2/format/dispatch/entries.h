#pragma once
#include "qv_zederud/formats.h"
#include "ruzezivadev2/format/entry.h"

// Every format's entry, as its folder exports it (its reader, its writer, its
// capabilities), beside its row in qv_zederud/formats.h. Adding a format
// means adding its folder's entry here.
namespace qv_zederud::ruzezivadev2::format::dispatch {

const FormatEntry& format_entry(Format format);

}  // namespace qv_zederud::ruzezivadev2::format::dispatch
