/*
 * Records, under one mutex, each server whose failure had no answer with that failure's message;
 * note() adds servers, of() looks up a location's server, and not_tried() builds the error for
 * skipped work.
 */
#include "ruzezivadev2/commands/silence.h"

#include <fmt/format.h>

#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/io/store_error.h"

namespace qv_zederud::ruzezivadev2::commands {

std::optional<std::string> Silences::of(const request::Location& location) const {
  {
    std::lock_guard lock(mutex_);
    // Returns before resolving the server when nothing is recorded; the lock is released before
    // server_of runs.
    if (silent_.empty()) return std::nullopt;
  }
  auto server = io::server_of(location);
  // A server that cannot be resolved, or is empty, is never reported silent.
  if (!server.ok() || server->empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (auto found = silent_.find(*server); found != silent_.end()) return found->second;
  return std::nullopt;
}

void Silences::note(const TransporterError& error) {
  const auto* store = error.as<TransporterError::ObjectStore>();
  if (store == nullptr || !store->error.no_answer || store->error.server.empty()) return;
  std::lock_guard lock(mutex_);
  // emplace keeps the first message per server; later failures of it are ignored.
  silent_.emplace(store->error.server, store->error.message);
}

TransporterError Silences::not_tried(std::string_view op, const std::string& shown, const std::string& why) {
  return io::store_silence(StoreErrorKind::Generic,
                           fmt::format("{} failed for {}: not tried: the store did not answer ({})", op, shown, why),
                           "");
}

}  // namespace qv_zederud::ruzezivadev2::commands
