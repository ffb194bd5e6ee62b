/*
 * Registers the Avro format with the dispatch. Reads go straight to decode_file and decode_buffer
 * with the caller's batch size. Writes go through a ContainerWriter, whose output callback passes
 * each chunk of encoded bytes to the sink. A failed sink write becomes an Other error prefixed
 * "avro: ", the same conversion the entry exposes as writer_error.
 */
#include "ruzezivadev2/format/avro/entry.h"

#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/io/interfaces.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/avro/reader.h"
#include "ruzezivadev2/format/avro/writer.h"

namespace qv_zederud::ruzezivadev2::format::avro {
namespace {

using Schema = std::shared_ptr<arrow::Schema>;

TransporterError writer_error(const arrow::Status& status) { return other_error("avro: " + status.ToString()); }

// Avro writes its header when opened and one block per batch.
class AvroTarget final : public Target {
 public:
  explicit AvroTarget(std::unique_ptr<ContainerWriter> writer) : writer_(std::move(writer)) {}
  Status write(const std::shared_ptr<arrow::RecordBatch>& batch) override { return writer_->write(*batch); }
  Status finish() override { return {}; }

 private:
  std::unique_ptr<ContainerWriter> writer_;
};

// The encode options and the flag are not used, because ContainerWriter::open takes only the Arrow
// schema and the byte callback.
Result<std::unique_ptr<Target>> open_target(const Schema& schema, Sink sink, const EncodeOptions&, bool) {
  // The sink is moved into the lambda, so the writer holds it. Each chunk goes out in one Write
  // call, and a failing status ends the write through writer_error.
  auto write = [out = std::move(sink)](const std::string& bytes) -> Status {
    const arrow::Status status = out->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (!status.ok()) return writer_error(status);
    return {};
  };
  QV_TRY(auto writer, ContainerWriter::open(*schema, std::move(write)));
  return std::unique_ptr<Target>(std::make_unique<AvroTarget>(std::move(writer)));
}

}  // namespace

constinit const FormatEntry kEntry{
    .format = Format::Avro,
    .read_file = [](const std::string&, const std::string& path,
                    const DecodeOptions& options) { return decode_file(path, options.batch_size); },
    .read_bytes = [](const std::string&, std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                     Schema) { return decode_buffer(std::move(bytes), options.batch_size); },
    .open_target = open_target,
    .writer_error = writer_error,
    .options = OptionsBlock::None,
    .split = SplitBy::AvroBlocks,
    .always_staged = false,
    .takes_codec = true,
    .copied_as_bytes = false,
    // Blocks are inflated and decoded on the thread that asks for the batches.
    .read_ahead = true,
};

}  // namespace qv_zederud::ruzezivadev2::format::avro
