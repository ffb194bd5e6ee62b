#include "ruzezivadev2/format/ndjson/reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/json/reader.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/block_batches.h"
#include "ruzezivadev2/format/ndjson/infer.h"
#include "ruzezivadev2/format/ndjson/lines.h"
#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {
namespace {

using Input = std::shared_ptr<arrow::io::InputStream>;
using Opener = std::function<Result<Input>()>;

// Whole lines at the start of a region, for RecordBlocks; a region longer
// than a line may be, without a line feed, fails with a capacity error.
arrow::Result<std::size_t> whole_lines(const std::uint8_t* p, std::size_t n, bool at_end) {
  if (at_end) return n;
  const void* lf = memrchr(p, '\n', n);
  if (lf == nullptr && n > kMaxLineBytes) return arrow::Status::CapacityError("a JSON line is too long");
  return lf == nullptr ? 0 : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - p) + 1;
}

// Where a line begins in the source file.
struct Place {
  std::uint64_t line;
  std::uint64_t byte;
};

// The place of the line that holds record `record` of `input`, whose first
// line is at `first`, counting the lines that are not blank from 0 as Arrow's
// reader counts its rows.
std::optional<Place> place_of_record(arrow::io::InputStream& input, std::uint64_t record, Place first) {
  Place line = first;
  std::uint64_t offset = first.byte;
  bool blank = true;
  std::vector<std::uint8_t> block(std::size_t{1} << 20);
  for (;;) {
    auto got = input.Read(static_cast<int64_t>(block.size()), block.data());
    if (!got.ok() || *got == 0) break;
    for (int64_t i = 0; i < *got; ++i) {
      const std::uint8_t c = block[static_cast<std::size_t>(i)];
      if (c == '\n') {
        if (!blank && record-- == 0) return line;
        line = Place{line.line + 1, offset + static_cast<std::uint64_t>(i) + 1};
        blank = true;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        blank = false;
      }
    }
    offset += static_cast<std::uint64_t>(*got);
  }
  if (!blank && record == 0) return line;  // the last line, without a line feed
  return std::nullopt;
}

// Arrow's JSON reader names a bad record by its row in the block that it
// failed on ("... in row 2435"), which says nothing about where it is: the
// row becomes the line and byte in the source file, found in the block,
// which begins at `first`.
arrow::Status located(const arrow::Status& status, const std::shared_ptr<arrow::Buffer>& block, Place first) {
  static constexpr std::string_view kRow = " in row ";
  const std::string& message = status.message();
  const std::size_t at = message.rfind(kRow);
  if (at == std::string::npos) return status;
  const std::string_view digits = std::string_view(message).substr(at + kRow.size());
  std::uint64_t row = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return status;
  arrow::io::BufferReader input(block);
  const auto place = place_of_record(input, row, first);
  if (!place) return status;
  return arrow::Status::Invalid(
      fmt::format("{} on line {} (byte {})", message.substr(0, at), place->line, place->byte));
}

// What every block is read with.
struct Reading {
  std::shared_ptr<arrow::Schema> schema;
  arrow::json::ParseOptions parse;
  SourceStart start;  // of the input
};

bool blank(const arrow::Buffer& block) {
  return std::all_of(block.data(), block.data() + block.size(),
                     [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// One block of whole lines, on a thread of the pool: held to the rules of
// LineCheck, then parsed by Arrow's JSON reader.
arrow::Result<Batches> parse_lines(const Reading& reading, const std::shared_ptr<arrow::Buffer>& block,
                                   const BlockStart& at) {
  LineCheck check(std::make_shared<arrow::io::BufferReader>(block), reading.start, at.byte, at.lines);
  for (;;) {
    ARROW_ASSIGN_OR_RAISE(auto checked, check.Read(block->size()));
    if (checked->size() == 0) break;
  }
  if (blank(*block)) return Batches{};

  auto read = arrow::json::ReadOptions::Defaults();
  read.use_threads = false;
  read.block_size = static_cast<int32_t>(std::max<int64_t>(block->size(), read.block_size));
  ARROW_ASSIGN_OR_RAISE(auto reader, arrow::json::TableReader::Make(arrow::default_memory_pool(),
                                                                    std::make_shared<arrow::io::BufferReader>(block),
                                                                    read, reading.parse));
  auto table = reader->Read();
  if (!table.ok()) {
    return located(table.status(), block, Place{reading.start.line() + at.lines, reading.start.byte + at.byte});
  }
  ARROW_ASSIGN_OR_RAISE(auto combined, (*table)->CombineChunksToBatch());
  return Batches{arrow::RecordBatch::Make(reading.schema, combined->num_rows(), combined->columns())};
}

// `open` gives the input anew each time it is called: for the inference and
// for the reading.
Result<BatchStream> decode(Opener open, const DecodeOptions& options, std::shared_ptr<arrow::Schema> schema) {
  if (!schema) {
    QV_TRY(auto input, open());
    QV_TRY(schema, infer_schema(std::move(input), options.infer_records));
  }
  QV_TRY(auto input, open());
  Reading reading{schema, arrow::json::ParseOptions::Defaults(), options.start};
  reading.parse.explicit_schema = schema;
  reading.parse.unexpected_field_behavior = arrow::json::UnexpectedFieldBehavior::Ignore;
  // A line longer than allowed fails in whole_lines before RecordBlocks' own bound.
  auto lines =
      std::make_shared<RecordBlocks>(std::move(input), whole_lines, kMaxLineBytes + 1, "a JSON line is too long");
  auto too_long = [start = options.start](const arrow::Status& failure, const BlockStart& at) {
    return failure.IsCapacityError() ? line_too_long(start.line() + at.lines) : failure;
  };
  auto parse = [reading = std::move(reading)](const std::shared_ptr<arrow::Buffer>& block, const BlockStart& at) {
    return parse_lines(reading, block, at);
  };
  auto batches = parse_blocks(std::move(lines), BlockParsing{std::move(parse), "JSON block", options.batch_size,
                                                             /*count_lines=*/true, std::move(too_long)});
  return BatchStream{std::move(schema), std::move(batches)};
}

}  // namespace

Result<BatchStream> decode_file(const std::string& path, const DecodeOptions& options) {
  const auto open = [path]() -> Result<Input> {
    QV_TRY(auto file, open_file(path));
    return Input(std::move(file));
  };
  return decode(open, options, nullptr);
}

Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                 std::shared_ptr<arrow::Schema> schema) {
  const auto open = [bytes]() -> Result<Input> { return Input(buffer_stream(bytes)); };
  return decode(open, options, std::move(schema));
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
