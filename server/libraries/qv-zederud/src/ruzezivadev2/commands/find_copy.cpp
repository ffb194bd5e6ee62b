#include "ruzezivadev2/commands/find_copy.h"

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "ruzezivadev2/codec/codec.h"
#include "ruzezivadev2/commands/copy.h"
#include "ruzezivadev2/commands/delete.h"
#include "ruzezivadev2/commands/find.h"
#include "ruzezivadev2/find/find.h"
#include "ruzezivadev2/find/lastmod.h"
#include "ruzezivadev2/io/store.h"
#include "transporter/retry.h"
#include "ruzezivadev2/pipeline/window.h"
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
  const auto source_file = name_in_uri(source_folder, "x");
  const auto target_file = name_in_uri(target_folder, "x");
  if (!source_file.ok() || !target_file.ok()) return {};
  auto source = io::object_key(request::Location{*source_file, request.source.configs});
  auto target = io::object_key(request::Location{*target_file, request.target_dir.configs});
  if (!source.ok() || !target.ok()) return {};
  io::ObjectKey* keys[] = {&source.value(), &target.value()};
  io::merge_aliases(keys);
  if (source.value() != target.value()) return {};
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
                                  std::optional<CodecChoice> compress) {
  if (!target_format) return std::string(name);
  static const std::vector<std::string_view> kCompressionExtensions = codec::file_extensions();
  static const std::vector<std::string_view> kFormatExtensions = format_file_extensions();
  std::string stem = find::strip_one_ext(find::strip_one_ext(name, kCompressionExtensions), kFormatExtensions);
  std::string target = fmt::format("{}.{}", stem, file_extension(target_format->format));
  // with "auto" there is no file name to look at, so no codec
  if (auto ext = codec::extension(codec::resolve(compress, ""))) target += fmt::format(".{}", *ext);
  return target;
}

namespace {

// The entity tag of each accepted file, read before any copy starts, so that
// the version recorded is the one copied or an earlier one (then the purge
// finds another version and keeps the file). Empty where the store has none;
// nothing when it could not be read: such a file is not recorded.
std::vector<std::optional<std::string>> etags_before_copy(const io::Store& store,
                                                          const std::vector<find::Found>& accepted,
                                                          const request::TransferOptions& options) {
  const std::size_t width = std::max<std::size_t>(1, options.max_staged + options.max_streaming);
  std::function<std::optional<std::string>(std::size_t)> job = [&](std::size_t i) -> std::optional<std::string> {
    auto file = store.with_path(accepted[i].meta.location);
    if (!file.ok()) return std::nullopt;
    auto etag = transporter::retry::retry("head", transporter::retry::RetryPolicy{}, [&] { return file->etag(); });
    if (!etag.ok() || !find::recordable_tag(*etag)) return std::nullopt;
    return std::move(etag).value();
  };
  return pipeline::run_ordered_window(accepted.size(), width, job);
}

find::CopiedVersion copied_version(const find::Found& match, std::string etag) {
  return find::CopiedVersion{match.name, match.meta.size, match.meta.last_modified, std::move(etag)};
}

bool gone_or_changed(const Status& outcome) {
  if (outcome.ok()) return false;
  const auto* store = outcome.error().as<TransporterError::ObjectStore>();
  return store != nullptr &&
         (store->error.kind == StoreErrorKind::NotFound || store->error.kind == StoreErrorKind::Precondition);
}

}  // namespace

Result<request::CopyResponse> run_find_copy(const request::FindCopyRequest& request,
                                            const request::TransferOptions& options) {
  QV_TRY(io::Store store, io::resolve(request.source));
  QV_TRY(std::optional<find::LastMod> cursor, find::make_cursor(request.initial_lastmod, request.lastmod_info));
  QV_TRY(FolderIdentity folder, folder_identity(request.source));
  // Each found file and each target keeps its folder's query (a SAS token),
  // the credential its copy and its purge use.
  const std::string source_folder = find::dir_uri(request.source.uri);
  const std::string target_folder = find::folder_uri(request.target_dir.uri);
  QV_TRY(find::FindResult found,
         find::find(store, cursor, request.max_files, own_targets(request, source_folder, target_folder),
                    find::Walk{std::move(folder.folder), request.purge, qv_common::UtcTime::now(),
                               std::move(folder.former), find::kMaxCursorBytes}));
  std::vector<request::CopyPair> pairs;  // run_copy refuses two that share a target
  for (const auto& match : found.accepted) {
    const std::string target_name = find_copy_target_name(match.name, request.target_format, request.compress);
    QV_TRY(std::string from, name_in_uri(source_folder, match.name));
    QV_TRY(std::string to, name_in_uri(target_folder, target_name));
    pairs.push_back(request::CopyPair{request::Location{std::move(from), request.source.configs},
                                      request::Location{std::move(to), request.target_dir.configs}});
  }
  // Runs without purge record no entity tags (they cost a request per file):
  // a purge then keeps those files on S3 and Azure, and copies them again
  // (GCS checks their size and time against the generation it deletes).
  std::vector<std::optional<std::string>> etags(cursor ? found.accepted.size() : 0, std::string());
  if (cursor && request.purge) etags = etags_before_copy(store, found.accepted, options);

  request::CopyResponse response;
  QV_TRY(response.files, run_copy(pairs, request, options));

  // What the next run may purge: the files copied now, in the version copied.
  std::vector<find::CopiedVersion> record;
  for (std::size_t i = 0; i < etags.size(); ++i)
    if (etags[i]) record.push_back(copied_version(found.accepted[i], std::move(*etags[i])));

  if (request.purge) {
    // Only the files that the cursor records as copied, in the version
    // listed now; each is deleted only while it still is that version.
    std::vector<request::Location> processed;
    std::vector<std::optional<io::ObjectVersion>> versions;
    for (const auto& match : found.processed) {
      if (!match.copied) continue;
      QV_TRY(std::string uri, name_in_uri(source_folder, match.name));
      processed.push_back(request::Location{std::move(uri), request.source.configs});
      versions.push_back(io::ObjectVersion{match.copied->size, match.copied->modified, match.copied->etag});
    }
    commands::Deletions purged = delete_versions(processed, versions);
    for (const auto& failure : purged.response.failed)
      qv_common::log::warn(kTarget, "transporter: purge of '{}' failed: {}", failure.uri, failure.error);
    qv_common::log::info(kTarget, "transporter: purged {} file(s)", purged.response.deleted.size());
    // A file whose delete failed otherwise (or was not tried) stays due, as
    // far as the cursor's bound leaves room; one beyond it is copied again.
    std::size_t next = 0;
    std::size_t room = found.room;
    std::size_t unrecorded = 0;
    for (const auto& match : found.processed) {
      if (!match.copied) continue;
      const std::size_t i = next++;
      if (i < purged.outcomes.size() && (purged.outcomes[i].ok() || gone_or_changed(purged.outcomes[i]))) continue;
      const std::size_t bytes = find::record_bytes(match.name);
      if (bytes > room) {
        ++unrecorded;
        continue;
      }
      room -= bytes;
      record.push_back(*match.copied);
    }
    if (unrecorded > 0)
      qv_common::log::warn(kTarget,
                           "transporter: {} file(s) left by the purge no longer fit in the cursor: a later run copies "
                           "them again",
                           unrecorded);
    response.purged = std::move(purged.response);
  }
  if (cursor) {
    if (auto entry = cursor->entries.find(found.key); entry != cursor->entries.end()) {
      if (!request.purge) {
        // Files at the entry's time or later keep their record: the time
        // alone does not tell an overwrite in the same second.
        for (const auto& match : found.processed)
          if (match.copied && match.meta.last_modified >= entry->second.lastmod) record.push_back(*match.copied);
      }
      entry->second.copied = std::move(record);
    }
    QV_TRY(response.lastmod_info, cursor->encode());
  }
  return response;
}

}  // namespace qv_zederud::ruzezivadev2::commands
