#include "ruzezivadev2/commands/find_copy.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "qv_common/log.h"
#include "ruzezivadev2/codec/codec.h"
#include "ruzezivadev2/commands/copy.h"
#include "ruzezivadev2/commands/delete.h"
#include "ruzezivadev2/commands/find.h"
#include "ruzezivadev2/find/find.h"
#include "ruzezivadev2/find/lastmod.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::commands {
namespace {

constexpr std::string_view kTarget = "qv_zederud::ruzezivadev2::commands";

// When the target folder is the source folder, the matches that this run
// writes as targets (a.ndjson made from a.csv, a file copied onto its own
// name) are no sources: reading one would read what the run overwrites, and a
// purge would delete an output. They are left out before the cursor sees them.
find::Prune own_targets(const request::FindCopyRequest& request, const std::string& source_folder,
                        const std::string& target_folder) {
  // the two folders are compared as the objects they hold, however spelled
  auto source = io::object_key(request::Location{source_folder + "x", request.source.configs});
  auto target = io::object_key(request::Location{target_folder + "x", request.target_dir.configs});
  if (!source.ok() || !target.ok() || source.value() != target.value()) return {};
  return [&request, source_folder](std::vector<find::Found>& matches) {
    std::set<std::string> targets;
    for (const auto& match : matches)
      targets.insert(find_copy_target_name(match.name, request.target_format, request.compress));
    std::size_t left_out = 0;
    std::string first;
    std::erase_if(matches, [&](const find::Found& match) {
      if (targets.count(match.name) == 0) return false;
      if (left_out++ == 0) first = match.name;
      return true;
    });
    if (left_out > 0)
      qv_common::log::warn(kTarget,
                           "transporter: left out {} file(s) of '{}' that this run writes as targets, the first '{}'",
                           left_out, request::url::redact(source_folder), first);
  };
}

}  // namespace

std::string find_copy_target_name(std::string_view name, const std::optional<request::FormatSpec>& target_format,
                                  std::optional<CompressionAlgorithmSpec> compress) {
  if (!target_format) return std::string(name);
  static const std::vector<std::string_view> kCompressionExtensions = codec::file_extensions();
  static const std::vector<std::string_view> kFormatExtensions = format_file_extensions();
  std::string stem = find::strip_one_ext(find::strip_one_ext(name, kCompressionExtensions), kFormatExtensions);
  std::string target = fmt::format("{}.{}", stem, file_extension(target_format->format));
  // with "auto" there is no file name to look at, so no codec
  if (auto ext = codec::extension(codec::resolve(compress, ""))) target += fmt::format(".{}", *ext);
  return target;
}

Result<request::CopyResponse> run_find_copy(const request::FindCopyRequest& request,
                                            const request::TransferOptions& options) {
  QV_TRY(io::Store store, io::resolve(request.source));
  QV_TRY(std::optional<find::LastMod> cursor, find::make_cursor(request.initial_lastmod, request.lastmod_info));
  const std::string source_folder = find::dir_uri(request.source.uri);
  const std::string& target_uri = request.target_dir.uri;
  const std::string target_folder = target_uri.ends_with('/') ? target_uri : target_uri + "/";
  QV_TRY(find::FindResult found,
         find::find(store, cursor, request.max_files, own_targets(request, source_folder, target_folder)));
  std::vector<request::CopyPair> pairs;  // run_copy refuses two that share a target
  for (const auto& match : found.accepted) {
    const std::string target_name = find_copy_target_name(match.name, request.target_format, request.compress);
    QV_TRY(std::string from, name_in_uri(source_folder, match.name));
    QV_TRY(std::string to, name_in_uri(target_folder, target_name));
    pairs.push_back(request::CopyPair{request::Location{std::move(from), request.source.configs},
                                      request::Location{std::move(to), request.target_dir.configs}});
  }

  request::CopyResponse response;
  QV_TRY(response.files, run_copy(pairs, request, options));

  if (request.purge) {
    std::vector<request::Location> processed;
    for (const auto& match : found.processed) {
      QV_TRY(std::string uri, name_in_uri(source_folder, match.name));
      processed.push_back(request::Location{std::move(uri), request.source.configs});
    }
    request::DeleteResponse purged = run_delete(processed);
    for (const auto& failure : purged.failed)
      qv_common::log::warn(kTarget, "transporter: purge of '{}' failed: {}", failure.uri, failure.error);
    qv_common::log::info(kTarget, "transporter: purged {} file(s)", purged.deleted.size());
    response.purged = std::move(purged);
  }
  if (cursor) {
    QV_TRY(response.lastmod_info, cursor->encode());
  }
  return response;
}

}  // namespace qv_zederud::ruzezivadev2::commands
