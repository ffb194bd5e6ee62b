// Sources written by pyarrow read back column by column as pyarrow says they
// must: zoned times, decimals, text with quotes and non-ASCII letters, nulls.
#include <gtest/gtest.h>

#include <cstdlib>

#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>

#include "format/format_support.h"
#include "ruzezivadev2/format/dispatch/decode.h"

namespace qv_zederud::ruzezivadev2::format {
namespace {

using namespace format_support;

std::shared_ptr<arrow::Table> read_ipc(const std::string& path) {
  auto file = arrow::io::ReadableFile::Open(path).ValueOrDie();
  auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
  Batches batches;
  for (int i = 0; i < reader->num_record_batches(); ++i) batches.push_back(reader->ReadRecordBatch(i).ValueOrDie());
  return table_of(reader->schema(), batches);
}

void expect_columns(const arrow::Table& got, const arrow::Table& want, const std::string& what) {
  ASSERT_EQ(got.num_columns(), want.num_columns()) << what << ": got\n" << got.schema()->ToString();
  ASSERT_EQ(got.num_rows(), want.num_rows()) << what;
  for (int c = 0; c < want.num_columns(); ++c) {
    const std::string name = want.field(c)->name();
    EXPECT_EQ(got.field(c)->name(), name) << what;
    EXPECT_TRUE(got.field(c)->type()->Equals(*want.field(c)->type()))
        << what << ", column " << name << ": " << got.field(c)->type()->ToString() << " instead of "
        << want.field(c)->type()->ToString();
    auto a = got.column(c);
    auto b = want.column(c);
    if (a->Equals(*b)) continue;
    for (int64_t row = 0; row < want.num_rows(); ++row) {
      auto x = a->GetScalar(row).ValueOrDie();
      auto y = b->GetScalar(row).ValueOrDie();
      if (!x->Equals(*y)) {
        ADD_FAILURE() << what << ", column " << name << ", row " << row << ": got " << x->ToString() << ", want "
                      << y->ToString();
        break;
      }
    }
  }
}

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
