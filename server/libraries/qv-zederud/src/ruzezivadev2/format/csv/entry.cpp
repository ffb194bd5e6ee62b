#include "ruzezivadev2/format/csv/entry.h"

#include <arrow/buffer.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/csv/reader.h"
#include "ruzezivadev2/format/csv/writer.h"
#include "ruzezivadev2/format/text_target.h"

namespace qv_zederud::ruzezivadev2::format::csv {
namespace {

using Schema = std::shared_ptr<arrow::Schema>;

Result<std::unique_ptr<Target>> open_target(const Schema& schema, Sink sink, const EncodeOptions& options, bool) {
  const CsvTargetOptions csv = options.csv;
  Render render = [csv](const arrow::RecordBatch& batch, bool first, std::uint64_t rows_before) {
    return text_of<Writer>(batch, csv.has_header && first, csv.delimiter, rows_before);
  };
  // Without rows, the header still says what the columns are.
  return open_text_target(std::move(sink), std::move(render),
                          csv.has_header && schema->num_fields() > 0 ? schema : nullptr);
}

}  // namespace

constinit const FormatEntry kEntry{
    .format = Format::Csv,
    .read_file = read_file_with_options<decode_file>,
    .read_bytes = read_bytes_with_options<decode_bytes>,
    .open_target = open_target,
    .writer_error = arrow_writer_error,
    .options = OptionsBlock::Csv,
    .split = SplitBy::Whole,
    .always_staged = false,
    .takes_codec = true,
    .copied_as_bytes = false,
    .read_ahead = false,
};

}  // namespace qv_zederud::ruzezivadev2::format::csv
