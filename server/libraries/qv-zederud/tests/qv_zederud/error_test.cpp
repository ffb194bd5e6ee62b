/*
 * Checks TransporterError, a set of error variants. For each variant the tests check the index
 * tag() returns, its user message (which to_string repeats), the source text that only
 * library-wrapping variants keep, and a debug form naming the variant and its fields.
 * IoError::from_errno maps an errno value to a kind and to the system message followed by the raw
 * number.
 */
#include <gtest/gtest.h>

#include "qv_zederud/codecs.h"
#include "qv_zederud/error.h"
#include "qv_zederud/formats.h"

using namespace qv_zederud;
using E = TransporterError;

TEST(TransporterError, MessagesOfEveryVariant) {
  struct Case {
    TransporterError error;
    std::size_t tag;
    const char* message;
  };
  // Each case pairs a variant with its expected tag, 0 to 29 with none skipped, and with its full
  // message text.
  const Case cases[] = {
      {E::Arrow{"bad"}, 0, "arrow error: bad"},
      {E::Parquet{"bad"}, 1, "parquet error: bad"},
      {E::Io{IoError{IoKind::NotFound, "gone"}}, 2, "io error: gone"},
      {E::ObjectStore{StoreError{StoreErrorKind::Generic, "503"}}, 3, "blobstore error: 503"},
      {E::ObjectStorePath{"p"}, 4, "invalid object store path: p"},
      {E::InvalidUri{"x", "relative URL without a base"}, 5, "invalid uri 'x': relative URL without a base"},
      {E::UnsupportedScheme{"ftp"}, 6, "unsupported uri scheme: 'ftp'"},
      {E::UnknownConfigKey{"file", "region"}, 7, "unknown config key for file: 'region'"},
      {E::MissingConfigKeys{"azure", "account_name"}, 8, "missing required config for azure: account_name"},
      {E::EnvVarNotFound{"HOME2"}, 9, "environment variable not set: 'HOME2'"},
      {E::NoFileName{"s3://b/"}, 10, "source uri has no file name (a wildcard is required): 's3://b/'"},
      {E::Cursor{"bad base64"}, 11, "invalid lastmod cursor: bad base64"},
      {E::RequestFileNotFound{"r.yaml"}, 12, "request file not found: 'r.yaml'"},
      {E::ResponseFileExists{"o.yaml"}, 13, "response file already exists: 'o.yaml'"},
      {E::CouldNotReadRequest{"/r", "missing field `pairs`"}, 14, "could not read request '/r': missing field `pairs`"},
      {E::CouldNotWriteResponse{"/o", "disk full"}, 15, "could not write response '/o': disk full"},
      {E::InvalidOption{"max-staged/max-streaming", "x"}, 16, "invalid --max-staged/max-streaming value: 'x'"},
      {E::UnsupportedTarget{Format::Excel}, 17, "format Excel is read-only and cannot be a conversion target"},
      {E::InvalidCsvOptions{"d"}, 18, "invalid csv options: d"},
      {E::Excel{"zip"}, 19, "excel: zip"},
      {E::ExcelSheetNumber{0}, 20, "excel sheet numbers start at 1 (got 0)"},
      {E::ExcelSheetOutOfRange{3, 2}, 21,
       "excel sheet 3 is out of range: the workbook has 2 sheet(s), counting hidden and chart sheets"},
      {E::ExcelNotAWorksheet{2, "Chart1", "chart sheet"}, 22,
       "excel sheet 2 ('Chart1') is a chart sheet and holds no cells; name a worksheet"},
      {E::Copybook{"no fields"}, 23, "copybook: no fields"},
      {E::CopybookSourceMissing{}, 24, "an ebcdic source needs a format options block naming its `copybook`"},
      {E::EbcdicRecordLengthMismatch{10, 4, 2}, 25,
       "file is 10 bytes, not a whole number of 4-byte records (2 left over): the copybook does not match this "
       "file, or it was transferred in text mode rather than binary"},
      {E::EbcdicFieldTooWide{"AMT", 39}, 26, "field 'AMT' declares 39 digits, beyond the 38 a decimal can hold"},
      {E::UnsupportedSourceCodec{Format::Excel, Codec::Gzip}, 27,
       "a Excel source cannot be decompressed (declared Gzip): it is already a container format \u2014 drop the "
       "decompress option"},
      {E::CodecMismatch{"Gzip", "source data.csv.gz"}, 28,
       "codec mismatch: declared Gzip, but the data is not Gzip (source data.csv.gz)"},
      {E::Other{"plain text"}, 29, "plain text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.tag(), c.tag);
    EXPECT_EQ(c.error.message(), c.message);
    // to_string must return exactly what message returns, for every variant.
    EXPECT_EQ(c.error.to_string(), c.message);
  }
}

TEST(TransporterError, SourceOnlyForWrappedLibraryErrors) {
  // Io and Excel expose their wrapped text as source; variants built from request or URI problems
  // have none.
  EXPECT_EQ(TransporterError(E::Io{IoError::from_errno(ENOENT)}).source(), IoError::from_errno(ENOENT).message);
  EXPECT_EQ(TransporterError(E::Excel{"zip"}).source(), "zip");
  EXPECT_FALSE(TransporterError(E::CouldNotReadRequest{"/r", "yaml"}).source().has_value());
  EXPECT_FALSE(TransporterError(E::InvalidUri{"x", "y"}).source().has_value());
  // ENOENT maps to NotFound, and its message ends with the raw number, 2.
  EXPECT_EQ(IoError::from_errno(ENOENT).kind, IoKind::NotFound);
  EXPECT_EQ(IoError::from_errno(ENOENT).message, "No such file or directory (os error 2)");
}

TEST(TransporterError, DebugFormNamesTheVariant) {
  // Variants with named fields show them by name, variants with unnamed values show a
  // parenthesised list of quoted strings, and a variant with no fields shows only its name.
  EXPECT_EQ(TransporterError(E::ExcelSheetOutOfRange{3, 2}).debug(),
            "ExcelSheetOutOfRange { requested: 3, available: 2 }");
  EXPECT_EQ(TransporterError(E::UnsupportedScheme{"ftp"}).debug(), "UnsupportedScheme(\"ftp\")");
  EXPECT_EQ(TransporterError(E::CopybookSourceMissing{}).debug(), "CopybookSourceMissing");
  // A double quote inside a value is escaped with a backslash, and the whole value is wrapped in
  // double quotes.
  EXPECT_EQ(TransporterError(E::InvalidOption{"max-staged", "a\"b"}).debug(),
            "InvalidOption(\"max-staged\", \"a\\\"b\")");
}
