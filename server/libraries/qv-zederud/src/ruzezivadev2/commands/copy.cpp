#include "ruzezivadev2/commands/copy.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "ruzezivadev2/schedule.h"
#include "ruzezivadev2/url.h"
#include "ruzezivadev2/window.h"

namespace qv_zederud::ruzezivadev2::commands {

using qv_common::UtcTime;

Result<std::vector<CopiedFile>> run_copy(const std::vector<CopyPair>& pairs, const PairSettings& settings,
                                         const TransferOptions& options) {
  auto shared_options = std::make_shared<const TransferOptions>(options);
  auto scheduler = std::make_shared<const schedule::Scheduler>(
      schedule::Scheduler::from_options(options.max_staged, options.max_streaming));
  // the window is read once, before any pair starts
  const std::size_t width =
      std::max<std::size_t>(1, scheduler->staged->available() + scheduler->streaming->available());
  std::function<Result<CopiedFile>(std::size_t)> job = [&](std::size_t i) -> Result<CopiedFile> {
    const UtcTime started_at = UtcTime::now();
    QV_TRY(PairResult result, execute_pair(pairs[i].from, pairs[i].to, settings, shared_options, scheduler));
    const UtcTime ended_at = UtcTime::now();
    // responses never carry credentials or a signed URL's query in clear
    return CopiedFile{url::redact(result.from), url::redact(result.to), result.size, result.rows, ended_at, started_at,
                      ended_at};
  };
  auto results = run_ordered_window(pairs.size(), width, job);
  std::vector<CopiedFile> files;
  files.reserve(results.size());
  for (auto& result : results) {
    if (!result.ok()) return std::move(result).error();
    files.push_back(std::move(result).value());
  }
  return files;
}

}  // namespace qv_zederud::ruzezivadev2::commands
