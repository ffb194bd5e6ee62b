// Sources written by pyarrow read back column by column as pyarrow says they
// must: zoned times, decimals, text with quotes and non-ASCII letters, nulls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "format/format_support.h"
#include "ruzezivadev2/format/dispatch/decode.h"

namespace qv_zederud::ruzezivadev2::format {
namespace {

using namespace format_support;

TEST(PyarrowSources, ReadBackAsWritten) {
  TempDir dir;
  const std::string py = python();
  ASSERT_FALSE(py.empty()) << "no .venv/bin/python above " << std::filesystem::current_path();
  const std::string script = (std::filesystem::current_path() / "format/fixtures/pyarrow_sources.py").string();
  ASSERT_EQ(std::system((py + " '" + script + "' '" + dir.file("") + "'").c_str()), 0);

  DecodeOptions options;
  options.batch_size = 333;
  const std::pair<Format, const char*> formats[] = {
      {Format::Parquet, "parquet"}, {Format::Csv, "csv"}, {Format::Ndjson, "ndjson"}};
  for (const auto& [format, name] : formats) {
    const auto want = read_ipc(dir.file(std::string("want_") + name + ".arrow"));
    auto stream = dispatch::decode_file(format, "source", dir.file(std::string("source.") + name), options);
    ASSERT_TRUE(stream.ok()) << name << ": " << stream.error().message();
    auto batches = drain(*stream);
    ASSERT_TRUE(batches.ok()) << name << ": " << batches.error().message();
    for (auto size : sizes(*batches)) EXPECT_LE(size, 333) << name;
    expect_columns(*table_of(stream->schema, *batches), *want, name);
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format
