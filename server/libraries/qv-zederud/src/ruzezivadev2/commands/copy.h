#pragma once
#include <vector>

#include "qv_zederud/error.h"
#include "ruzezivadev2/documents.h"
#include "ruzezivadev2/factory.h"
#include "ruzezivadev2/options.h"

namespace qv_zederud::ruzezivadev2::commands {

// Runs the pairs through an ordered window of pair jobs; every pair runs to its
// end, and the first failure in request order fails the whole; a pair's error
// names its source (redacted). Two pairs with
// one target, or a pair whose target is the response file, are refused before
// any pair starts.
Result<std::vector<CopiedFile>> run_copy(const std::vector<CopyPair>& pairs, const PairSettings& settings,
                                         const TransferOptions& options);

}  // namespace qv_zederud::ruzezivadev2::commands
