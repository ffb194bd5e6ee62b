#include <gtest/gtest.h>

#include <optional>

#include "ruzezivadev2/commands/find_copy.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;

TEST(Names, FindCopyTargetNames) {
  const request::FormatSpec parquet{Format::Parquet, {}};
  const request::FormatSpec csv{Format::Csv, {}};
  struct Case {
    const char* name;
    std::optional<request::FormatSpec> format;
    std::optional<CompressionAlgorithmSpec> compress;
    const char* target;
  };
  const Case cases[] = {
      {"data-001.csv.gz", parquet, std::nullopt, "data-001.parquet"},
      {"data-001.csv.gz", parquet, CompressionAlgorithmSpec::Gzip, "data-001.parquet.gz"},
      {"data-001.csv.gz", std::nullopt, CompressionAlgorithmSpec::Gzip, "data-001.csv.gz"},
      {"data-001.csv.gz", parquet, CompressionAlgorithmSpec::Auto, "data-001.parquet"},
      {"data-001.csv.gz", parquet, CompressionAlgorithmSpec::Zip, "data-001.parquet.zlib"},
      {"data-001.csv.gz", parquet, CompressionAlgorithmSpec::Deflate, "data-001.parquet.gz"},
      {"report.XLSX", csv, CompressionAlgorithmSpec::Zstd, "report.csv.zstd"},
      {"log.txt.bz2", request::FormatSpec{Format::Ndjson, {}}, CompressionAlgorithmSpec::Brotli, "log.ndjson.br"},
      {"archive.tar.gz", request::FormatSpec{Format::Avro, {}}, std::nullopt, "archive.tar.avro"},
      {"noext", csv, CompressionAlgorithmSpec::Lz4, "noext.csv.lz4"},
      {"x.gz.csv", parquet, std::nullopt, "x.gz.parquet"},  // only the last extension of each kind
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::find_copy_target_name(c.name, c.format, c.compress), c.target) << c.name;
}
