/*
 * Keeps one row of entry points per format in an array indexed by Format. Each row pairs a format
 * with its file reader, its bytes reader, its target opener and the function that turns an
 * output's Arrow status into a TransporterError. The target opener is null for Text, Excel and
 * Ebcdic, which cannot be written. The lambdas adapt the common signatures to each reader,
 * dropping the name or schema where a format does not take them. format_entries indexes the array
 * directly, and a compile-time check keeps row i on Format i and the count at kFormatCount, so a
 * misplaced or missing row stops the build.
 */
#include "ruzezivadev2/format/entries.h"

#include <arrow/buffer.h>
#include <arrow/status.h>

#include "ruzezivadev2/format/avro/reader.h"
#include "ruzezivadev2/format/csv/reader.h"
#include "ruzezivadev2/format/ebcdic/reader.h"
#include "ruzezivadev2/format/excel/reader.h"
#include "ruzezivadev2/format/ndjson/reader.h"
#include "ruzezivadev2/format/parquet/reader.h"
#include "ruzezivadev2/format/text/reader.h"

namespace qv_zederud::ruzezivadev2::format {
namespace {

using Buffer = std::shared_ptr<arrow::Buffer>;
using Schema = std::shared_ptr<arrow::Schema>;
using Options = const EncodeOptions&;

// An EBCDIC source is read with the copybook of its options block.
Result<EbcdicOptions> ebcdic_options(const DecodeOptions& options) {
  if (!options.ebcdic) return TransporterError::CopybookSourceMissing{};
  return *options.ebcdic;
}

// Writer failures are reported per format: Parquet as a Parquet error, Avro through other_error
// with an "avro: " prefix, and the rest as Arrow errors.
TransporterError parquet_failure(const arrow::Status& status) { return TransporterError::Parquet{status.ToString()}; }
TransporterError avro_failure(const arrow::Status& status) { return other_error("avro: " + status.ToString()); }
TransporterError arrow_failure(const arrow::Status& status) { return TransporterError::Arrow{status.ToString()}; }

// In Format order.
constexpr FormatEntries kEntries[] = {
    {Format::Parquet,
     [](const std::string&, const std::string& path, const DecodeOptions& options) {
       // Parquet and Avro readers take only the batch size from the options.
       return parquet::decode_file(path, options.batch_size);
     },
     [](const std::string&, Buffer bytes, const DecodeOptions& options, Schema) {
       return parquet::decode_bytes(std::move(bytes), options.batch_size);
     },
     [](const Schema& schema, Sink sink, Options, bool in_memory) {
       return open_parquet_target(schema, std::move(sink), in_memory);
     },
     parquet_failure},
    {Format::Csv,
     [](const std::string&, const std::string& path, const DecodeOptions& options) {
       return csv::decode_file(path, options);
     },
     [](const std::string&, Buffer bytes, const DecodeOptions& options, Schema schema) {
       // CSV and NDJSON are the only bytes readers that receive the schema; the others ignore it.
       return csv::decode_bytes(std::move(bytes), options, std::move(schema));
     },
     [](const Schema& schema, Sink sink, Options options, bool) {
       return open_csv_target(schema, std::move(sink), options.csv);
     },
     arrow_failure},
    {Format::Ndjson,
     [](const std::string&, const std::string& path, const DecodeOptions& options) {
       return ndjson::decode_file(path, options);
     },
     [](const std::string&, Buffer bytes, const DecodeOptions& options, Schema schema) {
       return ndjson::decode_bytes(std::move(bytes), options, std::move(schema));
     },
     [](const Schema&, Sink sink, Options, bool) { return open_ndjson_target(std::move(sink)); }, arrow_failure},
    {Format::Avro,
     [](const std::string&, const std::string& path, const DecodeOptions& options) {
       return avro::decode_file(path, options.batch_size);
     },
     [](const std::string&, Buffer bytes, const DecodeOptions& options, Schema) {
       return avro::decode_buffer(std::move(bytes), options.batch_size);
     },
     [](const Schema& schema, Sink sink, Options, bool) { return open_avro_target(schema, std::move(sink)); },
     avro_failure},
    {Format::Text,
     [](const std::string& name, const std::string& path, const DecodeOptions& options) {
       return text::decode_file(name, path, options.batch_size);
     },
     [](const std::string& name, Buffer bytes, const DecodeOptions& options, Schema) {
       // Text alone gets the source name, and its bytes reader also takes options.start.
       return text::decode_bytes(name, std::move(bytes), options.batch_size, options.start);
     },
     nullptr, arrow_failure},
    {Format::Excel,
     [](const std::string&, const std::string& path, const DecodeOptions& options) {
       // Excel takes its own options block along with the batch size.
       return excel::decode(path, options.excel, options.batch_size);
     },
     [](const std::string&, Buffer bytes, const DecodeOptions& options, Schema) {
       return excel::decode_bytes(std::move(bytes), options.excel, options.batch_size);
     },
     nullptr, arrow_failure},
    {Format::Ebcdic,
     [](const std::string&, const std::string& path, const DecodeOptions& options) -> Result<BatchStream> {
       // An EBCDIC read fails with CopybookSourceMissing when no copybook options were given.
       QV_TRY(const auto ebcdic, ebcdic_options(options));
       return ebcdic::decode_file(path, ebcdic, options.batch_size);
     },
     [](const std::string&, Buffer bytes, const DecodeOptions& options, Schema) -> Result<BatchStream> {
       QV_TRY(const auto ebcdic, ebcdic_options(options));
       return ebcdic::decode_bytes(std::move(bytes), ebcdic, options.batch_size);
     },
     nullptr, arrow_failure},
};

constexpr bool in_format_order() {
  for (std::size_t i = 0; i < std::size(kEntries); ++i)
    if (kEntries[i].format != static_cast<Format>(i)) return false;
  // The count check catches rows missing at the end, which the per-position loop cannot see.
  return std::size(kEntries) == kFormatCount;
}
static_assert(in_format_order());

}  // namespace

// There is no bounds check here: the assertion above places the row for each Format value at that
// value's position.
const FormatEntries& format_entries(Format format) { return kEntries[static_cast<std::size_t>(format)]; }

}  // namespace qv_zederud::ruzezivadev2::format
