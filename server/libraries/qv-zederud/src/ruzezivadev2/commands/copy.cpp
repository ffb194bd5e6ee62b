#include "ruzezivadev2/commands/copy.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "ruzezivadev2/commands/silence.h"
#include "ruzezivadev2/io/local.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/pipeline/schedule.h"
#include "ruzezivadev2/pipeline/window.h"
#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::commands {
namespace {

// Two pairs that write one object would race (the survivor is whichever ends
// last), a pair that writes its own source reads what it is overwriting, and a
// pair that writes the response file loses its data to the response: all are
// refused before any pair starts. A target that does not resolve is left to
// fail in its own pair.
Status check_targets(const std::vector<request::CopyPair>& pairs, const std::filesystem::path& response) {
  std::optional<io::ObjectKey> response_key;
  if (!response.empty()) {
    auto key = io::object_key(request::Location{"file://" + request::url::percent_encode(response.string(), true), {}});
    if (key.ok()) response_key = std::move(key).value();
  }
  std::vector<std::optional<io::ObjectKey>> targets(pairs.size());
  std::vector<std::optional<io::ObjectKey>> sources(pairs.size());
  std::vector<io::ObjectKey*> keys;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto target = io::object_key(pairs[i].to);
    if (!target.ok()) continue;
    targets[i] = std::move(target).value();
    keys.push_back(&*targets[i]);
    if (auto source = io::object_key(pairs[i].from); source.ok()) {
      sources[i] = std::move(source).value();
      keys.push_back(&*sources[i]);
    }
  }
  // hosts that may be one server are one store
  io::merge_aliases(keys);
  std::map<io::ObjectKey, std::size_t> writers;  // target -> its first pair
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!targets[i]) continue;
    if (targets[i] == response_key)
      return other_error(fmt::format("the pair from '{}' would write the response file '{}'; nothing was copied",
                                     request::url::redact(pairs[i].from.uri), response.string()));
    if (sources[i] == targets[i])
      return other_error(
          fmt::format("the pair from '{}' would write its target onto its own source; nothing was copied",
                      request::url::redact(pairs[i].from.uri)));
    auto [earlier, fresh] = writers.emplace(*targets[i], i);
    if (!fresh)
      return other_error(fmt::format("the pairs from '{}' and '{}' would both be written to '{}'; nothing was copied",
                                     request::url::redact(pairs[earlier->second].from.uri),
                                     request::url::redact(pairs[i].from.uri), request::url::redact(pairs[i].to.uri)));
  }
  return {};
}

// Removes the hidden files that killed runs left beside the local targets.
void remove_dead_uploads(const std::vector<request::CopyPair>& pairs) {
  std::vector<std::string> local;
  for (const auto& pair : pairs)
    if (auto key = io::object_key(pair.to); key.ok() && key->kind == request::CloudKind::File)
      local.push_back(key->path.substr(1));  // "/dir/a.csv" -> the object path "dir/a.csv"
  if (const std::size_t removed = io::remove_dead_uploads(local); removed > 0)
    qv_common::log::info("qv_zederud::ruzezivadev2::commands",
                         "transporter: removed {} hidden upload file(s) that ended runs left beside the targets",
                         removed);
}

// A pair's error names the pair's source, unless its message already does. A
// codec mismatch names its source by file name: the URI takes that place.
TransporterError name_source(TransporterError error, const request::Location& source) {
  std::string uri = request::url::redact(source.uri);
  if (auto* mismatch = std::get_if<TransporterError::CodecMismatch>(&error.variant)) {
    mismatch->detail = fmt::format("source {}", uri);
  } else if (error.context.empty() && error.message().find(uri) == std::string::npos) {
    error.context = fmt::format("source {}", uri);
  }
  return error;
}

}  // namespace

using qv_common::UtcTime;

Result<std::vector<request::CopiedFile>> run_copy(const std::vector<request::CopyPair>& pairs,
                                                  const request::PairSettings& settings,
                                                  const request::TransferOptions& options) {
  QV_TRY_VOID(check_targets(pairs, options.response));
  remove_dead_uploads(pairs);
  auto shared_options = std::make_shared<const request::TransferOptions>(options);
  auto scheduler = std::make_shared<const pipeline::schedule::Scheduler>(
      pipeline::schedule::Scheduler::from_options(options.max_staged, options.max_streaming));
  // the window is read once, before any pair starts
  const std::size_t width =
      std::max<std::size_t>(1, scheduler->staged->available() + scheduler->streaming->available());
  Silences silences;
  std::function<Result<request::CopiedFile>(std::size_t)> job = [&](std::size_t i) -> Result<request::CopiedFile> {
    for (const request::Location* side : {&pairs[i].from, &pairs[i].to})
      if (auto why = silences.of(*side))
        return name_source(Silences::not_tried("copy", request::url::redact(side->uri), *why), pairs[i].from);
    const UtcTime started_at = UtcTime::now();
    auto executed = pipeline::execute_pair(pairs[i].from, pairs[i].to, settings, shared_options, scheduler);
    if (!executed.ok()) {
      silences.note(executed.error());
      return name_source(std::move(executed).error(), pairs[i].from);
    }
    pipeline::PairResult result = std::move(executed).value();
    const UtcTime ended_at = UtcTime::now();
    // responses never carry credentials or a signed URL's query in clear
    return request::CopiedFile{request::url::redact(result.from),
                               request::url::redact(result.to),
                               result.size,
                               result.rows,
                               ended_at,
                               started_at,
                               ended_at};
  };
  auto results = pipeline::run_ordered_window(pairs.size(), width, job);
  std::vector<request::CopiedFile> files;
  files.reserve(results.size());
  for (auto& result : results) {
    if (!result.ok()) return std::move(result).error();
    files.push_back(std::move(result).value());
  }
  return files;
}

}  // namespace qv_zederud::ruzezivadev2::commands
