/*
 * Builds the text printed for samples: one YAML request and response pair per command, each under
 * a titled comment header, followed by an error response. Fixed instants, sample locations and a
 * cursor encoded once are reused across the blocks, so the find and find-copy samples carry the
 * same lastmod_info.
 */
#include "ruzezivadev2/commands/samples.h"

#include <fmt/format.h>

#include "qv_common/yaml/emit.h"
#include "ruzezivadev2/find/lastmod.h"
#include "ruzezivadev2/request/documents.h"

namespace qv_zederud::ruzezivadev2::commands {

using qv_common::UtcTime;

namespace {

using qv_common::yaml::Value;

// Calling value() on the parse result relies on each literal parsing, and it is only called with
// the fixed instants below.
UtcTime sample_instant(std::string_view text) { return qv_common::parse_rfc3339(text).value(); }

// S3 sample locations carry region and credential configs, while local sample locations carry
// none.
request::Location s3_sample(std::string uri) {
  return request::Location{std::move(uri),
                           {{"region", "us-east-1"},
                            {"access_key_id", "env:AWS_ACCESS_KEY_ID"},
                            {"secret_access_key", "env:AWS_SECRET_ACCESS_KEY"}}};
}

request::Location local_sample(std::string uri) { return request::Location{std::move(uri), {}}; }

// A cursor that find and find-copy take: the sample file is the newest of its
// pattern, in whatever folder the pattern is used.
std::string sample_cursor(const UtcTime& initial, const UtcTime& newest) {
  // The single entry is keyed by the wildcard pattern and holds the newest time together with the
  // sample file name.
  const find::LastMod cursor{initial, {{"data-*.csv.gz", find::LastModEntry{newest, {"data-001.csv.gz"}}}}};
  // A failed encode here, or a failed emit in document, yields an empty string, so the samples
  // still print rather than fail.
  auto text = cursor.encode();
  return text.ok() ? *text : std::string();
}

std::string document(const Value& value) {
  auto text = qv_common::yaml::emit(value);
  return text.ok() ? *text : std::string();
}

}  // namespace

std::string samples_text() {
  const UtcTime t0 = sample_instant("2026-01-01T00:00:00Z");
  const UtcTime t1 = sample_instant("2026-01-02T03:04:05Z");
  const UtcTime t2 = sample_instant("2026-01-02T03:05:00Z");
  const UtcTime t3 = sample_instant("2026-01-02T03:05:02Z");
  // One copied-file record with a size, a row count and three instants, reused as the response of
  // find-copy and of the parquet-to-csv copy.
  const request::CopiedFile c1{
      "s3://my-bucket/in/data-001.csv.gz", "file:///data/in/data-001.parquet", 524288, 10000, t1, t2, t3};
  request::CsvOptions csv;  // the defaults: header, comma, double quote, nothing skipped
  const request::FormatSpec csv_spec{Format::Csv, csv};
  const request::FormatSpec parquet_spec{Format::Parquet, {}};
  const std::string cursor = sample_cursor(t0, t1);

  std::string out;
  // Each block writes a title header, then the request and response documents, each under its own
  // comment line.
  auto block = [&](std::string_view title, const Value& request, const Value& response) {
    out += fmt::format("# ===== {} =====\n# request:\n{}\n# response:\n{}\n", title, document(request),
                       document(response));
  };

  block("find", to_yaml(request::FindRequest{s3_sample("s3://my-bucket/in/data-*.csv.gz"), t0, std::nullopt}),
        to_yaml(request::FindResponse{{request::FoundFile{"s3://my-bucket/in/data-001.csv.gz", 524288, t1}}, cursor}));

  request::FindCopyRequest find_copy;
  find_copy.source = s3_sample("s3://my-bucket/in/data-*.csv.gz");
  find_copy.target_dir = local_sample("file:///data/in");
  find_copy.source_format = csv_spec;
  find_copy.target_format = parquet_spec;
  find_copy.decompress = CodecChoice{};  // auto
  find_copy.max_files = 100;
  block("find-copy (convert: csv.gz -> parquet)", to_yaml(find_copy), to_yaml(request::CopyResponse{{c1}, cursor, {}}));

  request::CopyRequest byte_move;
  byte_move.pairs.push_back(
      {s3_sample("s3://my-bucket/in/data-001.parquet"), local_sample("file:///data/out/data-001.parquet")});
  const request::CopiedFile moved{
      "s3://my-bucket/in/data-001.parquet", "file:///data/out/data-001.parquet", 1048576, std::nullopt, t1, t2, t3};
  block("copy (pure byte move, no conversion)", to_yaml(byte_move), to_yaml(request::CopyResponse{{moved}, {}, {}}));

  request::CopyRequest convert;
  convert.pairs.push_back(
      {local_sample("file:///data/out/data-001.parquet"), s3_sample("s3://my-bucket/out/data-001.csv")});
  convert.source_format = parquet_spec;
  convert.target_format = csv_spec;
  block("copy (convert: parquet -> csv)", to_yaml(convert), to_yaml(request::CopyResponse{{c1}, {}, {}}));

  // The delete sample shows both outcome lists: one deleted URI and one failure with its message.
  block("delete", to_yaml(request::DeleteRequest{{s3_sample("s3://my-bucket/in/data-001.parquet")}}),
        to_yaml(request::DeleteResponse{{"s3://my-bucket/in/data-001.parquet"},
                                        {request::DeleteFailure{"s3://my-bucket/in/missing.parquet", "not found"}}}));

  // The error response sample is appended last with its own header, outside the block helper,
  // since it has no request.
  out += fmt::format("# ===== error response (written to --response on failure) =====\n{}\n",
                     document(to_yaml(request::ErrorResponse{"a description of what went wrong"})));
  return out;
}

}  // namespace qv_zederud::ruzezivadev2::commands
