// Interoperability with fastavro, both ways: files it writes with every codec
// and every logical type read back equal; files we write read back equal in it.
#include <gtest/gtest.h>

#include <cstdlib>

#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>

#include "format/avro/avro_support.h"
#include "ruzezivadev2/format/avro/reader.h"
#include "ruzezivadev2/format/avro/writer.h"

using namespace avro_support;

namespace {

// The project's Python, which has fastavro and pyarrow.
std::string python() {
  // Walks from the working directory up through each parent, returning the first .venv/bin/python
  // found, or an empty string when there is none up to the root.
  for (auto dir = std::filesystem::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / ".venv/bin/python")) return (dir / ".venv/bin/python").string();
    // At the root parent_path() returns the same path, so without this check the loop would never
    // end.
    if (dir == dir.parent_path()) break;
  }
  return "";
}

// Runs the fixture script; true on exit status 0.
bool interop(const std::string& arguments) {
  const std::string py = python();
  // EXPECT marks the test failed but lets it go on, so the command below still runs and its status
  // decides the return value.
  EXPECT_FALSE(py.empty()) << "no .venv/bin/python above " << std::filesystem::current_path();
  // The script is found relative to the working directory, so the tests must run from the
  // directory holding format/avro/fixtures.
  const std::string script = (std::filesystem::current_path() / "format/avro/fixtures/avro_interop.py").string();
  // The script path is single-quoted for the shell and the arguments are appended as given;
  // std::system returns the shell's status, and only 0 counts as success.
  return std::system((py + " '" + script + "' " + arguments).c_str()) == 0;
}

// Loads every record batch of an Arrow IPC file in order and joins them into one table; ValueOrDie
// aborts the run on any failure instead of reporting it.
std::shared_ptr<arrow::Table> read_ipc(const std::string& path) {
  auto file = arrow::io::ReadableFile::Open(path).ValueOrDie();
  auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (int i = 0; i < reader->num_record_batches(); ++i) batches.push_back(reader->ReadRecordBatch(i).ValueOrDie());
  return table_of(reader->schema(), batches);
}

// Compares the schemas first and the row counts next; on a column mismatch it reports only the
// first differing row, as scalars, then goes on to the next column.
void expect_same(const arrow::Table& got, const arrow::Table& want) {
  // ASSERT inside a void helper returns from this function only, so the calling test continues
  // after a schema mismatch.
  ASSERT_TRUE(got.schema()->Equals(*want.schema())) << "got\n"
                                                    << got.schema()->ToString() << "\nwant\n"
                                                    << want.schema()->ToString();
  ASSERT_EQ(got.num_rows(), want.num_rows());
  for (int c = 0; c < want.num_columns(); ++c) {
    auto a = got.column(c)->Slice(0);
    auto b = want.column(c)->Slice(0);
    // Equal columns skip the row-by-row scalar search.
    if (a->Equals(b)) continue;
    for (std::int64_t row = 0; row < want.num_rows(); ++row) {
      auto x = a->GetScalar(row).ValueOrDie();
      auto y = b->GetScalar(row).ValueOrDie();
      if (!x->Equals(*y)) {
        ADD_FAILURE() << "column " << want.field(c)->name() << ", row " << row << ": got " << x->ToString() << ", want "
                      << y->ToString();
        break;
      }
    }
  }
}

// Each instance runs with one codec name, which is passed to the fixture script to choose how it
// compresses the file.
class FastavroWritten : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(AvroCodecs, FastavroWritten,
                         testing::Values("null", "deflate", "snappy", "bzip2", "xz", "zstandard"));

TEST_P(FastavroWritten, ReadsBackEqualFromFileAndMemory) {
  TempDir dir;
  const std::string avro_path = dir.file("in.avro"), want_path = dir.file("want.arrow");
  // The script writes an Avro file with this codec and the Arrow table its contents should decode
  // to.
  ASSERT_TRUE(interop(std::string("write ") + GetParam() + " " + avro_path + " " + want_path));
  auto want = read_ipc(want_path);

  // A batch size that matches no block boundary.
  auto from_file = avro::decode_file(avro_path, 97);
  ASSERT_TRUE(from_file.ok()) << from_file.error().message();
  auto file_batches = drain(*from_file->batches);
  ASSERT_TRUE(file_batches.ok()) << file_batches.error().message();
  // A batch may stop short of 97 rows but must never exceed it.
  for (const auto& batch : *file_batches) EXPECT_LE(batch->num_rows(), 97);
  expect_same(*table_of(from_file->schema, *file_batches), *want);

  // The same bytes decoded from memory with a batch size of 8192 must give the same table.
  auto from_memory = avro::decode_buffer(buffer(read_file(avro_path)), 8192);
  ASSERT_TRUE(from_memory.ok()) << from_memory.error().message();
  auto memory_batches = drain(*from_memory->batches);
  ASSERT_TRUE(memory_batches.ok()) << memory_batches.error().message();
  expect_same(*table_of(from_memory->schema, *memory_batches), *want);
}

// A compressed block is expanded a window at a time: records cut by a
// window's end, anywhere in them, read as the whole block does, in blocks of
// about 4 kB and in one block of all the records.
TEST_P(FastavroWritten, RecordsCutByTheExpandingWindowReadBackEqual) {
  TempDir dir;
  // The second pass hands " one-block" to the script, the leading space making it a separate shell
  // argument, so all records land in one block.
  for (const std::string blocks : {"", " one-block"}) {
    const std::string avro_path = dir.file("in.avro"), want_path = dir.file("want.arrow");
    ASSERT_TRUE(interop(std::string("write ") + GetParam() + " " + avro_path + " " + want_path + blocks));
    auto want = read_ipc(want_path);
    // The third argument of decode_buffer is the window size; a window of 1 byte cuts inside every
    // record, while 65536 can hold many.
    for (std::size_t window : {1, 7, 1000, 65536}) {
      SCOPED_TRACE("window " + std::to_string(window) + blocks);
      auto stream = avro::decode_buffer(buffer(read_file(avro_path)), 8192, window);
      ASSERT_TRUE(stream.ok()) << stream.error().message();
      auto batches = drain(*stream->batches);
      ASSERT_TRUE(batches.ok()) << batches.error().message();
      expect_same(*table_of(stream->schema, *batches), *want);
    }
  }
}

// The script writes an Arrow table that is split here into its record batches; at least two are
// required so the writers handle more than one batch.
TEST(AvroWrittenForFastavro, ReadsBackEqualWithNullsAndTimeZones) {
  TempDir dir;
  const std::string table_path = dir.file("table.arrow");
  ASSERT_TRUE(interop("table " + table_path));
  auto table = read_ipc(table_path);
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  arrow::TableBatchReader reader(*table);
  // The loop stops on an error or on the null batch that marks the end.
  for (std::shared_ptr<arrow::RecordBatch> batch; reader.ReadNext(&batch).ok() && batch;) batches.push_back(batch);
  ASSERT_GT(batches.size(), 1u);

  TableBatches from_table(batches);
  const std::string file_path = dir.file("file.avro");
  // encode_file, fed by a TableBatches source, and encode_buffer below, given the batch vector,
  // must each write a file that the script's check command accepts against the table.
  auto written = avro::encode_file(table->schema(), from_table, file_path);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_TRUE(interop("check " + table_path + " " + file_path));

  auto in_memory = avro::encode_buffer(table->schema(), batches);
  ASSERT_TRUE(in_memory.ok()) << in_memory.error().message();
  const std::string memory_path = dir.file("memory.avro");
  // The buffer is written to disk only so the script can read it.
  write_file(memory_path, *in_memory);
  EXPECT_TRUE(interop("check " + table_path + " " + memory_path));
}

}  // namespace
