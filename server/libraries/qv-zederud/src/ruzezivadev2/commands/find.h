#pragma once
#include <string>
#include <string_view>

#include "qv_zederud/error.h"
#include "ruzezivadev2/request/documents.h"

namespace qv_zederud::ruzezivadev2::commands {

// Lists the files matching the source's wildcard that the cursor has not seen.
Result<request::FindResponse> run_find(const request::FindRequest& request);

// A listed name placed into the URI of its folder (see find::folder_uri), at
// the end of its path: the query (a SAS token) stays the query. Refused when
// the name would address something other than a file directly in the folder,
// percent-encoded otherwise.
Result<std::string> name_in_uri(std::string_view folder_uri, std::string_view name);

// The identity of the source's folder that keys its cursor entry: the store
// (kind, endpoint, account, bucket or container) and the folder's path (on the
// local disk with its links followed), however the URI spells them; and the
// identity that earlier releases gave it, by the endpoint as written, when
// that differs.
struct FolderIdentity {
  std::string folder;
  std::string former;  // empty when the same
};
Result<FolderIdentity> folder_identity(const request::Location& source);

}  // namespace qv_zederud::ruzezivadev2::commands
