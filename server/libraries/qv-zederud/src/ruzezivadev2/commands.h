#pragma once
#include <string>
#include <vector>

#include "qv_common/yaml/value.h"
#include "ruzezivadev2/cli.h"
#include "ruzezivadev2/documents.h"
#include "ruzezivadev2/error.h"
#include "ruzezivadev2/factory.h"

namespace qv_zederud::ruzezivadev2 {

// Reads the request record of a command from its resolved document and runs the
// command; the result is the response document.
Result<qv_common::yaml::Value> run_command(CommandKind kind, const qv_common::yaml::Value& request,
                                           const CmdArgs& args);

// Runs the pairs through an ordered window of pair jobs; every pair runs to its
// end, and the first failure in request order fails the whole.
Result<std::vector<CopiedFile>> run_copy(const std::vector<CopyPair>& pairs, const PairSettings& settings,
                                         const TransferOptions& options);

// Lists the files matching the source's wildcard that the cursor has not seen.
Result<FindResponse> run_find(const FindRequest& request);

// Finds the new files and copies them into the target folder; with `purge`,
// deletes the files that earlier runs processed.
Result<CopyResponse> run_find_copy(const FindCopyRequest& request, const TransferOptions& options);

// The name a found file gets in the target folder of find-copy.
std::string find_copy_target_name(std::string_view name, const std::optional<FormatSpec>& target_format,
                                  std::optional<CompressionAlgorithmSpec> compress);

// Deletes each location in order; a location that cannot be resolved or deleted
// is recorded in `failed`, never failing the whole.
DeleteResponse run_delete(const std::vector<Location>& files);

// The sample documents printed by `samples`.
std::string samples_text();

}  // namespace qv_zederud::ruzezivadev2
