#include "ruzezivadev2/commands/delete.h"

#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/request/url.h"
#include "transporter/interrupt.h"

namespace qv_zederud::ruzezivadev2::commands {

request::DeleteResponse run_delete(const std::vector<request::Location>& files) {
  request::DeleteResponse response;
  for (const request::Location& location : files) {
    if (transporter::interrupt::requested()) break;  // the run is asked to stop
    // Responses never carry a signed URL's query in clear.
    std::string shown = request::url::redact(location.uri);
    auto store = io::resolve(location);
    if (!store.ok()) {
      response.failed.push_back(request::DeleteFailure{std::move(shown), store.error().message()});
      continue;
    }
    if (auto deleted = store->delete_object(); !deleted.ok()) {
      response.failed.push_back(request::DeleteFailure{std::move(shown), deleted.error().message()});
      continue;
    }
    response.deleted.push_back(std::move(shown));
  }
  return response;
}

}  // namespace qv_zederud::ruzezivadev2::commands
