/*
 * Checks that plan picks a strategy kind and a ranged flag from the source URI, the two formats
 * and codecs, the size and a staging threshold; it also checks locality and basename on sample
 * URIs.
 */
#include <gtest/gtest.h>

#include "ruzezivadev2/factory.h"
#include "ruzezivadev2/plan.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
using Kind = Strategy::Kind;

TEST(Plan, StrategyTable) {
  // Sizes are compared against this threshold: 999 bytes streams and 1000 bytes is staged.
  const std::uint64_t threshold = 1000;
  struct Case {
    const char* source_uri;
    Format from;
    Codec from_codec;
    Format to;
    Codec to_codec;
    std::uint64_t size;
    Strategy expected;
  };
  const Case cases[] = {
      // Parquet to Parquet with equal codecs is moved as bytes, whatever the size
      {"s3://b/x", Format::Parquet, Codec::Zstd, Format::Parquet, Codec::Zstd, 5000, {Kind::Direct, false}},
      {"s3://b/x", Format::Parquet, Codec::Zstd, Format::Parquet, Codec::Gzip, 10, {Kind::Streaming, true}},
      // the threshold itself is staged, one byte less is converted in memory
      {"s3://b/x", Format::Csv, Codec::None, Format::Csv, Codec::None, 999, {Kind::Streaming, false}},
      {"s3://b/x", Format::Csv, Codec::None, Format::Csv, Codec::None, 1000, {Kind::Staged, false}},
      // ranged only for splittable remote sources
      {"s3://b/x", Format::Parquet, Codec::None, Format::Csv, Codec::None, 10, {Kind::Streaming, true}},
      {"file:///x", Format::Parquet, Codec::None, Format::Csv, Codec::None, 10, {Kind::Streaming, false}},
      {"/local/x", Format::Ndjson, Codec::None, Format::Csv, Codec::None, 10, {Kind::Streaming, false}},
      {"gs://b/x", Format::Avro, Codec::None, Format::Csv, Codec::None, 10, {Kind::Streaming, true}},
      {"az://c/x", Format::Text, Codec::None, Format::Csv, Codec::None, 10, {Kind::Streaming, true}},
      {"s3://b/x", Format::Ebcdic, Codec::None, Format::Csv, Codec::None, 10, {Kind::Streaming, false}},
      {"s3://b/x", Format::Avro, Codec::None, Format::Csv, Codec::None, 1000, {Kind::Staged, true}},
      // Excel is always staged
      {"s3://b/x", Format::Excel, Codec::None, Format::Csv, Codec::None, 1, {Kind::Staged, false}},
  };
  for (const auto& c : cases) {
    // Every case writes to the same S3 target; only the source URI, formats, codecs and size vary.
    CopySpec spec{{c.source_uri, {}}, c.from, c.from_codec, {"s3://t/y", {}}, c.to, c.to_codec, c.size, threshold};
    EXPECT_EQ(plan(spec), c.expected) << c.source_uri << " " << display_name(c.from) << " size " << c.size;
  }
}

TEST(Plan, LocalityAndBasename) {
  EXPECT_EQ(locality("/tmp/x"), Locality::Local);
  EXPECT_EQ(locality("file:///tmp/x"), Locality::Local);
  EXPECT_EQ(locality("FILE:///tmp/x"), Locality::Remote);
  EXPECT_EQ(locality("s3://b/k"), Locality::Remote);
  EXPECT_EQ(qv_zederud::ruzezivadev2::basename("s3://b/in/data.csv.gz"), "data.csv.gz");
  // A URI ending in a slash has an empty basename, and a string with no slash is its own basename.
  EXPECT_EQ(qv_zederud::ruzezivadev2::basename("s3://b/in/"), "");
  EXPECT_EQ(qv_zederud::ruzezivadev2::basename("name"), "name");
}
