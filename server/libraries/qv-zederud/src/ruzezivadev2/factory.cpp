/*
 * Gives the last path segment of a URI, and a pair copy that always fails with an error saying
 * copying is not available.
 */
#include "ruzezivadev2/factory.h"

namespace qv_zederud::ruzezivadev2 {

// "a/b/c.csv" gives "c.csv"; a URI ending in a slash gives an empty name.
std::string basename(std::string_view uri) {
  auto slash = uri.rfind('/');
  return std::string(slash == std::string_view::npos ? uri : uri.substr(slash + 1));
}

Result<PairResult> execute_pair(const Location&, const Location&, const PairSettings&,
                                const std::shared_ptr<const TransferOptions>&, const std::shared_ptr<Scheduler>&) {
  return other_error("copying is not available in this build yet");
}

}  // namespace qv_zederud::ruzezivadev2
