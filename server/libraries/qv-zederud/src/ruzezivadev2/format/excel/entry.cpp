/*
 * Registers the Excel reader with the format dispatch. A file path and an in-memory buffer both go
 * to the decoders with the options' Excel settings and batch size, and no writer is offered.
 */
#include "ruzezivadev2/format/excel/entry.h"

#include <arrow/buffer.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/excel/reader.h"

namespace qv_zederud::ruzezivadev2::format::excel {

constinit const FormatEntry kEntry{
    .format = Format::Excel,
    .read_file = [](const std::string&, const std::string& path,
                    const DecodeOptions& options) { return decode(path, options.excel, options.batch_size); },
    .read_bytes =
        [](const std::string&, std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
           std::shared_ptr<arrow::Schema>) {
          // The first string and the schema passed in are ignored; decode takes the schema from
          // its first pass over the sheet.
          return decode_bytes(std::move(bytes), options.excel, options.batch_size);
        },
    .open_target = nullptr,
    .writer_error = arrow_writer_error,
    .options = OptionsBlock::Excel,
    .split = SplitBy::Whole,
    .always_staged = true,
    .takes_codec = false,
    .copied_as_bytes = false,
    .read_ahead = false,
};

}  // namespace qv_zederud::ruzezivadev2::format::excel
