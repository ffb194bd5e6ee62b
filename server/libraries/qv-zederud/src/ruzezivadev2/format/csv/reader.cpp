#include "ruzezivadev2/format/csv/reader.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <arrow/buffer.h>
#include <arrow/csv/reader.h>
#include <arrow/io/memory.h>
#include <arrow/table.h>
#include <fmt/format.h>

#include "qv_common/text.h"
#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/csv/block_reader.h"
#include "ruzezivadev2/format/csv/csvprep.h"
#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::csv {
namespace {

constexpr std::size_t kMaxInferenceBytes = std::size_t{64} << 20;

using Input = std::shared_ptr<arrow::io::InputStream>;
using Opener = std::function<Result<std::shared_ptr<arrow::io::RandomAccessFile>>()>;

std::string too_long() {
  return fmt::format("CSV parse error: a record is longer than {}", size_text(kMaxRecordBytes));
}

// The whole records at the start of a region, for RecordBlocks: records end
// at a line break outside quotes, and a quote opens a field only at its
// start, as for the parser. A quoted field still open at the end of the input
// fails, where Arrow's reader would take it as a field running to the end.
// The first block holds the first record, however many empty lines come
// before it: its parse drops the header.
RecordEnds record_ends(char quote_char, char delimiter_char) {
  const auto quote = static_cast<std::uint8_t>(quote_char);
  const auto delimiter = static_cast<std::uint8_t>(delimiter_char);
  return [=, first = true](const std::uint8_t* p, std::size_t n, bool at_end) mutable -> arrow::Result<std::size_t> {
    std::size_t whole = 0;
    bool in_quotes = false;
    for (std::size_t i = 0; i < n;) {
      const auto* found = static_cast<const std::uint8_t*>(std::memchr(p + i, quote, n - i));
      const std::size_t at = found ? static_cast<std::size_t>(found - p) : n;
      if (in_quotes) {
        if (found == nullptr) break;
        if (at + 1 < n && p[at + 1] == quote) {
          i = at + 2;
          continue;
        }
        // A quote as the region's last byte may be the first of a doubled one.
        if (at + 1 == n && !at_end) break;
        in_quotes = false;
        i = at + 1;
        continue;
      }
      // Outside quotes: the last line break before the next quote ends a record.
      for (std::size_t k = at; k > i; --k) {
        if (p[k - 1] == '\n' || p[k - 1] == '\r') {
          whole = k;
          break;
        }
      }
      if (at == n) break;
      const std::uint8_t before = at > 0 ? p[at - 1] : '\n';
      in_quotes = before == delimiter || before == '\n' || before == '\r';
      i = at + 1;
    }
    if (at_end && in_quotes) {
      return arrow::Status::IOError("CSV parse error: a quoted field is not closed at the end of the input");
    }
    if (first && whole > 0) {
      const auto line_break = [](std::uint8_t c) { return c == '\n' || c == '\r'; };
      if (std::all_of(p, p + whole, line_break)) return 0;
      first = false;
    }
    return whole;
  };
}

Result<std::shared_ptr<arrow::Schema>> infer(const ResolvedCsv& csv, Input input, std::size_t infer_records) {
  // The first records, written out again for Arrow's inference, a quoted
  // empty field as a null text; the preparation filters have already dropped
  // comment lines.
  RecordReader reader(std::move(input), csv.delimiter, csv.quote, std::nullopt, kMaxRecordBytes, csv.blocks.records);
  RecordWriter writer(csv.delimiter, csv.quote);
  Record record;
  const std::string null_text = csv.null_text();
  std::string text;
  const std::size_t wanted = (csv.has_header ? 1 : 0) + std::max<std::size_t>(infer_records, 1);
  std::size_t records = 0;
  while (records < wanted && text.size() < kMaxInferenceBytes) {
    auto more = reader.next(record);
    if (!more.ok()) return arrow_error(more.status());
    if (!*more) break;
    if (record.size() > kMaxTextColumns) {
      return TransporterError::Arrow{
          fmt::format("CSV parse error: a record has {} fields, more than the {} columns "
                      "a CSV source may have",
                      record.size(), kMaxTextColumns)};
    }
    writer.begin(text);
    for (std::size_t i = 0; i < record.size(); ++i) {
      writer.field(record.quoted[i] && record.field(i).empty() ? null_text : record.field(i));
    }
    writer.end();
    ++records;
  }
  if (records == 0) return arrow::schema(arrow::FieldVector{});

  auto format = csv.arrow_format();
  format.read.use_threads = false;
  auto sample = std::make_shared<RecordBlocks>(buffer_stream(arrow::Buffer::FromString(std::move(text))),
                                               record_ends(csv.quote, csv.delimiter), kMaxRecordBytes, too_long());
  auto table_reader = arrow::csv::TableReader::Make(arrow::io::default_io_context(), std::move(sample), format.read,
                                                    format.parse, format.convert);
  if (!table_reader.ok()) return arrow_error(table_reader.status());
  auto table = (*table_reader)->Read();
  if (!table.ok()) return arrow_error(table.status());
  arrow::FieldVector fields;
  const auto& inferred = (*table)->schema()->fields();
  for (std::size_t i = 0; i < inferred.size(); ++i) {
    std::string name = csv.has_header ? inferred[i]->name() : fmt::format("column_{}", i + 1);
    if (!qv_common::text::is_utf8(name)) {
      return TransporterError::Arrow{fmt::format("CSV header: the name of column {} is not valid UTF-8", i + 1)};
    }
    auto type = inferred[i]->type();
    if (type->id() == arrow::Type::NA || type->id() == arrow::Type::BINARY) type = arrow::utf8();
    fields.push_back(arrow::field(std::move(name), std::move(type)));
  }
  return arrow::schema(std::move(fields));
}

Result<BatchStream> read(const ResolvedCsv& csv, Input input, std::shared_ptr<arrow::Schema> schema,
                         std::size_t batch_size) {
  if (schema->num_fields() == 0) return BatchStream{std::move(schema), std::make_unique<ListedBatches>()};
  auto format = csv.arrow_format();
  auto blocks = std::make_shared<RecordBlocks>(std::move(input), record_ends(csv.quote, csv.delimiter), kMaxRecordBytes,
                                               too_long());
  auto batches = read_blocks(std::move(blocks),
                             BlockReading{format.parse, format.convert_text, format.convert_other, format.empty_is_null,
                                          schema, csv.has_header, batch_size, csv.blocks.parse});
  return BatchStream{std::move(schema), std::move(batches)};
}

// The input past a UTF-8 byte order mark at its start, which Arrow's reader
// would skip: before the lines skipped and the first record, which it would
// otherwise keep from being a comment, or put into the first value.
Result<Input> without_bom(const Opener& open) {
  QV_TRY(auto input, open());
  std::uint8_t head[3];
  auto got = input->ReadAt(0, sizeof head, head);
  if (!got.ok()) return arrow_error(got.status());
  const bool bom = *got == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0;
  auto seek = input->Seek(bom ? 3 : 0);
  if (!seek.ok()) return arrow_error(seek);
  return Input(std::move(input));
}

Result<BatchStream> decode(const ResolvedCsv& csv, const Opener& open, const DecodeOptions& options,
                           std::shared_ptr<arrow::Schema> schema) {
  if (!schema) {
    QV_TRY(auto input, without_bom(open));
    QV_TRY(schema, infer(csv, csv.wrap(std::move(input)), options.infer_records));
  }
  QV_TRY(auto input, without_bom(open));
  return read(csv, csv.wrap(std::move(input)), std::move(schema), options.batch_size);
}

}  // namespace

Result<BatchStream> decode_file(const std::string& path, const DecodeOptions& options) {
  QV_TRY(const auto csv, ResolvedCsv::try_new(options.csv));
  const auto open = [&] { return open_file(path); };
  return decode(csv, open, options, nullptr);
}

Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                 std::shared_ptr<arrow::Schema> schema) {
  QV_TRY(const auto csv, ResolvedCsv::try_new(options.csv));
  const Opener open = [&] { return buffer_stream(bytes); };
  return decode(csv, open, options, std::move(schema));
}

Result<BatchStream> decode_bytes_in_blocks(std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                           const ReadBlocks& blocks) {
  QV_TRY(auto csv, ResolvedCsv::try_new(options.csv));
  csv.blocks = blocks;
  const Opener open = [&] { return buffer_stream(bytes); };
  return decode(csv, open, options, nullptr);
}

}  // namespace qv_zederud::ruzezivadev2::format::csv
