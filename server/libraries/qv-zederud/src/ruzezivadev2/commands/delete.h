#pragma once
#include <optional>
#include <vector>

#include "ruzezivadev2/io/object.h"
#include "transporter/retry.h"
#include "ruzezivadev2/request/documents.h"
#include "ruzezivadev2/request/location.h"

namespace qv_zederud::ruzezivadev2::commands {

// Deletes each location in order, retrying transient failures; a location that
// cannot be resolved or deleted is recorded in `failed`, never failing the
// whole. Once a store has given no answer to a delete after its retries, its
// remaining files are recorded as not tried, so that a dead store costs one
// file's retries rather than one per file; other failures (a missing object,
// a denied access) end only their own file.
request::DeleteResponse run_delete(const std::vector<request::Location>& files,
                                   const transporter::retry::Sleeper& sleeper = transporter::retry::sleep_for);

// The same, each file deleted only while it is still the version given for it
// (none: unconditionally), with the outcome of each file in order.
struct Deletions {
  request::DeleteResponse response;
  std::vector<Status> outcomes;
};
Deletions delete_versions(const std::vector<request::Location>& files,
                          const std::vector<std::optional<io::ObjectVersion>>& versions,
                          const transporter::retry::Sleeper& sleeper = transporter::retry::sleep_for);

}  // namespace qv_zederud::ruzezivadev2::commands
