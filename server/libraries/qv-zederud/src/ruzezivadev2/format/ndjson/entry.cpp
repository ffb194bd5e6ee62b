/*
 * Registers NDJSON with the format dispatch. Files and buffers decode through decode_file and
 * decode_bytes. Targets go through the shared text-target path, which turns each batch into text
 * with Writer.
 */
#include "ruzezivadev2/format/ndjson/entry.h"

#include <arrow/buffer.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/ndjson/reader.h"
#include "ruzezivadev2/format/ndjson/writer.h"
#include "ruzezivadev2/format/text_target.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {
namespace {

using Schema = std::shared_ptr<arrow::Schema>;

// Ignores the schema, encode options and flags; each batch becomes text on its own through
// text_of<Writer>, which is given the count of rows written before it.
Result<std::unique_ptr<Target>> open_target(const Schema&, Sink sink, const EncodeOptions&, bool) {
  return open_text_target(std::move(sink), [](const arrow::RecordBatch& batch, bool, std::uint64_t rows_before) {
    return text_of<Writer>(batch, rows_before);
  });
}

}  // namespace

// constinit makes the entry constant-initialised, so other static initialisers can read it
// whatever their order.
constinit const FormatEntry kEntry{
    .format = Format::Ndjson,
    .read_file = read_file_with_options<decode_file>,
    .read_bytes = read_bytes_with_options<decode_bytes>,
    .open_target = open_target,
    .writer_error = arrow_writer_error,
    .options = OptionsBlock::None,
    .split = SplitBy::JsonLines,
    .always_staged = false,
    .takes_codec = true,
    .copied_as_bytes = false,
    .read_ahead = false,
};

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
