#pragma once
// Helpers shared by the reader tests: temporary files, draining streams,
// values of a column as text.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>

#include "file_support.h"
#include "ruzezivadev2/format/format.h"

namespace format_support {

using file_support::TempDir;
using qv_zederud::Result;
using qv_zederud::TransporterError;
using qv_zederud::ruzezivadev2::format::BatchIterator;
using qv_zederud::ruzezivadev2::format::BatchStream;
using Batches = std::vector<std::shared_ptr<arrow::RecordBatch>>;
using Values = std::vector<std::string>;

inline std::shared_ptr<arrow::Buffer> buffer(const std::string& bytes) { return arrow::Buffer::FromString(bytes); }

// Every batch of a stream, or its first error.
inline Result<Batches> drain(BatchIterator& batches) {
  Batches out;
  for (;;) {
    auto next = batches.next();
    if (!next.ok()) return std::move(next).error();
    if (!*next) return out;
    out.push_back(std::move(next).value());
  }
}
inline Result<Batches> drain(BatchStream& stream) { return drain(*stream.batches); }

// The schema and batches of a stream made by `decode`, or the first error.
struct Read {
  std::shared_ptr<arrow::Schema> schema;
  Batches batches;
  Values column(const std::string& name) const;
};

template <class Decode>
Result<Read> read_stream(Decode&& decode) {
  Result<BatchStream> stream = decode();
  if (!stream.ok()) return std::move(stream).error();
  auto batches = drain(*stream);
  if (!batches.ok()) return std::move(batches).error();
  return Read{stream->schema, *std::move(batches)};
}

// Every batch of a stream made by `decode`, or the first error, made or read.
template <class Decode>
Result<Batches> read_all(Decode&& decode) {
  auto read = read_stream(std::forward<Decode>(decode));
  if (!read.ok()) return std::move(read).error();
  return std::move(read->batches);
}

inline std::vector<int64_t> sizes(const Batches& batches) {
  std::vector<int64_t> out;
  for (const auto& batch : batches) out.push_back(batch->num_rows());
  return out;
}

inline std::shared_ptr<arrow::Table> table_of(const std::shared_ptr<arrow::Schema>& schema, const Batches& batches) {
  return arrow::Table::FromRecordBatches(schema, batches).ValueOrDie();
}

// The values of one column, each as Arrow prints a scalar, "null" for nulls.
inline Values column(const std::shared_ptr<arrow::Schema>& schema, const Batches& batches, const std::string& name) {
  Values out;
  const int index = schema->GetFieldIndex(name);
  EXPECT_GE(index, 0) << "no column " << name << " in " << schema->ToString();
  if (index < 0) return out;
  for (const auto& batch : batches) {
    const auto& array = batch->column(index);
    for (int64_t row = 0; row < array->length(); ++row) {
      out.push_back(array->IsNull(row) ? "null" : array->GetScalar(row).ValueOrDie()->ToString());
    }
  }
  return out;
}

inline Values Read::column(const std::string& name) const { return format_support::column(schema, batches, name); }

// Batches equal one by one, schema included.
inline void expect_same_batches(const Batches& got, const Batches& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(got[i]->Equals(*want[i], /*check_metadata=*/true)) << what << ": batch " << i << "\n"
                                                                   << got[i]->ToString() << "\nwant\n"
                                                                   << want[i]->ToString();
  }
}

// No batch holds more than `most` rows, and together they hold `rows`.
inline void expect_rows_in_batches_of_at_most(const Batches& batches, int64_t most, int64_t rows) {
  int64_t total = 0;
  for (auto size : sizes(batches)) {
    EXPECT_LE(size, most);
    total += size;
  }
  EXPECT_EQ(total, rows);
}

// The batches that `decode_file(path)` reads from the file at `path`, which
// holds `bytes`: `decode_bytes(buffer)` must read the same from them in memory.
// None when either fails.
template <class DecodeFile, class DecodeBytes>
Batches read_file_as_buffer(const std::string& path, const std::string& bytes, DecodeFile&& decode_file,
                            DecodeBytes&& decode_bytes, const std::string& what) {
  auto from_file = read_all([&] { return decode_file(path); });
  auto from_bytes = read_all([&] { return decode_bytes(buffer(bytes)); });
  EXPECT_TRUE(from_file.ok()) << what << ": " << from_file.error().message();
  EXPECT_TRUE(from_bytes.ok()) << what << ": " << from_bytes.error().message();
  if (!from_file.ok() || !from_bytes.ok()) return {};
  expect_same_batches(*from_file, *from_bytes, what);
  return *std::move(from_file);
}

// The table of an Arrow IPC file.
inline std::shared_ptr<arrow::Table> read_ipc(const std::string& path) {
  auto file = arrow::io::ReadableFile::Open(path).ValueOrDie();
  auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
  Batches batches;
  for (int i = 0; i < reader->num_record_batches(); ++i) batches.push_back(reader->ReadRecordBatch(i).ValueOrDie());
  return table_of(reader->schema(), batches);
}

// Columns equal one by one: names, types, and the first value that differs.
inline void expect_columns(const arrow::Table& got, const arrow::Table& want, const std::string& what) {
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

// The project's Python, which has pyarrow.
inline std::string python() {
  for (auto dir = std::filesystem::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / ".venv/bin/python")) return (dir / ".venv/bin/python").string();
    if (dir == dir.parent_path()) break;
  }
  return "";
}

}  // namespace format_support
