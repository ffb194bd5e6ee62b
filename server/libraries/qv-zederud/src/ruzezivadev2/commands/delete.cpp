/*
 * Deletes a list of locations one by one, each through its resolved store with retries, and
 * collects the shown URIs into deleted or failed along with an outcome for each file. run_delete
 * is delete_versions with no versions, and one Silences record shared across the loop lets an
 * earlier failure of a store skip that store's later files.
 */
#include "ruzezivadev2/commands/delete.h"

#include <string>

#include "ruzezivadev2/commands/silence.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/request/url.h"
#include "transporter/interrupt.h"

namespace qv_zederud::ruzezivadev2::commands {

request::DeleteResponse run_delete(const std::vector<request::Location>& files,
                                   const transporter::retry::Sleeper& sleeper) {
  return delete_versions(files, {}, sleeper).response;
}

Deletions delete_versions(const std::vector<request::Location>& files,
                          const std::vector<std::optional<io::ObjectVersion>>& versions,
                          const transporter::retry::Sleeper& sleeper) {
  Deletions out;
  request::DeleteResponse& response = out.response;
  // Every failed file adds one entry to both lists, so outcomes stays index-aligned with the files
  // handled.
  auto fail = [&](std::string shown, const TransporterError& error) {
    response.failed.push_back(request::DeleteFailure{std::move(shown), error.message()});
    out.outcomes.push_back(error);
  };
  Silences silences;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const request::Location& location = files[i];
    // Files after a stop request appear in neither list, so outcomes can end shorter than files.
    if (transporter::interrupt::requested()) break;  // the run is asked to stop
    // Responses never carry a signed URL's query in clear.
    std::string shown = request::url::redact(location.uri);
    auto store = io::resolve(location);
    if (!store.ok()) {
      fail(std::move(shown), store.error());
      continue;
    }
    if (auto why = silences.of(location)) {
      fail(std::move(shown), Silences::not_tried("delete", store->display_uri(), *why));
      continue;
    }
    // A shorter versions vector, such as the empty one run_delete passes, leaves the remaining
    // files unconditional.
    const std::optional<io::ObjectVersion> expected = i < versions.size() ? versions[i] : std::nullopt;
    auto deleted = transporter::retry::retry(
        "delete", transporter::retry::RetryPolicy{}, [&] { return store->delete_object(expected); }, sleeper);
    if (!deleted.ok()) {
      silences.note(deleted.error());
      fail(std::move(shown), deleted.error());
      continue;
    }
    response.deleted.push_back(std::move(shown));
    out.outcomes.push_back(Status{});
  }
  return out;
}

}  // namespace qv_zederud::ruzezivadev2::commands
