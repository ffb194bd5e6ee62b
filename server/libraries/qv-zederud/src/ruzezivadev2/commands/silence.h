#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qv_zederud/error.h"
#include "ruzezivadev2/request/location.h"

namespace qv_zederud::ruzezivadev2::commands {

// The servers that gave no answer during one run, shared by all its files and
// pairs (from any thread): once a server has failed a file after its retries,
// the work still to be done behind it, in any bucket or container, is not
// tried, so that a dead server costs one file's retries, not one per
// container.
class Silences {
 public:
  // The failure that showed the server of `location` silent, if one did.
  std::optional<std::string> of(const request::Location& location) const;
  // Keeps the server of a failure that shows it silent.
  void note(const TransporterError& error);
  // The failure of `op` on `shown` (a redacted URI) left untried because of
  // `why`, as of().
  static TransporterError not_tried(std::string_view op, const std::string& shown, const std::string& why);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> silent_;  // server -> the message of its failure
};

}  // namespace qv_zederud::ruzezivadev2::commands
