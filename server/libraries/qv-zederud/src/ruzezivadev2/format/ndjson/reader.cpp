#include "ruzezivadev2/format/ndjson/reader.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <arrow/io/interfaces.h>
#include <arrow/json/reader.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/ndjson/infer.h"
#include "ruzezivadev2/format/ndjson/lines.h"
#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {
namespace {

using Input = std::shared_ptr<arrow::io::InputStream>;
using Opener = std::function<Result<Input>()>;

// Whole lines at the start of a region, for RecordBlocks.
arrow::Result<std::size_t> whole_lines(const std::uint8_t* p, std::size_t n, bool at_end) {
  if (at_end) return n;
  const void* lf = memrchr(p, '\n', n);
  return lf == nullptr ? 0 : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - p) + 1;
}

// Where a line begins in the source file.
struct Place {
  std::uint64_t line;
  std::uint64_t byte;
};

// The place of the line that holds record `record` of `input`, counting the
// lines that are not blank from 0 as Arrow's reader counts its rows.
std::optional<Place> place_of_record(arrow::io::InputStream& input, std::uint64_t record, SourceStart start) {
  Place line{start.line(), start.byte};
  std::uint64_t offset = start.byte;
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
// row becomes the line and byte in the source file, found by reading the
// input again up to it. `rows` were read before that block.
TransporterError located(const arrow::Status& status, std::uint64_t rows, const Opener& open, SourceStart start) {
  static constexpr std::string_view kRow = " in row ";
  const std::string& message = status.message();
  const std::size_t at = message.rfind(kRow);
  if (at == std::string::npos) return arrow_error(status);
  const std::string_view digits = std::string_view(message).substr(at + kRow.size());
  std::uint64_t row = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return arrow_error(status);
  auto input = open();
  if (!input.ok()) return arrow_error(status);
  const auto place = place_of_record(**input, rows + row, start);
  if (!place) return arrow_error(status);
  return TransporterError::Arrow{
      fmt::format("{} on line {} (byte {})", message.substr(0, at), place->line, place->byte)};
}

// `open` gives the input anew each time it is called: for the inference, for
// the reading and, after a failure, to find the record that failed.
Result<BatchStream> decode(Opener open, const DecodeOptions& options, std::shared_ptr<arrow::Schema> schema) {
  if (!schema) {
    QV_TRY(auto input, open());
    QV_TRY(schema, infer_schema(std::move(input), options.infer_records));
  }
  QV_TRY(auto input, open());
  auto read = arrow::json::ReadOptions::Defaults();
  auto parse = arrow::json::ParseOptions::Defaults();
  parse.explicit_schema = schema;
  parse.unexpected_field_behavior = arrow::json::UnexpectedFieldBehavior::Ignore;
  auto lines = std::make_shared<RecordBlocks>(std::make_shared<LineCheck>(std::move(input), options.start),
                                              whole_lines, kMaxLineBytes, "a JSON line is too long");
  auto map_error = [open, start = options.start](const arrow::Status& status, std::uint64_t rows) {
    return located(status, rows, open, start);
  };
  auto reader = arrow::json::StreamingReader::Make(lines, read, parse);
  if (!reader.ok()) {
    // Arrow's way of saying that there is no record at all.
    if (reader.status().message() == "Empty JSON stream") {
      return BatchStream{std::move(schema), std::make_unique<ListedBatches>()};
    }
    return map_error(reader.status(), 0);
  }
  auto batches = std::make_unique<ArrowBatches>(*std::move(reader), options.batch_size, schema, std::move(map_error),
                                                [lines] { lines->stop(); });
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
