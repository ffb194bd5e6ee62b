/*
 * A FormatEntry for the text format: files and in-memory bytes both decode as one row per line
 * through decode_file and decode_bytes, which take the batch size from the options (and, for
 * bytes, where they start in the source); input is split at line ends and no target is opened.
 */
#include "ruzezivadev2/format/text/entry.h"

#include <arrow/buffer.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/text/reader.h"

namespace qv_zederud::ruzezivadev2::format::text {

constinit const FormatEntry kEntry{
    .format = Format::Text,
    .read_file = [](const std::string& name, const std::string& path,
                    const DecodeOptions& options) { return decode_file(name, path, options.batch_size); },
    .read_bytes =
        [](const std::string& name, std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
           std::shared_ptr<arrow::Schema>) {
          // The schema passed in is ignored, since text always yields the fixed "file" and
          // "message" columns.
          return decode_bytes(name, std::move(bytes), options.batch_size, options.start);
        },
    .open_target = nullptr,
    .writer_error = arrow_writer_error,
    .options = OptionsBlock::None,
    .split = SplitBy::Lines,
    .always_staged = false,
    .takes_codec = true,
    .copied_as_bytes = false,
    .read_ahead = false,
};

}  // namespace qv_zederud::ruzezivadev2::format::text
