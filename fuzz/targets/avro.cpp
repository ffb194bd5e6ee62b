// Avro object container files, every batch validated; a compressed block
// expanded a few bytes at a time reads as one expanded in a single window.
#include <string>
#include <vector>

#include <arrow/table.h>

#include "batches.h"
#include "ruzezivadev2/format/avro/reader.h"
#include "target.h"

namespace {

namespace avro = qv_zederud::ruzezivadev2::format::avro;

constexpr std::size_t kBatchSize = 7;
constexpr std::size_t kMaxBatches = 1000;

struct Outcome {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  bool failed = false;
  bool cut_short = false;  // more than kMaxBatches batches
};

Outcome read(const std::shared_ptr<arrow::Buffer>& bytes, std::size_t window) {
  Outcome out;
  auto stream = avro::decode_buffer(bytes, kBatchSize, window);
  if (!stream.ok()) {
    out.failed = true;
    return out;
  }
  for (;;) {
    if (out.batches.size() == kMaxBatches) {
      out.cut_short = true;
      return out;
    }
    auto batch = stream->batches->next();
    if (!batch.ok()) {
      out.failed = true;
      return out;
    }
    if (*batch == nullptr) return out;
    out.batches.push_back(*batch);
  }
}

}  // namespace

QV_FUZZ_TARGET(avro) {
  auto bytes = qv_fuzz::owned_buffer({reinterpret_cast<const char*>(data), size});
  auto stream = avro::decode_buffer(bytes, kBatchSize);
  if (!stream.ok()) return;
  qv_fuzz::drain(*stream, qv_fuzz::Text::Utf8, kMaxBatches);

  // Which record fails first may differ (a count past the block's bytes is
  // found once the block has been expanded), but not whether one does, nor
  // the records of a block that reads.
  const Outcome whole = read(bytes, avro::kBlockWindow);
  const Outcome cut = read(bytes, 1 + size % 16);
  if (whole.cut_short || cut.cut_short) return;
  QV_FUZZ_CHECK(whole.failed == cut.failed, whole.failed ? "a small window reads what fails" : "a small window fails");
  if (whole.failed) return;
  auto whole_table = arrow::Table::FromRecordBatches(stream->schema, whole.batches);
  auto cut_table = arrow::Table::FromRecordBatches(stream->schema, cut.batches);
  QV_FUZZ_CHECK(whole_table.ok() && cut_table.ok() && (*whole_table)->Equals(**cut_table),
                "a small window reads other records");
}
