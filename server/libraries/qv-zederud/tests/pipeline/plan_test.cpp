/*
 * Checks how a copy is planned and configured. The first test feeds a table of source URI,
 * formats, codecs and size to plan() and compares the chosen strategy kind and flag. The others
 * cover URI locality and basename helpers, and the deriving of reader and writer options from each
 * side's format spec. That includes the target CSV delimiters that encode_opts_for refuses with an
 * InvalidCsvOptions error.
 */
#include <gtest/gtest.h>

#include "ruzezivadev2/pipeline/factory.h"
#include "ruzezivadev2/pipeline/plan.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
using Kind = pipeline::Strategy::Kind;

TEST(Plan, StrategyTable) {
  // Sizes from 1000 bytes up fall on the staged side of the plan, as the rows below show.
  const std::uint64_t threshold = 1000;
  struct Case {
    const char* source_uri;
    Format from;
    Codec from_codec;
    Format to;
    Codec to_codec;
    std::uint64_t size;
    // A strategy kind plus a flag that the table's comments tie to ranged reads of remote sources.
    pipeline::Strategy expected;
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
    // Every case uses the same remote target; only the source side and the size vary.
    pipeline::CopySpec spec{{c.source_uri, {}}, c.from, c.from_codec, {"s3://t/y", {}}, c.to,
                            c.to_codec,         c.size, threshold};
    EXPECT_EQ(plan(spec), c.expected) << c.source_uri << " " << display_name(c.from) << " size " << c.size;
  }
}

TEST(Plan, LocalityAndBasename) {
  EXPECT_EQ(request::locality("/tmp/x"), request::Locality::Local);
  EXPECT_EQ(request::locality("file:///tmp/x"), request::Locality::Local);
  // The uppercase scheme is not taken as local, so the scheme match is case-sensitive.
  EXPECT_EQ(request::locality("FILE:///tmp/x"), request::Locality::Remote);
  EXPECT_EQ(request::locality("s3://b/k"), request::Locality::Remote);
  EXPECT_EQ(qv_zederud::ruzezivadev2::pipeline::basename("s3://b/in/data.csv.gz"), "data.csv.gz");
  // A trailing slash gives an empty name, and a string with no slash is returned whole.
  EXPECT_EQ(qv_zederud::ruzezivadev2::pipeline::basename("s3://b/in/"), "");
  EXPECT_EQ(qv_zederud::ruzezivadev2::pipeline::basename("name"), "name");
}

TEST(ReaderAndWriterOptions, ComeFromEachSidesOptionsBlockOrTheDefaults) {
  request::CsvOptions semicolons;
  semicolons.delimiter = ";";
  semicolons.has_header = false;
  const request::FormatSpec csv{Format::Csv, semicolons};
  const request::FormatSpec bare_csv{Format::Csv, {}};
  const request::FormatSpec excel{Format::Excel, request::ExcelOptions{3, false}};
  const request::FormatSpec ebcdic{
      Format::Ebcdic,
      std::make_shared<const request::EbcdicOptions>(request::EbcdicOptions{"01 R PIC X.", request::CodePage::Cp500})};

  // The arguments are the batch size and the number of records to infer from, passed through
  // unchanged as 100 and 7.
  const auto from_csv = pipeline::decode_opts_for(csv, 100, 7);
  EXPECT_EQ(from_csv.csv, semicolons);
  EXPECT_EQ(from_csv.batch_size, 100u);
  EXPECT_EQ(from_csv.infer_records, 7u);
  EXPECT_FALSE(from_csv.ebcdic);
  EXPECT_EQ(pipeline::decode_opts_for(excel, 1, 1).excel, (request::ExcelOptions{3, false}));
  EXPECT_EQ(pipeline::decode_opts_for(ebcdic, 1, 1).ebcdic,
            (request::EbcdicOptions{"01 R PIC X.", request::CodePage::Cp500}));
  // A non-CSV source still gets default CSV options.
  EXPECT_EQ(pipeline::decode_opts_for(request::FormatSpec{Format::Parquet, {}}, 1, 1).csv, request::CsvOptions{});

  struct Case {
    request::FormatSpec spec;
    bool has_header;
    char delimiter;
  };
  // The delimiter string ";" becomes the character ';'. A CSV spec without options and an Ndjson
  // target both get a header and a comma.
  for (const auto& [spec, has_header, delimiter] :
       {Case{csv, false, ';'}, Case{bare_csv, true, ','}, Case{request::FormatSpec{Format::Ndjson, {}}, true, ','}}) {
    auto target = pipeline::encode_opts_for(spec);
    ASSERT_TRUE(target.ok()) << target.error().message();
    EXPECT_EQ(target->csv.has_header, has_header);
    EXPECT_EQ(target->csv.delimiter, delimiter);
  }
  // A target delimiter that would write records that read back as others.
  for (const auto& [delimiter, message] : std::initializer_list<std::pair<const char*, const char*>>{
           {"\xc2\xa7", "delimiter must be a single ASCII character, got '\xc2\xa7'"},  // two bytes of UTF-8
           {"\n", "delimiter of a target cannot be \\n, \\r or '\"', got '\\n'"},
           {"\r", "delimiter of a target cannot be \\n, \\r or '\"', got '\\r'"},
           {"\"", "delimiter of a target cannot be \\n, \\r or '\"', got '\"'"}}) {
    request::CsvOptions options;
    options.delimiter = delimiter;
    auto refused = pipeline::encode_opts_for(request::FormatSpec{Format::Csv, options});
    ASSERT_FALSE(refused.ok()) << message;
    // Each refusal has the InvalidCsvOptions kind and its message behind the "invalid csv options:
    // " prefix.
    EXPECT_TRUE(refused.error().as<TransporterError::InvalidCsvOptions>()) << refused.error().debug();
    EXPECT_EQ(refused.error().message(), std::string("invalid csv options: ") + message);
  }
}
