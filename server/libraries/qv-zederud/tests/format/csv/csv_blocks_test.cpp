// CSV sources drawn from a fixed seed (format/fixtures/csv_cases.py) read in
// blocks of every size from 1 to 17 bytes, each layer of the reader with the
// same size, and at the sizes of a real run: every reading must hold what
// pyarrow reads from the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "format/format_support.h"
#include "ruzezivadev2/format/csv/reader.h"

namespace qv_zederud::ruzezivadev2::format::csv {
namespace {

using namespace format_support;

// Binary mode keeps CR LF pairs and every other byte exactly as the fixture wrote them.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two hex digits make one byte, e.g. "2c" gives ","; a trailing odd digit is dropped because the
// loop needs i + 1 < size.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The options file of a case: a line per option (see csv_cases.py).
CsvOptions options_of(const std::string& path) {
  // The tokens are split on whitespace: a key, then an integer. For null_values the integer is a
  // count, followed by that many hex tokens. The character options carry a byte value, e.g. 59 for
  // ";". Unknown keys read their number and are ignored.
  CsvOptions options;
  std::istringstream lines(read_text(path));
  std::string key;
  while (lines >> key) {
    if (key == "null_values") {
      std::size_t count = 0;
      lines >> count;
      std::vector<std::string> texts(count);
      for (auto& text : texts) {
        lines >> text;
        // A token read with >> can never be empty, so "-" stands for the empty null text and every
        // other token is hex.
        text = text == "-" ? "" : unhex(text);
      }
      options.null_values = texts;
      continue;
    }
    long value = 0;
    lines >> value;
    // The character is built for every key, but only the four character options use it.
    const std::string character(1, static_cast<char>(value));
    if (key == "has_header") options.has_header = value != 0;
    if (key == "delimiter") options.delimiter = character;
    if (key == "quote_char") options.quote_char = character;
    if (key == "comment_prefix") options.comment_prefix = character;
    if (key == "skip_rows") options.skip_rows = static_cast<std::uint64_t>(value);
    if (key == "skip_rows_after_header") options.skip_rows_after_header = static_cast<std::uint64_t>(value);
    if (key == "decimal_comma") options.decimal_comma = value != 0;
    if (key == "truncate_ragged_lines") options.truncate_ragged_lines = value != 0;
  }
  return options;
}

// The Python fixture writes each case into the temp folder as a .csv, a .arrow file holding
// pyarrow's reading of it, and a .options file.
TEST(CsvBlocks, EveryBlockSizeReadsWhatPyarrowReads) {
  TempDir dir;
  const std::string py = python();
  ASSERT_FALSE(py.empty()) << "no .venv/bin/python above " << std::filesystem::current_path();
  const std::string script = (std::filesystem::current_path() / "format/fixtures/csv_cases.py").string();
  // The script and folder paths are wrapped in single quotes so the shell passes each one as a
  // single argument.
  ASSERT_EQ(std::system((py + " '" + script + "' '" + dir.file("") + "'").c_str()), 0);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) {
    if (entry.path().extension() == ".csv") names.push_back(entry.path().stem().string());
  }
  ASSERT_FALSE(names.empty());
  // The directory iterator's order is unspecified, so sorting keeps the cases in the same order on
  // every run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const auto bytes = buffer(read_text(dir.file(name + ".csv")));
    const auto want = read_ipc(dir.file(name + ".arrow"));
    DecodeOptions options;
    options.csv = options_of(dir.file(name + ".options"));
    // A batch size of 7 makes even small fixtures span several batches.
    options.batch_size = 7;
    // Size 0 stands for reading the whole buffer with decode_bytes, and sizes 1 to 17 for
    // decode_bytes_in_blocks with blocks of that many bytes.
    for (std::size_t size = 0; size <= 17; ++size) {
      const std::string what = name + (size == 0 ? " in blocks of a run" : " in blocks of " + std::to_string(size));
      auto got = read_stream([&] {
        return size == 0 ? decode_bytes(bytes, options) : decode_bytes_in_blocks(bytes, options, ReadBlocks::all(size));
      });
      const auto& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
      // The failures counted before this size's checks let the code below tell whether this size
      // added any.
      const int failures = result.total_part_count();
      EXPECT_TRUE(got.ok()) << what << ": " << got.error().message();
      if (got.ok()) expect_columns(*table_of(got->schema, got->batches), *want, what);
      // Only the first failing size of a case is reported, so one bad case does not fill the log
      // with 18 near-identical failures.
      if (result.total_part_count() > failures) break;  // the first size that fails says enough
    }
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::csv
