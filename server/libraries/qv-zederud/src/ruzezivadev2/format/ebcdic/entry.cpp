/*
 * Defines the EBCDIC row of the format table: both read paths first take the copybook options out
 * of the decode options, then hand the file path or the bytes to the EBCDIC decoder with the batch
 * size; no target opener is set, so nothing is written in this format.
 */
#include "ruzezivadev2/format/ebcdic/entry.h"

#include <arrow/buffer.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/ebcdic/reader.h"

namespace qv_zederud::ruzezivadev2::format::ebcdic {
namespace {

// An EBCDIC source is read with the copybook of its options block.
Result<EbcdicOptions> ebcdic_options(const DecodeOptions& options) {
  // Without an options block the read fails with CopybookSourceMissing before any file or byte is
  // touched.
  if (!options.ebcdic) return TransporterError::CopybookSourceMissing{};
  return *options.ebcdic;
}

}  // namespace

constinit const FormatEntry kEntry{
    .format = Format::Ebcdic,
    .read_file = [](const std::string&, const std::string& path, const DecodeOptions& options) -> Result<BatchStream> {
      QV_TRY(const auto ebcdic, ebcdic_options(options));
      return decode_file(path, ebcdic, options.batch_size);
    },
    .read_bytes = [](const std::string&, std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                     std::shared_ptr<arrow::Schema>) -> Result<BatchStream> {
      QV_TRY(const auto ebcdic, ebcdic_options(options));
      return decode_bytes(std::move(bytes), ebcdic, options.batch_size);
    },
    .open_target = nullptr,
    .writer_error = arrow_writer_error,
    .options = OptionsBlock::Ebcdic,
    .split = SplitBy::Whole,
    .always_staged = false,
    .takes_codec = true,
    .copied_as_bytes = false,
    .read_ahead = false,
};

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic
