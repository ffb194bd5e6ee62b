#pragma once
#include <vector>

#include "qv_zederud/error.h"
#include "ruzezivadev2/pipeline/factory.h"
#include "ruzezivadev2/request/documents.h"
#include "ruzezivadev2/request/options.h"

namespace qv_zederud::ruzezivadev2::commands {

// Runs the pairs through an ordered window of pair jobs; every pair runs to its
// end, and the first failure in request order fails the whole; a pair's error
// names its source (redacted). Two pairs with
// one target, a pair whose target is its own source and a pair whose target is
// the response file are refused before any pair starts.
Result<std::vector<request::CopiedFile>> run_copy(const std::vector<request::CopyPair>& pairs,
                                                  const request::PairSettings& settings,
                                                  const request::TransferOptions& options);

}  // namespace qv_zederud::ruzezivadev2::commands
