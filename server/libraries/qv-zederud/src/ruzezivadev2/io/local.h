#pragma once
// Local files as sources.
#include <string>
#include <string_view>

#include "qv_common/files.h"
#include "qv_zederud/error.h"

namespace qv_zederud::ruzezivadev2::io {

// Opens the local file `file` to read it as a source. Only a regular file is
// taken (symbolic links followed): a folder, a device, a FIFO or a socket is
// refused before anything is read, as an ObjectStore NotFound error
// "{op} failed for {file}: ...". Opening never waits (for the writer of a
// FIFO), and the type is checked again on the open descriptor, so a file
// swapped for a FIFO or a device after the first check is refused as well.
Result<qv_common::files::UniqueFd> open_source_file(const std::string& file, std::string_view op);

}  // namespace qv_zederud::ruzezivadev2::io
