/*
 * Tests the format dispatcher and the text decoder, which turn a file or an in-memory buffer into
 * a stream of Arrow record batches. Text decoding is checked for line splitting, UTF-8 errors
 * reported by byte and line in the whole source, reading only as batches are pulled, and a 16 MiB
 * line limit. The dispatcher is checked for: a file and a buffer giving the same batch sizes in
 * every format; dropping a stream releasing its file descriptor; a given schema being used only by
 * CSV and NDJSON; and errors that arise before the first batch. Shared helpers such as `buffer`,
 * `drain`, `read_all`, `column`, `sizes` and `TempDir` come from `format_support`.
 */
#include "ruzezivadev2/format/dispatch/decode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include <arrow/array/array_binary.h>
#include <arrow/io/memory.h>
#include <arrow/util/thread_pool.h>
#include <fmt/format.h>
#include <parquet/arrow/writer.h>

#include "format/format_support.h"
#include "ruzezivadev2/format/avro/writer.h"
#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/text/reader.h"

namespace qv_zederud::ruzezivadev2::format::dispatch {
namespace {

using namespace format_support;

// Lines split at LF, and a CR is dropped only when it comes right before an LF, so a trailing
// "y\r" keeps its CR. A final LF opens no extra empty line, so "a\r\nb\n" gives 2 rows. Empty text
// gives no batches, and a batch size of 0 acts as 1, giving ten batches of one row.
TEST(DecodeText, SplitsLinesIntoBatches) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string text;
    std::size_t batch_size;
    std::vector<int64_t> sizes;
    Values messages;
  };
  const Case cases[] = {
      {"CR LF and LF", "a\r\nb\n", 8192, {2}, {"a", "b"}},
      {"an empty line inside", "a\n\nb", 8192, {3}, {"a", "", "b"}},
      {"only a line feed", "\n", 8192, {1}, {""}},
      {"a lone CR stays", "x\r\ny\r", 8192, {2}, {"x", "y\r"}},
      {"empty text", "", 8192, {}, {}},
      {"ten lines by four", ten, 4, {4, 4, 2}, {}},
      {"batch size 0 is 1", ten, 0, std::vector<int64_t>(10, 1), {}},
  };
  for (const auto& c : cases) {
    auto stream = text::decode_bytes("logs/app.log", buffer(c.text), c.batch_size);
    ASSERT_TRUE(stream.ok()) << c.what << ": " << stream.error().message();
    // Every stream has two non-null string columns, `file` then `message`.
    EXPECT_EQ(stream->schema->ToString(), "file: string not null\nmessage: string not null") << c.what;
    auto batches = drain(*stream);
    ASSERT_TRUE(batches.ok()) << c.what;
    EXPECT_EQ(sizes(*batches), c.sizes) << c.what;
    // Cases with an empty expected list only check the batch sizes.
    if (!c.messages.empty()) {
      EXPECT_EQ(column(stream->schema, *batches, "message"), c.messages) << c.what;
    }
    // Each row's `file` column holds the name passed to the decoder.
    for (const auto& file : column(stream->schema, *batches, "file")) EXPECT_EQ(file, "logs/app.log") << c.what;
  }
}

// The first bad sequence is named by its byte and line in the source file, also
// for a piece that begins further into it.
TEST(DecodeText, RefusesInvalidUtf8) {
  struct Case {
    std::string before;  // the source's bytes before the piece read
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "ok\n\xff", "invalid utf-8 sequence of 1 bytes from index 3 on line 2"},
      {"", "ab\xe2\x82", "incomplete utf-8 byte sequence from index 2 on line 1"},
      {"", "\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0 on line 1"},
      {std::string(40, '\n') + std::string(960, 'x'), "ok\n\xff",
       "invalid utf-8 sequence of 1 bytes from index 1003 on line 42"},
      {"a\n\nb\xc0\n", "a\n\nb\xc0", "invalid utf-8 sequence of 1 bytes from index 10 on line 6"},
  };
  for (const auto& [before, text, message] : cases) {
    auto source = buffer(before + text);
    // Gives the piece's offset in the whole source and, when there are earlier bytes, the source
    // itself, so positions in messages count from the start of the source.
    const SourceStart start{before.size(), before.empty() ? nullptr : source};
    auto read = read_all([&] {
      return text::decode_bytes("t", arrow::SliceBuffer(source, static_cast<int64_t>(before.size())), 10, start);
    });
    ASSERT_FALSE(read.ok()) << message;
    EXPECT_TRUE(read.error().as<TransporterError::Arrow>());
    EXPECT_EQ(read.error().message(), "arrow error: text input is not valid UTF-8: " + message);
  }
}

// 40,000 lines of 60 bytes (2.3 MiB, several blocks of the reader), then
// `last`: one per line of the result, and the text.
std::pair<Values, std::string> many_lines(const std::string& last) {
  Values lines;
  std::string text;
  for (int i = 0; i < 40'000; ++i) {
    lines.push_back(fmt::format("line {:>5} {}", i, std::string(i % 7 == 0 ? 0 : 44, 'x')));
    text += lines.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  lines.push_back(last);
  return {lines, text + last};
}

// Text is read as its batches are taken: the first come before a fault
// further on is read, and text of many blocks, from a file or from memory,
// gives the lines that one reading of the whole gives.
TEST(DecodeText, ReadsAsTheBatchesAreTaken) {
  auto [lines, text] = many_lines("the end");
  TempDir dir;
  const std::string path = dir.write("many.txt", text);
  // Reading the file and reading the same bytes from memory must both give the 40001 expected
  // lines, in batches of at most 1000 rows.
  for (const bool from_file : {false, true}) {
    auto stream =
        from_file ? text::decode_file("many.txt", path, 1'000) : text::decode_bytes("many.txt", buffer(text), 1'000);
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    auto batches = drain(*stream);
    ASSERT_TRUE(batches.ok()) << batches.error().message();
    EXPECT_EQ(column(stream->schema, *batches, "message"), lines) << from_file;
    for (const auto& batch : *batches) EXPECT_LE(batch->num_rows(), 1'000);
  }

  const std::string bad = text + "\n\xff";
  auto stream = text::decode_bytes("many.txt", buffer(bad), 1'000);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  auto first = stream->batches->next();
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The first batch arrives whole even though the bad byte lies millions of bytes further on.
  EXPECT_EQ((*first)->num_rows(), 1'000);
  Result<std::shared_ptr<arrow::RecordBatch>> next = *first;
  while (next.ok() && *next) next = stream->batches->next();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().message(),
            fmt::format("arrow error: text input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index {} "
                        "on line 40002",
                        text.size() + 1));
}

// A line holds at most 16 MiB, its line feed left out: first, after many
// blocks, or last without a line feed.
TEST(DecodeText, LinesUpToTheLimitAreRead) {
  // `kMaxLineBytes` matches the 16777216 in the expected results.
  const std::string longest(text::kMaxLineBytes, 'y');
  const std::string longer = longest + "z";
  struct Case {
    const char* what;
    std::string text;
    std::string outcome;  // the length of the longest message, or the failure
  };
  const auto after_many = [](const std::string& line) { return many_lines("").second + line; };
  const Case cases[] = {
      {"the longest line first", longest + "\nnext\n", "16777216"},
      {"a CR before the line feed counts", longest.substr(1) + "\r\nnext\n", "16777215"},
      {"the longest line last, without a line feed", "first\n" + longest, "16777216"},
      {"the longest line after many blocks", after_many(longest + "\n"), "16777216"},
      {"a longer line first", longer + "\nnext\n", "arrow error: text line 1 is longer than 16 MiB"},
      {"a longer line last, without a line feed", "first\n" + longer, "arrow error: text line 2 is longer than 16 MiB"},
      {"a longer line after many blocks", after_many(longer + "\n"),
       "arrow error: text line 40001 is longer than 16 MiB"},
      {"a line of 100 MB", "a\nb\n" + std::string(100'000'000, 'w') + "\n",
       "arrow error: text line 3 is longer than 16 MiB"},
  };
  for (const auto& c : cases) {
    auto read = read_all([&] { return text::decode_bytes("t", buffer(c.text), 8192); });
    std::string outcome;
    if (!read.ok()) {
      outcome = read.error().message();
    } else {
      std::size_t longest_message = 0;
      for (const auto& batch : *read) {
        // Column 1 is `message` in the text schema.
        const auto& messages = static_cast<const arrow::StringArray&>(*batch->column(1));
        for (int64_t i = 0; i < messages.length(); ++i) {
          longest_message = std::max(longest_message, messages.GetView(i).size());
        }
      }
      outcome = std::to_string(longest_message);
    }
    EXPECT_EQ(outcome, c.outcome) << c.what;
  }
}

// One small source in a format, as bytes.
using Maker = std::function<std::string()>;

// Writes 2500 int64 ids with at most 1000 rows per Parquet row group, and returns the file's
// bytes.
std::string parquet_source() {
  arrow::Int64Builder ids;
  for (int i = 0; i < 2500; ++i) EXPECT_TRUE(ids.Append(i * 3).ok());
  auto table = arrow::Table::Make(arrow::schema({arrow::field("id", arrow::int64())}), {ids.Finish().ValueOrDie()});
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  EXPECT_TRUE(::parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 1000).ok());
  return sink->Finish().ValueOrDie()->ToString();
}

// Encodes 2500 non-null strings to an Avro file in `dir` and reads the file back as bytes.
std::string avro_source(const TempDir& dir) {
  arrow::StringBuilder names;
  for (int i = 0; i < 2500; ++i) EXPECT_TRUE(names.Append("n" + std::to_string(i)).ok());
  auto schema = arrow::schema({arrow::field("name", arrow::utf8(), false)});
  ListedBatches batches({arrow::RecordBatch::Make(schema, 2500, {names.Finish().ValueOrDie()})});
  const std::string path = dir.file("made.avro");
  EXPECT_TRUE(avro::encode_file(schema, batches, path).ok());
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Concatenates `line(i)` for i from 0 to 2499, the row count every source shares.
std::string lines(const std::function<std::string(int)>& line) {
  std::string out;
  for (int i = 0; i < 2500; ++i) out += line(i);
  return out;
}

// Every source holds 2500 rows, so a batch size of 700 must give 700, 700, 700 and 400 rows for
// each format. The Excel fixture is only required to give some batches.
TEST(Decode, FileAndBufferGiveTheSameBatchesInEveryFormat) {
  TempDir dir;
  DecodeOptions options;
  options.batch_size = 700;
  // Record R is 3 bytes for A plus 4 bytes for N, which matches the 7 bytes per entry of the
  // EBCDIC source below, written with no line ends.
  options.ebcdic = format::EbcdicOptions{"       01 R.\n          05 A PIC X(3).\n          05 N PIC 9(4).\n",
                                         format::CodePage::Cp037};
  const std::pair<Format, std::string> sources[] = {
      {Format::Parquet, parquet_source()},
      {Format::Csv, "a,b\n" + lines([](int i) { return std::to_string(i) + ",x" + std::to_string(i) + "\n"; })},
      {Format::Ndjson, lines([](int i) { return "{\"a\":" + std::to_string(i) + "}\n"; })},
      {Format::Avro, avro_source(dir)},
      {Format::Text, lines([](int i) { return "message " + std::to_string(i) + "\r\n"; })},
      {Format::Ebcdic, lines([](int i) { return std::string("\xC1\xC2\xC3") + std::string(4, char(0xF0 + i % 10)); })},
  };
  // Hands `read_file_as_buffer` a file decoder and a buffer decoder over the same bytes for one
  // format.
  const auto read_both = [&](Format format, const std::string& path, const std::string& bytes) {
    return read_file_as_buffer(
        path, bytes, [&](const std::string& file) { return decode_file(format, "source", file, options); },
        [&](std::shared_ptr<arrow::Buffer> buffer) {
          return decode_with_schema(format, "source", std::move(buffer), options);
        },
        std::string(display_name(format)));
  };
  for (const auto& [format, bytes] : sources) {
    const std::string what(display_name(format));
    const Batches batches = read_both(format, dir.write("source." + what, bytes), bytes);
    EXPECT_EQ(sizes(batches), (std::vector<int64_t>{700, 700, 700, 400})) << what;
  }

  const std::string workbook = "format/excel/fixtures/strings.xlsx";
  std::ifstream in(workbook, std::ios::binary);
  EXPECT_FALSE(read_both(Format::Excel, workbook, std::string(std::istreambuf_iterator<char>(in), {})).empty());
}

// Counts this process's open descriptors by listing /proc/self/fd, which exists only on Linux.
std::size_t open_files() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Each stream is dropped after its first batch, and the descriptor count must return to its
// earlier value within ten seconds.
TEST(Decode, DroppingAStreamEarlyReleasesTheFile) {
  TempDir dir;
  DecodeOptions options;
  options.batch_size = 10;
  // One 4-byte field per record, so the 400000-byte source below holds 100000 records.
  options.ebcdic = format::EbcdicOptions{"       01 R.\n          05 A PIC X(4).\n", format::CodePage::Cp037};
  // Sources of several of Arrow's blocks, so that reading has only begun.
  std::string csv = "a\n", ndjson;
  for (int i = 0; i < 2'000'000; ++i) {
    csv += std::to_string(i) + "\n";
    ndjson += "{\"a\":" + std::to_string(i) + "}\n";
  }
  const std::pair<Format, std::string> sources[] = {
      {Format::Parquet, parquet_source()},
      {Format::Csv, csv},
      {Format::Ndjson, ndjson},
      {Format::Ebcdic, std::string(400'000, '\xC1')},
  };
  // CSV reads ahead two blocks of 1 MiB per CPU thread: a small pool keeps the
  // source larger than what is read ahead.
  const int capacity = arrow::GetCpuThreadPoolCapacity();
  // The earlier capacity is restored after the loop.
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(2).ok());
  for (const auto& [format, bytes] : sources) {
    const std::string path = dir.write("source", bytes);
    const std::size_t before = open_files();
    {
      auto stream = decode_file(format, "source", path, options);
      ASSERT_TRUE(stream.ok()) << display_name(format) << ": " << stream.error().message();
      auto first = stream->batches->next();
      ASSERT_TRUE(first.ok() && *first) << display_name(format);
      EXPECT_GT(open_files(), before) << display_name(format);
    }
    // A read already started on one of Arrow's threads may finish first.
    const auto dropped = std::chrono::steady_clock::now();
    // Polls every millisecond, up to 10 seconds after the drop.
    while (open_files() > before && std::chrono::steady_clock::now() - dropped < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(open_files(), before) << display_name(format);
  }
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(capacity).ok());
}

// CSV and NDJSON read "1" as a string under the given schema. Text keeps its own two columns
// whatever schema is given.
TEST(Decode, AGivenSchemaMattersOnlyToCsvAndNdjson) {
  auto schema = arrow::schema({arrow::field("n", arrow::utf8())});
  auto csv = read_all([&] { return decode_with_schema(Format::Csv, "s", buffer("n\n1\n"), {}, schema); });
  ASSERT_TRUE(csv.ok());
  EXPECT_TRUE(csv->front()->schema()->Equals(*schema));
  auto ndjson =
      read_all([&] { return decode_with_schema(Format::Ndjson, "s", buffer("{\"n\":\"1\"}\n"), {}, schema); });
  ASSERT_TRUE(ndjson.ok());
  EXPECT_TRUE(ndjson->front()->schema()->Equals(*schema));
  auto text = read_all([&] { return decode_with_schema(Format::Text, "s", buffer("n\n1\n"), {}, schema); });
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->front()->schema()->num_fields(), 2);
}

// A read that fails names the file: /proc/self/mem is a regular file whose
// first bytes cannot be read.
TEST(Decode, ReadFailuresNameTheFile) {
  const std::string path = "/proc/self/mem";
  DecodeOptions options;
  options.ebcdic = format::EbcdicOptions{"       01 R.\n          05 A PIC X(4).\n", format::CodePage::Cp037};
  for (Format format : {Format::Avro, Format::Ebcdic}) {
    auto read = read_all([&] { return decode_file(format, "s", path, options); });
    ASSERT_FALSE(read.ok()) << display_name(format);
    // The message carries the path, the OS error text and errno 5.
    EXPECT_EQ(read.error().message(), "io error: " + path + ": Input/output error (os error 5)")
        << display_name(format);
  }
}

TEST(Decode, FailuresBeforeTheFirstBatch) {
  TempDir dir;
  DecodeOptions options;

  // EBCDIC without its options fails before the file is looked at.
  auto ebcdic = decode_file(Format::Ebcdic, "s", dir.file("missing"), options);
  ASSERT_FALSE(ebcdic.ok());
  EXPECT_TRUE(ebcdic.error().as<TransporterError::CopybookSourceMissing>());
  EXPECT_EQ(ebcdic.error().message(), "an ebcdic source needs a format options block naming its `copybook`");
  auto ebcdic_bytes = decode_with_schema(Format::Ebcdic, "s", buffer("x"), options);
  ASSERT_FALSE(ebcdic_bytes.ok());
  EXPECT_TRUE(ebcdic_bytes.error().as<TransporterError::CopybookSourceMissing>());

  // A missing file fails with an I/O error of kind `NotFound` for each of these five formats.
  for (Format format : {Format::Parquet, Format::Csv, Format::Ndjson, Format::Avro, Format::Text}) {
    auto missing = decode_file(format, "s", dir.file("missing"), options);
    ASSERT_FALSE(missing.ok()) << display_name(format);
    ASSERT_TRUE(missing.error().as<TransporterError::Io>()) << missing.error().debug();
    EXPECT_EQ(missing.error().as<TransporterError::Io>()->error.kind, IoKind::NotFound);
  }

  // Only a regular file is read: a FIFO without a writer, whose open would
  // otherwise wait for ever, and a folder are refused at once. (The Avro
  // reader takes a pipe on purpose and bounds what it reads from it.)
  const std::string fifo = dir.file("fifo");
  // The FIFO has no writer, so a blocking open of it would never return.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  // EBCDIC gets its options here so that the copybook check passes and the regular-file check is
  // reached.
  options.ebcdic = format::EbcdicOptions{"       01 R.\n          05 A PIC X(4).\n", format::CodePage::Cp037};
  for (const std::string& path : {fifo, folder}) {
    // Avro is left out of this loop.
    for (Format format : {Format::Parquet, Format::Csv, Format::Ndjson, Format::Text, Format::Excel, Format::Ebcdic}) {
      auto refused = decode_file(format, "s", path, options);
      ASSERT_FALSE(refused.ok()) << display_name(format) << " " << path;
      EXPECT_EQ(refused.error().message(), "io error: " + path + ": not a regular file") << display_name(format);
    }
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::dispatch
