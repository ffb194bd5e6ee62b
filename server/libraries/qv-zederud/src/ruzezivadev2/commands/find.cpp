/*
 * Lists a source folder's new matching files through the find walker and turns them into response
 * URIs. run_find resolves the store, builds the cursor from the request, keys the walk by
 * folder_identity, then rebuilds each accepted name under the source folder with name_in_uri and
 * encodes the advanced cursor into the response.
 */
#include "ruzezivadev2/commands/find.h"

#include <fmt/format.h>

#include "ruzezivadev2/find/find.h"
#include "ruzezivadev2/find/lastmod.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/request/url.h"

namespace qv_zederud::ruzezivadev2::commands {

Result<std::string> name_in_uri(std::string_view folder_uri, std::string_view name) {
  // A name of ".." or one holding a slash would place the URI outside the folder, and an empty one
  // or "." would address the folder itself.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return other_error(fmt::format("refusing the file name '{}': it would leave the folder '{}'", name,
                                   request::url::redact(folder_uri)));
  // The encoded name is appended to the path and the query is re-attached after it, so a folder
  // ".../in/?q" with the name "a.csv" gives ".../in/a.csv?q".
  const auto [path, query] = find::split_at_query(folder_uri);
  return fmt::format("{}{}{}", path, request::url::percent_encode(name), query);
}

Result<FolderIdentity> folder_identity(const request::Location& source) {
  QV_TRY(io::ObjectKey key, io::object_key(source));
  QV_TRY(std::string written, io::written_endpoint(source));
  const auto slash = key.path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : key.path.substr(0, slash);
  FolderIdentity out{fmt::format("{} {} {}", request::label(key.kind), key.store(), folder), ""};
  // Local files have no former store part; otherwise it is built from the endpoint as written plus
  // account and container, and kept only when it spells the folder differently.
  const std::string written_store =
      key.kind == request::CloudKind::File ? "" : fmt::format("{} {} {}", written, key.account, key.container);
  std::string former = fmt::format("{} {} {}", request::label(key.kind), written_store, folder);
  if (former != out.folder) out.former = std::move(former);
  return out;
}

Result<request::FindResponse> run_find(const request::FindRequest& request) {
  QV_TRY(io::Store store, io::resolve(request.source));
  QV_TRY(std::optional<find::LastMod> cursor, find::make_cursor(request.initial_lastmod, request.lastmod_info));
  QV_TRY(FolderIdentity identity, folder_identity(request.source));
  QV_TRY(find::FindResult found, find::find(store, cursor, std::nullopt, {},
                                            find::Walk{std::move(identity.folder), false, qv_common::UtcTime::now(),
                                                       std::move(identity.former)}));
  request::FindResponse response;
  // The response names the files without the source's query: a SAS token
  // never reaches a response.
  const std::string folder = find::dir_uri(find::split_at_query(request.source.uri).first);
  for (const auto& match : found.accepted) {
    QV_TRY(std::string uri, name_in_uri(folder, match.name));
    response.files.push_back(request::FoundFile{std::move(uri), match.meta.size, match.meta.last_modified});
  }
  // Without a cursor the response carries no lastmod_info.
  if (cursor) {
    QV_TRY(response.lastmod_info, cursor->encode());
  }
  return response;
}

}  // namespace qv_zederud::ruzezivadev2::commands
