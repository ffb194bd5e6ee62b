// CSV sources: the options from a few leading bytes, then the text through the
// preparation filters alone, and through the whole reader.
#include <memory>
#include <string>

#include <arrow/buffer.h>
#include <arrow/io/memory.h>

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

}  // namespace

QV_FUZZ_TARGET(csvprep) {
  qv_fuzz::Input input(data, size);
  const CsvOptions options = options_from(input);
  auto resolved = csv::ResolvedCsv::try_new(options);
  if (!resolved.ok()) return;
  const std::string_view text = input.rest();
  auto buffer = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                static_cast<std::int64_t>(text.size()));
  auto stream = resolved->wrap(std::make_shared<arrow::io::BufferReader>(buffer));
  std::string out(1 + text.size() % 4096, '\0');
  std::uint64_t total = 0;
  for (;;) {
    auto got = stream->Read(static_cast<std::int64_t>(out.size()), out.data());
    if (!got.ok() || *got == 0) break;
    QV_FUZZ_CHECK(*got <= static_cast<std::int64_t>(out.size()), "a read overfills its buffer");
    total += static_cast<std::uint64_t>(*got);
    // the passes only drop, cut and rewrite: quoting may add a few bytes per field
    QV_FUZZ_CHECK(total <= 4 * text.size() + 16, "the prepared text grows without bound");
  }
}

// As csvprep, with one more byte before the text: records per batch and the
// records read to infer the columns.
QV_FUZZ_TARGET(csv) {
  qv_fuzz::Input input(data, size);
  qv_zederud::ruzezivadev2::format::DecodeOptions options;
  options.csv = options_from(input);
  const std::uint8_t sizes = input.byte();
  options.batch_size = 1 + sizes % 16;
  options.infer_records = 1 + (sizes >> 4) % 8;
  auto stream = csv::decode_bytes(qv_fuzz::owned_buffer(input.rest()), options);
  if (stream.ok()) qv_fuzz::drain(*stream);
}
