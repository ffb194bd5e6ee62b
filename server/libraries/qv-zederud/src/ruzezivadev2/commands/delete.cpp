#include "ruzezivadev2/commands/delete.h"

#include <map>
#include <string>

#include <fmt/format.h>

#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/io/store_error.h"
#include "ruzezivadev2/request/url.h"
#include "transporter/interrupt.h"

namespace qv_zederud::ruzezivadev2::commands {
namespace {

// The store a location belongs to, for telling the files of a store that does
// not answer: its endpoint, account and bucket or container.
std::string store_of(const request::Location& location) {
  auto key = io::object_key(location);
  return key.ok() ? fmt::format("{} {}", request::label(key->kind), key->store()) : std::string();
}

}  // namespace

request::DeleteResponse run_delete(const std::vector<request::Location>& files,
                                   const pipeline::task::Sleeper& sleeper) {
  return delete_versions(files, {}, sleeper).response;
}

Deletions delete_versions(const std::vector<request::Location>& files,
                          const std::vector<std::optional<io::ObjectVersion>>& versions,
                          const pipeline::task::Sleeper& sleeper) {
  Deletions out;
  request::DeleteResponse& response = out.response;
  auto fail = [&](std::string shown, const TransporterError& error) {
    response.failed.push_back(request::DeleteFailure{std::move(shown), error.message()});
    out.outcomes.push_back(error);
  };
  // The stores that gave no answer, with the failure that showed it.
  std::map<std::string, std::string> silent;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const request::Location& location = files[i];
    if (transporter::interrupt::requested()) break;  // the run is asked to stop
    // Responses never carry a signed URL's query in clear.
    std::string shown = request::url::redact(location.uri);
    auto store = io::resolve(location);
    if (!store.ok()) {
      fail(std::move(shown), store.error());
      continue;
    }
    if (!silent.empty()) {
      if (auto found = silent.find(store_of(location)); found != silent.end()) {
        const TransporterError skipped = io::store_silence(
            StoreErrorKind::Generic, fmt::format("delete failed for {}: not tried: the store did not answer ({})",
                                                 store->display_uri(), found->second));
        fail(std::move(shown), skipped);
        continue;
      }
    }
    const std::optional<io::ObjectVersion> expected = i < versions.size() ? versions[i] : std::nullopt;
    auto deleted = pipeline::task::retry(
        "delete", pipeline::task::RetryPolicy{}, [&] { return store->delete_object(expected); }, sleeper);
    if (!deleted.ok()) {
      if (io::is_no_answer(deleted.error()))
        silent.emplace(store_of(location), deleted.error().as<TransporterError::ObjectStore>()->error.message);
      fail(std::move(shown), deleted.error());
      continue;
    }
    response.deleted.push_back(std::move(shown));
    out.outcomes.push_back(Status{});
  }
  return out;
}

}  // namespace qv_zederud::ruzezivadev2::commands
