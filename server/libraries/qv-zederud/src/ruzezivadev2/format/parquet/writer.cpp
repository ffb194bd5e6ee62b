#include "ruzezivadev2/format/parquet/writer.h"

#include <exception>

#include <arrow/io/interfaces.h>
#include <arrow/record_batch.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

TransporterError parquet_error(const arrow::Status& status) { return TransporterError::Parquet{status.ToString()}; }

// The library reports through statuses, but may still throw from deep inside.
template <class F>
Status guarded(F&& step) {
  try {
    const arrow::Status status = step();
    if (!status.ok()) return parquet_error(status);
    return {};
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
}

}  // namespace

Writer::Writer(std::unique_ptr<::parquet::arrow::FileWriter> writer) : writer_(std::move(writer)) {}

Writer::~Writer() = default;

Result<std::unique_ptr<Writer>> Writer::open(const std::shared_ptr<arrow::Schema>& schema,
                                             std::shared_ptr<arrow::io::OutputStream> sink) {
  std::unique_ptr<::parquet::arrow::FileWriter> writer;
  QV_TRY_VOID(guarded([&] {
    auto opened = ::parquet::arrow::FileWriter::Open(*schema, arrow::default_memory_pool(), std::move(sink),
                                                     ::parquet::default_writer_properties(),
                                                     ::parquet::ArrowWriterProperties::Builder().store_schema()->build());
    if (!opened.ok()) return opened.status();
    writer = std::move(opened).ValueUnsafe();
    return arrow::Status::OK();
  }));
  return std::unique_ptr<Writer>(new Writer(std::move(writer)));
}

Status Writer::write(const arrow::RecordBatch& batch) {
  return guarded([&] { return writer_->WriteRecordBatch(batch); });
}

Status Writer::close() {
  return guarded([&] { return writer_->Close(); });
}

}  // namespace qv_zederud::ruzezivadev2::format::parquet
