/*
 * Tests the names used when found objects are copied. find_copy_target_name builds a target file
 * name from a source name, an optional output format and an optional compression choice.
 * name_in_uri joins an encoded file name onto a folder URI.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ruzezivadev2/commands/find.h"
#include "ruzezivadev2/commands/find_copy.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;

// The source loses its last compression extension and its last format extension. Then the new
// format's extension and the chosen compression's extension are added. With no format and gzip,
// the name comes out unchanged. "auto" adds nothing, "zip" adds ".zlib" and "deflate" adds ".gz".
// ".tar" is kept, and format extensions match regardless of case.
TEST(Names, FindCopyTargetNames) {
  const request::FormatSpec parquet{Format::Parquet, {}};
  const request::FormatSpec csv{Format::Csv, {}};
  struct Case {
    const char* name;
    std::optional<request::FormatSpec> format;
    const char* compress;  // a request name; null: none
    const char* target;
  };
  const Case cases[] = {
      {"data-001.csv.gz", parquet, nullptr, "data-001.parquet"},
      {"data-001.csv.gz", parquet, "gzip", "data-001.parquet.gz"},
      {"data-001.csv.gz", std::nullopt, "gzip", "data-001.csv.gz"},
      {"data-001.csv.gz", parquet, "auto", "data-001.parquet"},
      {"data-001.csv.gz", parquet, "zip", "data-001.parquet.zlib"},
      {"data-001.csv.gz", parquet, "deflate", "data-001.parquet.gz"},
      {"report.XLSX", csv, "zstd", "report.csv.zstd"},
      {"log.txt.bz2", request::FormatSpec{Format::Ndjson, {}}, "brotli", "log.ndjson.br"},
      {"archive.tar.gz", request::FormatSpec{Format::Avro, {}}, nullptr, "archive.tar.avro"},
      {"noext", csv, "lz4", "noext.csv.lz4"},
      {"x.gz.csv", parquet, nullptr, "x.gz.parquet"},  // only the last extension of each kind
  };
  for (const auto& c : cases) {
    // The assert catches a request name in the table that codec_choice_from_request_name does not
    // know.
    const auto compress = c.compress ? codec_choice_from_request_name(c.compress) : std::nullopt;
    ASSERT_EQ(compress.has_value(), c.compress != nullptr) << c.compress;
    EXPECT_EQ(commands::find_copy_target_name(c.name, c.format, compress), c.target) << c.name;
  }
}

// The name is percent-encoded and joined onto the path, ahead of any query or fragment, which are
// kept byte for byte. Empty names, ".", ".." and names containing a slash are refused, and the
// error must not repeat the query, so "secret" never appears in it.
TEST(Names, ANameJoinsThePathAndTheQueryStays) {
  const std::pair<const char*, const char*> joined[] = {
      {"az://c/out/", "az://c/out/a%20b.csv"},
      {"az://c/out/?sv=1&sig=x%2By&x=1", "az://c/out/a%20b.csv?sv=1&sig=x%2By&x=1"},
      {"file:///tmp/out/#f", "file:///tmp/out/a%20b.csv#f"},
  };
  for (const auto& [folder, uri] : joined) EXPECT_EQ(commands::name_in_uri(folder, "a b.csv").value(), uri) << folder;
  for (const char* name : {"", ".", "..", "a/b"}) {
    auto refused = commands::name_in_uri("az://c/out/?sig=secret", name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().message().find("secret"), std::string::npos) << refused.error().message();
  }
}
