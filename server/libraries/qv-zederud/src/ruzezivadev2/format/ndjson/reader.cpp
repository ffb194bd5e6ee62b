#include "ruzezivadev2/format/ndjson/reader.h"

#include <cstring>
#include <functional>

#include <arrow/io/interfaces.h>
#include <arrow/json/reader.h>
#include <arrow/type.h>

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

Result<BatchStream> decode(const Opener& open, const DecodeOptions& options, std::shared_ptr<arrow::Schema> schema) {
  if (!schema) {
    QV_TRY(auto input, open());
    QV_TRY(schema, infer_schema(std::move(input), options.infer_records));
  }
  QV_TRY(auto input, open());
  auto read = arrow::json::ReadOptions::Defaults();
  auto parse = arrow::json::ParseOptions::Defaults();
  parse.explicit_schema = schema;
  parse.unexpected_field_behavior = arrow::json::UnexpectedFieldBehavior::Ignore;
  auto lines = std::make_shared<RecordBlocks>(std::make_shared<LineCheck>(std::move(input)), whole_lines,
                                              kMaxLineBytes, "a JSON line is too long");
  auto reader = arrow::json::StreamingReader::Make(lines, read, parse);
  if (!reader.ok()) {
    // Arrow's way of saying that there is no record at all.
    if (reader.status().message() == "Empty JSON stream") {
      return BatchStream{std::move(schema), std::make_unique<ListedBatches>()};
    }
    return arrow_error(reader.status());
  }
  auto batches = std::make_unique<ArrowBatches>(*std::move(reader), options.batch_size, schema, arrow_error,
                                                [lines] { lines->stop(); });
  return BatchStream{std::move(schema), std::move(batches)};
}

}  // namespace

Result<BatchStream> decode_file(const std::string& path, const DecodeOptions& options) {
  const auto open = [&]() -> Result<Input> {
    QV_TRY(auto file, open_file(path));
    return Input(std::move(file));
  };
  return decode(open, options, nullptr);
}

Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                 std::shared_ptr<arrow::Schema> schema) {
  const auto open = [&]() -> Result<Input> { return Input(buffer_stream(bytes)); };
  return decode(open, options, std::move(schema));
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
