#pragma once
#include <vector>

#include "ruzezivadev2/request/documents.h"
#include "ruzezivadev2/request/location.h"

namespace qv_zederud::ruzezivadev2::commands {

// Deletes each location in order; a location that cannot be resolved or deleted
// is recorded in `failed`, never failing the whole.
request::DeleteResponse run_delete(const std::vector<request::Location>& files);

}  // namespace qv_zederud::ruzezivadev2::commands
