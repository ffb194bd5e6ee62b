/*
 * Decodes newline-delimited JSON from a file or a buffer into a stream of record batches. When no
 * schema is given, the input is opened once to infer one and again to read it. The read skips a
 * leading UTF-8 byte order mark, cuts the input into blocks of whole lines and hands each block to
 * a RecordParser built for the schema. A capacity failure becomes a too-long-line message naming
 * its line, and fields left out are reported with their line when the options ask for it.
 */
#include "ruzezivadev2/format/ndjson/reader.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>

#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/block_batches.h"
#include "ruzezivadev2/format/left_out.h"
#include "ruzezivadev2/format/ndjson/infer.h"
#include "ruzezivadev2/format/ndjson/lines.h"
#include "ruzezivadev2/format/ndjson/parser.h"
#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {
namespace {

using Input = std::shared_ptr<arrow::io::RandomAccessFile>;
using Opener = std::function<Result<Input>()>;

// Moves an input that begins at the file's start past a UTF-8 byte order
// mark, and `start` with it.
arrow::Status skip_byte_order_mark(arrow::io::RandomAccessFile& input, SourceStart& start) {
  // Only an input read from byte 0 can carry a mark; a later start is left as it is.
  if (start.byte != 0) return arrow::Status::OK();
  char head[kByteOrderMark.size()];
  ARROW_ASSIGN_OR_RAISE(const auto got, input.Read(sizeof head, head));
  // A short input can give fewer bytes than the mark, and then the comparison fails.
  if (std::string_view(head, static_cast<std::size_t>(got)) == kByteOrderMark) {
    start.byte = kByteOrderMark.size();
    return arrow::Status::OK();
  }
  // Without a mark, the bytes read for the check must be parsed, so the input goes back to its
  // start.
  return input.Seek(0);
}

// `open` gives the input anew each time it is called: for the inference and
// for the reading.
Result<BatchStream> decode(Opener open, const DecodeOptions& options, std::shared_ptr<arrow::Schema> schema) {
  if (!schema) {
    QV_TRY(auto input, open());
    QV_TRY(schema, infer_schema(std::move(input), options.infer_records, options.start));
  }
  auto parser = RecordParser::make(schema);
  // make fails when a column has a type outside what the inference gives.
  if (!parser.ok()) return arrow_error(parser.status());
  QV_TRY(auto input, open());
  // Copied from the options because skipping a mark moves its byte, and the lambdas below capture
  // this moved start.
  SourceStart start = options.start;
  if (auto skipped = skip_byte_order_mark(*input, start); !skipped.ok()) return arrow_error(skipped);
  // A line longer than allowed fails in line_ends before RecordBlocks' own bound.
  auto lines = std::make_shared<RecordBlocks>(std::move(input), line_ends(kMaxLineBytes), kMaxLineBytes + 1,
                                              "a JSON line is too long");
  auto too_long = [start](const arrow::Status& failure, const BlockStart& at) {
    // The failing line is counted from the input's first line plus the line feeds before the
    // block.
    return failure.IsCapacityError() ? line_too_long(start.line() + at.lines) : failure;
  };
  auto parse = [parser = std::move(*parser), start](const std::shared_ptr<arrow::Buffer>& block, const BlockStart& at) {
    return parser->parse(*block, start, at);
  };
  BlockParsing parsing{std::move(parse), "JSON block", options.batch_size, /*count_lines=*/true, std::move(too_long)};
  if (options.left_out) {
    // `first` lives in the lambda, kept across calls by `mutable`.
    parsing.left_out = [fields = options.left_out, start, first = std::optional<std::uint64_t>()](
                           const std::string& field, std::uint64_t line_feeds) mutable {
      if (!first) first = start.line();  // counted once, when a field is first left out
      fields->add(field, *first + line_feeds);
    };
  }
  auto batches = parse_blocks(std::move(lines), std::move(parsing));
  return BatchStream{std::move(schema), std::move(batches)};
}

}  // namespace

Result<BatchStream> decode_file(const std::string& path, const DecodeOptions& options) {
  const auto open = [path]() -> Result<Input> {
    QV_TRY(auto file, open_file(path));
    return file;
  };
  return decode(open, options, nullptr);
}

Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                 std::shared_ptr<arrow::Schema> schema) {
  const auto open = [bytes]() -> Result<Input> { return buffer_stream(bytes); };
  return decode(open, options, std::move(schema));
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
