/*
 * Tests reading the four request documents from parsed YAML, and writing the response documents
 * back to YAML. The readers map fields into typed requests and fill in defaults. They keep format
 * options only where a format takes them, and they report unknown keys, with their path, through
 * an optional out-vector instead of failing. Errors carry a dotted path to the bad value; for
 * config keys treated as secrets, and for a whole `configs` value that is not a map, the error
 * names the type but not the value. The last test writes a request and reads it back unchanged.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qv_common/yaml/emit.h"
#include "qv_common/yaml/parse.h"
#include "ruzezivadev2/request/documents.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
using qv_common::yaml::Value;

namespace {

// Parses YAML text; when it does not parse, the test fails with the text shown and a default Value
// is returned.
Value doc(std::string_view text) {
  auto v = qv_common::yaml::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

template <class T>
std::string failure(const qv_common::yaml::Decoded<T>& decoded) {
  EXPECT_FALSE(decoded.ok());
  return decoded.ok() ? "" : decoded.error().message;
}

std::string emitted(const Value& v) { return *qv_common::yaml::emit(v); }

}  // namespace

TEST(CopyRequestReading, FormatsCodecsAndDefaults) {
  // Config values are kept as strings, the quoted port included; the unknown `extra` option and
  // the `unknown_key` at the top level are dropped.
  auto request = request::read::copy_request(doc(R"(
pairs:
  - from: {uri: "s3://b/in.csv.gz", configs: {region: us-east-1, port: "9000"}}
    to: {uri: file:///out/x.parquet}
source_format: {format: csv, options: {delimiter: "\t", has_header: false, extra: 1}}
target_format: {format: parquet, options: {anything: [1, 2]}}
decompress: auto
compress: zstd
unknown_key: {whatever: true}
)"));
  ASSERT_TRUE(request.ok()) << request.error().message;
  ASSERT_EQ(request->pairs.size(), 1u);
  EXPECT_EQ(request->pairs[0].from.configs,
            (decltype(request::Location::configs){{"region", "us-east-1"}, {"port", "9000"}}));
  EXPECT_TRUE(request->pairs[0].to.configs.empty());
  auto csv = request->source_format->csv();
  ASSERT_TRUE(csv.has_value());
  EXPECT_EQ(csv->delimiter, "\t");
  EXPECT_FALSE(csv->has_header);
  // quote_char was not given, so it keeps its default, a double quote.
  EXPECT_EQ(csv->quote_char, "\"");
  EXPECT_EQ(request->target_format->format, Format::Parquet);
  // Parquet takes no options, so `anything` is dropped and the options stay empty.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(request->target_format->options));
  EXPECT_EQ(request->decompress, codec_choice_from_request_name("auto"));
  EXPECT_EQ(request->compress, codec_choice_from_request_name("zstd"));
}

// Unknown keys never fail a document: each is reported with the path of its
// mapping, wherever it sits, and the request reads as without it.
TEST(Requests, UnknownKeysAreReportedAndIgnored) {
  using Keys = std::vector<std::pair<std::string, std::string>>;
  auto listed = [](const std::vector<qv_common::yaml::UnknownKey>& unknown) {
    Keys out;
    for (const auto& [path, key] : unknown) out.emplace_back(path, key);
    return out;
  };
  std::vector<qv_common::yaml::UnknownKey> unknown;
  auto copy = request::read::copy_request(doc(R"(
pairs:
  - from: {uri: a, confgs: {region: x}}
    to: {uri: b}
    form: {uri: c}
source_format: {format: csv, options: {delimter: ";", quote_char: "'", 7: x}}
target_format: {format: csv, fromat: x, options: {delimiter: ";", quote_char: "'", skip_rows: -1}}
compres: zstd
)"),
                                          &unknown);
  ASSERT_TRUE(copy.ok()) << copy.error().message;
  EXPECT_EQ(copy->source_format->csv()->quote_char, "'");
  EXPECT_EQ(copy->target_format->csv()->delimiter, ";");
  // The misspelt `compres` leaves compress unset.
  EXPECT_FALSE(copy->compress.has_value());
  // A nested mapping's unknown keys come before those of the mapping that holds it:
  // target_format.options precedes target_format even though `fromat` is written first. A
  // non-string key is reported as its type and value, and the top level has an empty path. As a
  // target, csv takes a delimiter but neither quote_char nor skip_rows, so both are reported,
  // while quote_char is read for the source.
  EXPECT_EQ(listed(unknown), (Keys{{"pairs[0].from", "confgs"},
                                   {"pairs[0]", "form"},
                                   {"source_format.options", "delimter"},
                                   {"source_format.options", "integer `7`"},
                                   {"target_format.options", "quote_char"},
                                   {"target_format.options", "skip_rows"},
                                   {"target_format", "fromat"},
                                   {"", "compres"}}));
  // the options of a format that has none, and of the other requests
  unknown.clear();
  ASSERT_TRUE(
      request::read::copy_request(doc("pairs: []\nsource_format: {format: parquet, options: {compression: snappy}}\n"
                                      "target_format: {format: excel, options: {sheet: 2, sheets: 3}}"),
                                  &unknown)
          .ok());
  // Parquet accepts no options at all, and the excel options accept `sheet` but not `sheets`.
  EXPECT_EQ(listed(unknown), (Keys{{"source_format.options", "compression"}, {"target_format.options", "sheets"}}));
  unknown.clear();
  ASSERT_TRUE(request::read::find_request(doc("source: {uri: a}\nlastmod: x\n"), &unknown).ok());
  ASSERT_TRUE(
      request::read::find_copy_request(doc("source: {uri: a}\ntarget_dir: {uri: b}\nmax_file: 1\n"), &unknown).ok());
  ASSERT_TRUE(request::read::delete_request(doc("files: [{uri: a, config: {}}]\n"), &unknown).ok());
  // The other readers report in the same way: `lastmod`, `max_file` and `config` are not field
  // names there.
  EXPECT_EQ(listed(unknown), (Keys{{"", "lastmod"}, {"", "max_file"}, {"files[0]", "config"}}));
  // a document that fails still names what it did not know before the fault
  unknown.clear();
  EXPECT_FALSE(request::read::copy_request(doc("pairs: [{from: {uri: a, x: 1}}]"), &unknown).ok());
  EXPECT_EQ(listed(unknown), (Keys{{"pairs[0].from", "x"}}));
}

TEST(CopyRequestReading, NullAndAbsentValues) {
  // A null list reads as empty, the same as an empty list.
  EXPECT_TRUE(request::read::copy_request(doc("pairs: null"))->pairs.empty());
  EXPECT_TRUE(request::read::copy_request(doc("pairs: []"))->pairs.empty());
  auto r = request::read::copy_request(doc("pairs: []\nsource_format: null\ncompress: null\n"));
  // A null optional field reads as absent.
  EXPECT_FALSE(r->source_format.has_value());
  EXPECT_FALSE(r->compress.has_value());
  // "none", as the help lists it, on either side
  r = request::read::copy_request(doc("pairs: []\ndecompress: none\ncompress: none\n"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->decompress, codec_choice_from_request_name("none"));
  EXPECT_EQ(r->compress, codec_choice_from_request_name("none"));
  // csv without options, or with null options, yields the defaults
  for (const char* text :
       {"pairs: []\nsource_format: {format: csv}", "pairs: []\nsource_format: {format: csv, options: null}"}) {
    auto csv = request::read::copy_request(doc(text))->source_format->csv();
    // Both forms give CsvOptions equal to a default-built one.
    EXPECT_EQ(*csv, request::CsvOptions{});
  }
  // A format other than csv yields no csv options.
  EXPECT_FALSE(request::read::copy_request(doc("pairs: []\nsource_format: {format: parquet}"))->source_format->csv());
}

// A secret written as a number (an access key of digits) fails as any other
// value of the wrong type, but its message names the key and never the value.
TEST(CopyRequestReading, ASecretOfTheWrongTypeIsNeverShown) {
  struct Case {
    const char* uri;
    const char* key;
    const char* value;
    const char* kind;
  };
  const Case cases[] = {
      {"s3://b/k", "secret_access_key", "98765432123", "integer"},
      {"s3://b/k", "aws_secret_access_key", "98765.4321", "floating point"},
      {"s3://b/k", "session_token", "0x5eC2e7", "integer"},
      {"az://c/k", "account_key", "987654321", "integer"},
      {"az://c/k", "azure_storage_sas_token", "98765432123", "integer"},
      {"gs://b/k", "service_account_key", "98765432123", "integer"},
      // a key is a secret whatever the location it is given for
      {"file:///k", "sas_token", "98765432123", "integer"},
  };
  for (const auto& c : cases) {
    // The doubled braces are fmt escapes for literal YAML braces; key and value go into the flow
    // mapping unquoted, so YAML reads each value as a number.
    const std::string text =
        fmt::format("pairs: [{{from: {{uri: '{}', configs: {{{}: {}}}}}, to: {{uri: b}}}}]", c.uri, c.key, c.value);
    const std::string message = failure(request::read::copy_request(doc(text)));
    // The message names the path down to the key and the YAML type, without the backtick-quoted
    // value that the non-secret port case in Failures shows.
    EXPECT_NE(message.find(fmt::format("pairs[0].from.configs.{}: invalid type: {}, expected a string", c.key, c.kind)),
              std::string::npos)
        << message;
    // Each value's leading digits, and the hex value's tail, must be absent from the message.
    EXPECT_EQ(message.find("98765"), std::string::npos) << message;
    EXPECT_EQ(message.find("5eC2e7"), std::string::npos) << message;
  }
  // `configs` written as something other than a map may hold secrets too
  const std::pair<const char*, const char*> whole_configs[] = {
      {"'secret_access_key=SEKRIT09'", "string"},
      {"98765432123", "integer"},
      {"true", "boolean"},
  };
  for (const auto& [value, kind] : whole_configs) {
    // A `configs` given as a string, number or boolean fails as not a map, and its text is kept
    // out of the message in the same way.
    const std::string text = fmt::format("pairs: [{{from: {{uri: 's3://b/k', configs: {}}}, to: {{uri: b}}}}]", value);
    const std::string message = failure(request::read::copy_request(doc(text)));
    EXPECT_NE(message.find(fmt::format("pairs[0].from.configs: invalid type: {}, expected a map", kind)),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("SEKRIT"), std::string::npos) << message;
    EXPECT_EQ(message.find("98765"), std::string::npos) << message;
  }
}

TEST(CopyRequestReading, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each case needs only a fragment of the message; where given, the fragment includes the path
  // and the line and column of the bad value.
  const Case cases[] = {
      {"{}", "missing field `pairs`"},
      {"pairs: {}", "pairs: invalid type: map, expected a sequence at line 1 column 8"},
      {"pairs: [{from: {uri: a}}]", "pairs[0]: missing field `to` at line 1 column 9"},
      {"pairs: []\ncompress: None",
       "compress: unknown variant `None`, expected one of `auto`, `none`, `brotli`, `bzip`, "
       "`zip`, `deflate`, `gzip`, `lz4`, `xz`, `zstd` at line 2 column 11"},
      {"pairs: []\ncompress: GZIP", "compress: unknown variant `GZIP`"},
      {"pairs: []\nsource_format: {format: xml}",
       "source_format.format: unknown variant `xml`, expected one of `parquet`, `csv`, `ndjson`, `avro`, `text`, "
       "`excel`, `ebcdic`"},
      {"pairs: []\nsource_format: csv", "source_format: invalid type: string \"csv\", expected struct FormatSpec"},
      {"pairs: []\nsource_format: {format: csv, options: {delimiter: ';;'}}",
       "source_format.options.delimiter: invalid value: string \";;\", expected a character"},
      {"pairs: []\nsource_format: {format: csv, options: {delimiter: ''}}", "expected a character"},
      {"pairs: []\nsource_format: {format: csv, options: []}", "source_format.options: invalid type: sequence"},
      {"pairs: []\nsource_format: {format: ebcdic, options: {}}", "source_format.options: missing field `copybook`"},
      {"pairs: []\nsource_format: {format: ebcdic, options: {copybook: x, codepage: CP037}}",
       "unknown variant `CP037`, expected one of `cp037`, `cp273`, `cp500`, `cp1140`"},
      {"pairs: []\nsource_format: {format: excel, options: {sheet: 4294967296}}", "expected u32"},
      {"pairs: []\nsource_format: {format: excel, options: {sheet: 1.0}}", "invalid type: floating point"},
      {"pairs: [{from: {uri: a, configs: {port: 9000}}, to: {uri: b}}]",
       "pairs[0].from.configs.port: invalid type: integer `9000`, expected a string"},
      {"pairs: [{from: {uri: a, configs: {anonymous: true}}, to: {uri: b}}]", "invalid type: boolean `true`"},
  };
  for (const auto& c : cases) {
    std::string message = failure(request::read::copy_request(doc(c.text)));
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
  }
}

TEST(OtherRequests, FindFindCopyAndDelete) {
  // The timestamp is kept as an instant: 02:00 at +02:00 is written back as midnight UTC.
  auto find =
      request::read::find_request(doc("source: {uri: 's3://b/x-*.csv'}\ninitial_lastmod: 2026-01-01T02:00:00+02:00\n"));
  ASSERT_TRUE(find.ok());
  EXPECT_EQ(qv_common::format_rfc3339(*find->initial_lastmod), "2026-01-01T00:00:00Z");
  EXPECT_FALSE(find->lastmod_info.has_value());

  auto fc =
      request::read::find_copy_request(doc("source: {uri: a}\ntarget_dir: {uri: b}\nmax_files: 5\npurge: true\n"));
  ASSERT_TRUE(fc.ok());
  EXPECT_EQ(fc->max_files, 5u);
  EXPECT_TRUE(fc->purge);
  // purge is false when absent, but an explicit null is a type error rather than false.
  EXPECT_FALSE(request::read::find_copy_request(doc("source: {uri: a}\ntarget_dir: {uri: b}\n"))->purge);
  EXPECT_NE(failure(request::read::find_copy_request(doc("source: {uri: a}\ntarget_dir: {uri: b}\npurge: null\n")))
                .find("purge: invalid type: unit value, expected a boolean"),
            std::string::npos);
  EXPECT_NE(failure(request::read::find_copy_request(doc("source: {uri: a}\ntarget_dir: {uri: b}\nmax_files: -1\n")))
                .find("invalid value: integer `-1`, expected u64"),
            std::string::npos);
  // initial_lastmod must be an RFC 3339 string: a word fails to parse, and a number fails on its
  // type.
  EXPECT_NE(failure(request::read::find_request(doc("source: {uri: a}\ninitial_lastmod: yesterday\n")))
                .find("initial_lastmod: input contains invalid characters"),
            std::string::npos);
  EXPECT_NE(
      failure(request::read::find_request(doc("source: {uri: a}\ninitial_lastmod: 5\n"))).find("invalid type: integer"),
      std::string::npos);

  // delete_request needs `files`; null reads as empty, but a missing key or a null document fails.
  EXPECT_TRUE(request::read::delete_request(doc("files: null"))->files.empty());
  EXPECT_NE(failure(request::read::delete_request(doc("other: 1"))).find("missing field `files`"), std::string::npos);
  EXPECT_NE(failure(request::read::delete_request(Value::null())).find("missing field `files`"), std::string::npos);
}

TEST(Responses, KeysInOrderAndAbsentKeysLeftOut) {
  auto t = qv_common::parse_rfc3339("2026-01-02T03:04:05.120Z").value();
  // The fourth field of CopiedFile is absent and is left out of the output; the time fields are
  // written in UTC with milliseconds.
  request::CopyResponse response{
      {request::CopiedFile{"a", "b", 10, std::nullopt, t, t, t}}, std::nullopt, std::nullopt};
  EXPECT_EQ(emitted(to_yaml(response)),
            "files:\n- from: a\n  to: b\n  size: 10\n  last_modified: 2026-01-02T03:04:05.120Z\n"
            "  started_at: 2026-01-02T03:04:05.120Z\n  ended_at: 2026-01-02T03:04:05.120Z\n");
  // Empty lists are still written; only absent optional fields are left out.
  EXPECT_EQ(emitted(to_yaml(request::CopyResponse{})), "files: []\n");
  EXPECT_EQ(emitted(to_yaml(request::FindResponse{})), "files: []\n");
  EXPECT_EQ(emitted(to_yaml(request::DeleteResponse{})), "deleted: []\nfailed: []\n");
  // The lastmod_info text is written as a plain scalar, and the purge result as a nested mapping.
  request::CopyResponse purged{{}, "eyJ2IjoxfQ", request::DeleteResponse{{"x"}, {}}};
  EXPECT_EQ(emitted(to_yaml(purged)),
            "files: []\nlastmod_info: eyJ2IjoxfQ\npurged:\n  deleted:\n  - x\n  failed: []\n");
  // A value containing `: ` is single-quoted so that it reads back as one string.
  EXPECT_EQ(emitted(to_yaml(request::ErrorResponse{"no: colon safe"})), "error: 'no: colon safe'\n");
}

TEST(Requests, WrittenFormsReadBack) {
  // A find-copy request with non-default values on each side is emitted and parsed again, to check
  // that the writer and the reader agree.
  request::FindCopyRequest fc;
  fc.source = request::Location{"s3://b/in/*.csv", {{"region", "us-east-1"}}};
  fc.target_dir = request::Location{"file:///out", {}};
  request::CsvOptions csv;
  csv.comment_prefix = "#";
  // An empty string among null_values must also survive the round trip.
  csv.null_values = std::vector<std::string>{"", "NA"};
  fc.source_format = request::FormatSpec{Format::Csv, csv};
  fc.target_format = request::FormatSpec{
      Format::Ebcdic,
      std::make_shared<const request::EbcdicOptions>(request::EbcdicOptions{"01 R.", request::CodePage::Cp500})};
  fc.compress = codec_choice_from_request_name("deflate");
  fc.max_files = 3;
  auto back = request::read::find_copy_request(*qv_common::yaml::parse(emitted(to_yaml(fc))));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->source, fc.source);
  EXPECT_EQ(*back->source_format->csv(), csv);
  EXPECT_EQ(back->target_format->ebcdic()->codepage, request::CodePage::Cp500);
  EXPECT_EQ(request_name(back->compress.value()), "deflate");
  EXPECT_EQ(back->max_files, 3u);
  // purge was never set, so it reads back as false.
  EXPECT_FALSE(back->purge);
}
