/*
 * Carries out the transporter's commands and renders sample documents for them. run_command
 * decodes a YAML request of one kind, dispatches to run_copy, run_find, run_find_copy or
 * run_delete, and turns the result back into YAML. run_find and run_find_copy list the source with
 * find::find under an optional last-modified cursor and build file URIs with name_in_uri. They
 * return the encoded cursor after the work is done. run_find_copy also derives target names,
 * refuses colliding targets, copies through run_copy and can purge processed files. run_copy runs
 * every pair through execute_pair in an ordered window sized by the scheduler's free slots.
 */
#include "ruzezivadev2/commands.h"

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "qv_common/yaml/emit.h"
#include "qv_common/log.h"
#include "ruzezivadev2/codec.h"
#include "ruzezivadev2/find.h"
#include "ruzezivadev2/io.h"
#include "ruzezivadev2/lastmod.h"
#include "ruzezivadev2/schedule.h"
#include "ruzezivadev2/url.h"
#include "ruzezivadev2/window.h"

namespace qv_zederud::ruzezivadev2 {

using qv_common::yaml::Value;

namespace {

// A decoding failure becomes CouldNotReadRequest, carrying the request file's path and the
// decoder's message.
template <class T>
Result<T> read_request(const CmdArgs& args, qv_common::yaml::Decoded<T> decoded) {
  if (!decoded.ok()) return TransporterError::CouldNotReadRequest{args.request.string(), decoded.error().message};
  return std::move(decoded).value();
}

constexpr std::string_view kTarget = "qv_zederud::ruzezivadev2::commands";

// A listed name placed into a URI: refused when it would address something other
// than a file directly in its folder, percent-encoded otherwise.
Result<std::string> name_in_uri(std::string_view folder_uri, std::string_view name) {
  // Empty, ".", ".." and any name containing '/' are refused, so the result names a child of the
  // folder. The folder URI is appended to as is, so callers pass one ending in '/'. The folder is
  // redacted in the message.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return other_error(fmt::format("refusing the file name '{}': it would leave the folder '{}'", name, url::redact(folder_uri)));
  return std::string(folder_uri) + url::percent_encode(name);
}

// The final return is reached only for a value outside the listed formats.
std::string extension_of(Format format) {
  switch (format) {
    case Format::Parquet: return "parquet";
    case Format::Csv: return "csv";
    case Format::Ndjson: return "ndjson";
    case Format::Avro: return "avro";
    case Format::Text: return "txt";
    case Format::Excel: return "xlsx";
    case Format::Ebcdic: return "dat";
  }
  return "";
}

}  // namespace

// Without a target format the name is kept as it is, and no compression extension is added even
// when compress is set. Otherwise a compression extension is stripped first, then a format
// extension. For example, "data-001.csv.gz" to Parquet with no compression becomes
// "data-001.parquet".
std::string find_copy_target_name(std::string_view name, const std::optional<FormatSpec>& target_format,
                                  std::optional<CompressionAlgorithmSpec> compress) {
  if (!target_format) return std::string(name);
  static const std::vector<std::string_view> kCompressionExtensions{"br", "bz2", "gz", "z", "lz4", "xz", "zlib", "zstd"};
  static const std::vector<std::string_view> kFormatExtensions{"parquet", "pq",  "csv", "json", "jsonl",
                                                               "ndjson",  "avro", "log", "txt",  "xlsx"};
  std::string stem = strip_one_ext(strip_one_ext(name, kCompressionExtensions), kFormatExtensions);
  std::string target = fmt::format("{}.{}", stem, extension_of(target_format->format));
  // with "auto" there is no file name to look at, so no codec
  if (auto ext = codec::extension(codec::resolve(compress, ""))) target += fmt::format(".{}", *ext);
  return target;
}

Result<FindResponse> run_find(const FindRequest& request) {
  // run_find passes no file cap to find, unlike run_find_copy.
  QV_TRY(io::Store store, io::resolve(request.source));
  QV_TRY(std::optional<LastMod> cursor, make_cursor(request.initial_lastmod, request.lastmod_info));
  QV_TRY(FindResult found, find::find(store, cursor, std::nullopt));
  FindResponse response;
  // Found names are relative to the source URI's folder, so each is joined to it.
  const std::string folder = dir_uri(request.source.uri);
  for (const auto& match : found.accepted) {
    QV_TRY(std::string uri, name_in_uri(folder, match.name));
    response.files.push_back(FoundFile{std::move(uri), match.meta.size, match.meta.last_modified});
  }
  // The cursor is encoded into the response only when one was made from the request.
  if (cursor) {
    QV_TRY(response.lastmod_info, cursor->encode());
  }
  return response;
}

Result<CopyResponse> run_find_copy(const FindCopyRequest& request, const TransferOptions& options) {
  QV_TRY(io::Store store, io::resolve(request.source));
  QV_TRY(std::optional<LastMod> cursor, make_cursor(request.initial_lastmod, request.lastmod_info));
  QV_TRY(FindResult found, find::find(store, cursor, request.max_files));

  const std::string source_folder = dir_uri(request.source.uri);
  const std::string& target_uri = request.target_dir.uri;
  // A trailing slash is ensured because name_in_uri concatenates the folder and the name directly.
  const std::string target_folder = target_uri.ends_with('/') ? target_uri : target_uri + "/";
  std::vector<CopyPair> pairs;
  std::map<std::string, std::string> sources_by_target;  // two matches must not share a target
  for (const auto& match : found.accepted) {
    const std::string target_name = find_copy_target_name(match.name, request.target_format, request.compress);
    QV_TRY(std::string from, name_in_uri(source_folder, match.name));
    QV_TRY(std::string to, name_in_uri(target_folder, target_name));
    // Keyed by target URI: the first collision aborts the whole command before any copy starts,
    // naming both source files.
    auto [earlier, fresh] = sources_by_target.emplace(to, match.name);
    if (!fresh)
      return other_error(fmt::format("the files '{}' and '{}' would both be written to '{}'; nothing was copied",
                                     earlier->second, match.name, url::redact(to)));
    pairs.push_back(CopyPair{Location{std::move(from), request.source.configs},
                             Location{std::move(to), request.target_dir.configs}});
  }

  // One set of formats and codecs applies to every pair.
  const PairSettings settings{request.source_format, request.target_format, request.decompress, request.compress};
  CopyResponse response;
  QV_TRY(response.files, run_copy(pairs, settings, options));

  // This is reached only after run_copy succeeded, since its error returns early. Only
  // found.processed is purged, and purge failures are logged, not returned.
  if (request.purge) {
    std::vector<Location> processed;
    for (const auto& match : found.processed) {
      QV_TRY(std::string uri, name_in_uri(source_folder, match.name));
      processed.push_back(Location{std::move(uri), request.source.configs});
    }
    DeleteResponse purged = run_delete(processed);
    for (const auto& failure : purged.failed)
      qv_common::log::warn(kTarget, "transporter: purge of '{}' failed: {}", failure.uri, failure.error);
    qv_common::log::info(kTarget, "transporter: purged {} file(s)", purged.deleted.size());
    response.purged = std::move(purged);
  }
  // Encoded last, so any earlier failure returns no cursor.
  if (cursor) {
    QV_TRY(response.lastmod_info, cursor->encode());
  }
  return response;
}

Result<std::vector<CopiedFile>> run_copy(const std::vector<CopyPair>& pairs, const PairSettings& settings,
                                         const TransferOptions& options) {
  // Options and scheduler are shared pointers so each pair's execution can hold them.
  auto shared_options = std::make_shared<const TransferOptions>(options);
  auto scheduler = std::make_shared<const schedule::Scheduler>(
      schedule::Scheduler::from_options(options.max_staged, options.max_streaming));
  // the window is read once, before any pair starts
  const std::size_t width =
      std::max<std::size_t>(1, scheduler->staged->available() + scheduler->streaming->available());
  // The window width is the staged plus streaming slots free at this moment, and never below 1.
  // For example, 2 and 0 free slots give 2 pairs in flight, and 0 and 0 still run one pair at a
  // time. The job captures pairs and settings by reference, so they must outlive
  // run_ordered_window.
  std::function<Result<CopiedFile>(std::size_t)> job = [&](std::size_t i) -> Result<CopiedFile> {
    const UtcTime started_at = UtcTime::now();
    QV_TRY(PairResult result, execute_pair(pairs[i].from, pairs[i].to, settings, shared_options, scheduler));
    const UtcTime ended_at = UtcTime::now();
    return CopiedFile{std::move(result.from), std::move(result.to), result.size, result.rows, ended_at, started_at, ended_at};
  };
  // Results are read in pair order. The first failure is returned, and the files copied before it
  // are left out of the response.
  auto results = run_ordered_window(pairs.size(), width, job);
  std::vector<CopiedFile> files;
  files.reserve(results.size());
  for (auto& result : results) {
    if (!result.ok()) return std::move(result).error();
    files.push_back(std::move(result).value());
  }
  return files;
}

// Samples reads no request, so its case falls through to the error after the switch.
Result<Value> run_command(CommandKind kind, const Value& request, const CmdArgs& args) {
  switch (kind) {
    case CommandKind::Copy: {
      QV_TRY(CopyRequest copy, read_request(args, read::copy_request(request)));
      PairSettings settings{copy.source_format, copy.target_format, copy.decompress, copy.compress};
      QV_TRY(auto files, run_copy(copy.pairs, settings, args.options()));
      // A plain copy has no cursor and no purge, so both are left empty.
      return to_yaml(CopyResponse{std::move(files), std::nullopt, std::nullopt});
    }
    case CommandKind::Find: {
      QV_TRY(FindRequest find, read_request(args, read::find_request(request)));
      QV_TRY(FindResponse response, run_find(find));
      return to_yaml(response);
    }
    case CommandKind::FindCopy: {
      QV_TRY(FindCopyRequest find_copy, read_request(args, read::find_copy_request(request)));
      QV_TRY(CopyResponse response, run_find_copy(find_copy, args.options()));
      return to_yaml(response);
    }
    case CommandKind::Delete: {
      QV_TRY(DeleteRequest del, read_request(args, read::delete_request(request)));
      return to_yaml(run_delete(del.files));
    }
    case CommandKind::Samples:
      break;
  }
  return other_error("samples reads no request");
}

namespace {

// .value() is safe here only because every input is a fixed, well-formed literal.
UtcTime sample_instant(std::string_view text) { return qv_common::parse_rfc3339(text).value(); }

// The credentials are "env:" references, resolved from the environment, not literal secrets.
Location s3_sample(std::string uri) {
  return Location{std::move(uri),
                  {{"region", "us-east-1"},
                   {"access_key_id", "env:AWS_ACCESS_KEY_ID"},
                   {"secret_access_key", "env:AWS_SECRET_ACCESS_KEY"}}};
}

Location local_sample(std::string uri) { return Location{std::move(uri), {}}; }

// An emit failure yields an empty document instead of an error.
std::string document(const Value& value) {
  auto text = qv_common::yaml::emit(value);
  return text.ok() ? *text : std::string();
}

}  // namespace

// Fixed instants keep the text the same on every run: t0 is the initial last-modified time, t1 a
// file's modification time, and t2 and t3 a copy's start and end.
std::string samples_text() {
  const UtcTime t0 = sample_instant("2026-01-01T00:00:00Z");
  const UtcTime t1 = sample_instant("2026-01-02T03:04:05Z");
  const UtcTime t2 = sample_instant("2026-01-02T03:05:00Z");
  const UtcTime t3 = sample_instant("2026-01-02T03:05:02Z");
  const CopiedFile c1{"s3://my-bucket/in/data-001.csv.gz", "file:///data/in/data-001.parquet", 524288, 10000, t1, t2, t3};
  CsvOptions csv;  // the defaults: header, comma, double quote, nothing skipped
  const FormatSpec csv_spec{Format::Csv, csv};
  const FormatSpec parquet_spec{Format::Parquet, {}};

  std::string out;
  // Each block appends a titled section with the request document followed by its response.
  auto block = [&](std::string_view title, const Value& request, const Value& response) {
    out += fmt::format("# ===== {} =====\n# request:\n{}\n# response:\n{}\n", title, document(request),
                       document(response));
  };

  block("find", to_yaml(FindRequest{s3_sample("s3://my-bucket/in/data-*.csv.gz"), t0, std::nullopt}),
        to_yaml(FindResponse{{FoundFile{"s3://my-bucket/in/data-001.csv.gz", 524288, t1}}, "eyJ2IjoxfQ"}));

  FindCopyRequest find_copy;
  find_copy.source = s3_sample("s3://my-bucket/in/data-*.csv.gz");
  find_copy.target_dir = local_sample("file:///data/in");
  find_copy.source_format = csv_spec;
  find_copy.target_format = parquet_spec;
  find_copy.decompress = CompressionAlgorithmSpec::Auto;
  find_copy.max_files = 100;
  // The sample find-copy decompresses with auto, so the ".gz" source becomes an uncompressed
  // Parquet target.
  block("find-copy (convert: csv.gz -> parquet)", to_yaml(find_copy), to_yaml(CopyResponse{{c1}, "eyJ2IjoxfQ", {}}));

  CopyRequest byte_move;
  byte_move.pairs.push_back(
      {s3_sample("s3://my-bucket/in/data-001.parquet"), local_sample("file:///data/out/data-001.parquet")});
  const CopiedFile moved{"s3://my-bucket/in/data-001.parquet", "file:///data/out/data-001.parquet", 1048576,
                         std::nullopt, t1, t2, t3};
  block("copy (pure byte move, no conversion)", to_yaml(byte_move), to_yaml(CopyResponse{{moved}, {}, {}}));

  CopyRequest convert;
  convert.pairs.push_back({local_sample("file:///data/out/data-001.parquet"), s3_sample("s3://my-bucket/out/data-001.csv")});
  convert.source_format = parquet_spec;
  convert.target_format = csv_spec;
  block("copy (convert: parquet -> csv)", to_yaml(convert), to_yaml(CopyResponse{{c1}, {}, {}}));

  block("delete", to_yaml(DeleteRequest{{s3_sample("s3://my-bucket/in/data-001.parquet")}}),
        to_yaml(DeleteResponse{{"s3://my-bucket/in/data-001.parquet"},
                               {DeleteFailure{"s3://my-bucket/in/missing.parquet", "not found"}}}));

  // The error document comes last, outside the request and response blocks.
  out += fmt::format("# ===== error response (written to --response on failure) =====\n{}\n",
                     document(to_yaml(ErrorResponse{"a description of what went wrong"})));
  return out;
}

}  // namespace qv_zederud::ruzezivadev2
