#pragma once
// Local files as sources.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_zederud/error.h"
#include "transporter/file_streams.h"

namespace qv_zederud::ruzezivadev2::io {

// Opens the local file `file` to read it as a source (transporter::open_local_file:
// only a regular file, never waiting). A folder, a device, a FIFO or a socket
// is refused before anything is read, as an ObjectStore NotFound error
// "{op} failed for {file}: ..."; a failed read is an I/O error
// "{op} failed for {file}".
Result<transporter::LocalFileReader> open_source_file(const std::string& file, std::string_view op);

// Removes the hidden upload files (see upload_temp_name) of the local target
// object paths `targets` that no live writer holds: those a killed run left.
// Returns how many were removed.
std::size_t remove_dead_uploads(const std::vector<std::string>& targets);

// Called by the delete of a local file's version between its check and the
// unlink or put-back that follows, with the file's path: tests put a new
// version in place at that moment. Empty otherwise.
extern std::function<void(const std::string&)> delete_check_hook;

}  // namespace qv_zederud::ruzezivadev2::io
