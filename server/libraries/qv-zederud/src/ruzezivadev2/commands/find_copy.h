#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "qv_zederud/error.h"
#include "ruzezivadev2/request/documents.h"
#include "ruzezivadev2/request/options.h"
#include "ruzezivadev2/request/spec.h"

namespace qv_zederud::ruzezivadev2::commands {

// Finds the new files and copies them into the target folder; with `purge`,
// deletes the files that earlier runs processed.
Result<request::CopyResponse> run_find_copy(const request::FindCopyRequest& request,
                                            const request::TransferOptions& options);

// The name a found file gets in the target folder of find-copy.
std::string find_copy_target_name(std::string_view name, const std::optional<request::FormatSpec>& target_format,
                                  std::optional<CodecChoice> compress);

}  // namespace qv_zederud::ruzezivadev2::commands
