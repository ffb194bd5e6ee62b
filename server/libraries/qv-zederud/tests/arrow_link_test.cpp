// The Arrow and Parquet libraries link and work as this build uses them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <arrow/api.h>
#include <arrow/filesystem/localfs.h>
#include <arrow/io/memory.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>

// Builds a three-row table, writes it as Parquet into memory with row groups of up to 1024 rows,
// then reads it back and compares.
TEST(ArrowLink, ParquetRoundTripInMemory) {
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  ASSERT_TRUE(ids.AppendValues({1, 2, 3}).ok());
  ASSERT_TRUE(names.AppendValues({"a", "b", "c"}).ok());
  auto schema = arrow::schema({arrow::field("id", arrow::int64()), arrow::field("name", arrow::utf8())});
  auto table = arrow::Table::Make(schema, {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie()});

  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  ASSERT_TRUE(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 1024).ok());
  auto buffer = sink->Finish().ValueOrDie();
  // A Parquet file starts with the magic bytes "PAR1", which shows the buffer holds a real file.
  ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(buffer->data()), 4), "PAR1");

  auto reader =
      parquet::arrow::OpenFile(std::make_shared<arrow::io::BufferReader>(buffer), arrow::default_memory_pool())
          .ValueOrDie();
  auto back = reader->ReadTable().ValueOrDie();
  EXPECT_TRUE(back->Equals(*table));
}

TEST(ArrowLink, ListsALocalFolder) {
  const auto dir = std::filesystem::temp_directory_path() / "qv-arrow-link-test";
  // Removing the fixed-name folder first clears anything left by an earlier run.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "a.csv") << "x\n";
  std::ofstream(dir / "b.csv") << "yy\n";

  arrow::fs::LocalFileSystem fs;
  arrow::fs::FileSelector selector;
  selector.base_dir = dir.string();
  auto infos = fs.GetFileInfo(selector).ValueOrDie();
  std::vector<std::string> files;
  // Sizes include the newline ("x\n" is 2 bytes, "yy\n" is 3), and IsFile skips the "sub" folder.
  for (const auto& info : infos)
    if (info.IsFile()) files.push_back(info.base_name() + ":" + std::to_string(info.size()));
  // Sorting makes the check independent of the order the listing returns.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.csv:2", "b.csv:3"}));
  std::filesystem::remove_all(dir);
}
