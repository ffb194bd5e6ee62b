// CSV sources: the options from a few leading bytes, then the text through the
// preparation filters alone, and through the whole reader.
#include <memory>
#include <string>

#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/table.h>

#include "batches.h"
#include "ruzezivadev2/format/csv/csvprep.h"
#include "ruzezivadev2/format/csv/reader.h"
#include "target.h"

namespace {

namespace csv = qv_zederud::ruzezivadev2::format::csv;
using qv_zederud::ruzezivadev2::format::CsvOptions;

// Six bytes: flags, delimiter, quote, comment, rows skipped before and after
// the header; with flag 0x10 a null text up to the next line feed.
CsvOptions options_from(qv_fuzz::Input& input) {
  const std::uint8_t flags = input.byte();
  CsvOptions options;
  options.has_header = flags & 0x01;
  options.decimal_comma = flags & 0x02;
  options.truncate_ragged_lines = flags & 0x04;
  options.delimiter = std::string(1, static_cast<char>(input.byte()));
  options.quote_char = std::string(1, static_cast<char>(input.byte()));
  const char comment = static_cast<char>(input.byte());
  if (flags & 0x08) options.comment_prefix = std::string(1, comment);
  options.skip_rows = input.byte() % 4;
  options.skip_rows_after_header = input.byte() % 4;
  if (flags & 0x10) options.null_values = std::vector<std::string>{std::string(input.until('\n'))};
  return options;
}

// Everything the prepared stream yields, read `chunk` bytes at a time, or
// "error: " and the read error.
std::string prepared(const csv::ResolvedCsv& resolved, std::string_view text, std::size_t chunk) {
  auto buffer = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                static_cast<std::int64_t>(text.size()));
  auto stream = resolved.wrap(std::make_shared<arrow::io::BufferReader>(buffer));
  std::string out;
  std::string block(chunk, '\0');
  for (;;) {
    auto got = stream->Read(static_cast<std::int64_t>(block.size()), block.data());
    if (!got.ok()) return "error: " + got.status().message();
    if (*got == 0) return out;
    QV_FUZZ_CHECK(*got <= static_cast<std::int64_t>(block.size()), "a read overfills its buffer");
    out.append(block, 0, static_cast<std::size_t>(*got));
    // the passes only drop, cut and rewrite: quoting may add a few bytes per field
    QV_FUZZ_CHECK(out.size() <= 4 * text.size() + 16, "the prepared text grows without bound");
  }
}

// The values of a stream as one table, or "error: " and the first error;
// every batch must be a valid one of the stream's schema.
std::string values_text(qv_zederud::Result<qv_zederud::ruzezivadev2::format::BatchStream> stream) {
  if (!stream.ok()) return "error: " + stream.error().message();
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (std::size_t i = 0; i < 100'000; ++i) {
    auto batch = stream->batches->next();
    if (!batch.ok()) return "error: " + batch.error().message();
    if (*batch == nullptr) break;
    const arrow::Status valid = (*batch)->ValidateFull();
    QV_FUZZ_CHECK(valid.ok(), "an invalid batch: " + valid.ToString());
    QV_FUZZ_CHECK((*batch)->schema()->Equals(*stream->schema), "a batch of another schema");
    batches.push_back(*std::move(batch));
  }
  auto table = arrow::Table::FromRecordBatches(stream->schema, batches);
  QV_FUZZ_CHECK(table.ok(), table.status().ToString());
  auto combined = (*table)->CombineChunks();
  QV_FUZZ_CHECK(combined.ok(), combined.status().ToString());
  return (*combined)->ToString();
}

}  // namespace

// The text through the preparation filters at the block sizes of a run and
// at blocks of a few bytes, which must give the same bytes (or failure).
QV_FUZZ_TARGET(csvprep) {
  qv_fuzz::Input input(data, size);
  const CsvOptions options = options_from(input);
  auto resolved = csv::ResolvedCsv::try_new(options);
  if (!resolved.ok()) return;
  const std::string_view text = input.rest();
  const std::string whole = prepared(*resolved, text, 1 + text.size() % 4096);
  resolved->blocks = csv::ReadBlocks::all(1 + text.size() % 7);
  QV_FUZZ_CHECK(prepared(*resolved, text, 1 + text.size() % 13) == whole, "small blocks prepare other bytes");
}

// As csvprep, with one more byte before the text: records per batch and the
// records read to infer the columns. The whole reader at the block sizes of a
// run and at blocks of a few bytes reads the same values, or fails at both.
QV_FUZZ_TARGET(csv) {
  qv_fuzz::Input input(data, size);
  qv_zederud::ruzezivadev2::format::DecodeOptions options;
  options.csv = options_from(input);
  const std::uint8_t sizes = input.byte();
  options.batch_size = 1 + sizes % 16;
  options.infer_records = 1 + (sizes >> 4) % 8;
  const auto bytes = qv_fuzz::owned_buffer(input.rest());
  const std::string whole = values_text(csv::decode_bytes(bytes, options));
  const std::string small =
      values_text(csv::decode_bytes_in_blocks(bytes, options, csv::ReadBlocks::all(1 + bytes->size() % 7)));
  QV_FUZZ_CHECK(whole.starts_with("error: ") == small.starts_with("error: "),
                whole + "\nand in small blocks\n" + small);
  if (!whole.starts_with("error: ")) QV_FUZZ_CHECK(whole == small, whole + "\nand in small blocks\n" + small);
}
