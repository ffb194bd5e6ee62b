#include "ruzezivadev2/format/parquet/entry.h"

#include <algorithm>
#include <optional>
#include <string>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/names.h"
#include "ruzezivadev2/format/parquet/reader.h"
#include "ruzezivadev2/format/parquet/writer.h"

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;
using Schema = std::shared_ptr<arrow::Schema>;

// The path of the first struct without fields in `field`, which Parquet
// cannot hold (it has no empty groups); nothing when there is none.
std::optional<std::string> empty_struct(const arrow::Field& field, const std::string& path) {
  const arrow::DataType& type = *field.type();
  if (type.id() == arrow::Type::STRUCT && type.num_fields() == 0) return path;
  for (const auto& child : type.fields()) {
    if (auto found = empty_struct(*child, path + "." + child->name())) return found;
  }
  return std::nullopt;
}

// Parquet readers and writers take schemas nested at most this deep, the
// root and the leaves counted (Arrow's limit).
constexpr int kMaxSchemaDepth = 100;

// The levels `type` takes in a Parquet schema, its leaves counted: a struct
// is one group, a list or a map two (the group and its repeated group).
int parquet_levels(const arrow::DataType& type) {
  int deepest = 0;
  for (const auto& child : type.fields()) deepest = std::max(deepest, parquet_levels(*child->type()));
  switch (type.id()) {
    case arrow::Type::STRUCT: return 1 + deepest;
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::LIST_VIEW:
    case arrow::Type::LARGE_LIST_VIEW:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::MAP: return 2 + deepest;
    default: return std::max(1, deepest);
  }
}

// `batch` under `schema`, which names its columns and struct fields otherwise:
// the same arrays, viewed as of the renamed types.
Result<Batch> renamed(const Batch& batch, const Schema& schema) {
  arrow::ArrayVector columns;
  for (int c = 0; c < batch->num_columns(); ++c) {
    const auto& type = schema->field(c)->type();
    if (batch->column(c)->type()->Equals(*type)) {
      columns.push_back(batch->column(c));
      continue;
    }
    auto viewed = batch->column(c)->View(type);
    if (!viewed.ok()) return TransporterError::Parquet{viewed.status().ToString()};
    columns.push_back(std::move(viewed).ValueUnsafe());
  }
  return arrow::RecordBatch::Make(schema, batch->num_rows(), std::move(columns));
}

class ParquetTarget final : public Target {
 public:
  // `renamed`: the file's schema when it names the batches' columns
  // otherwise, else null.
  ParquetTarget(std::unique_ptr<Writer> writer, Schema renamed)
      : writer_(std::move(writer)), renamed_(std::move(renamed)) {}
  // A file without columns holds no rows: they would be counted but lost.
  Status write(const Batch& batch) override {
    if (batch->num_columns() == 0 && batch->num_rows() > 0)
      return TransporterError::Other{"a Parquet target cannot hold rows without columns: the source has no fields"};
    if (!renamed_) return writer_->write(batch);
    QV_TRY(auto named, renamed(batch, renamed_));
    return writer_->write(named);
  }
  Status finish() override { return writer_->close(); }

 private:
  std::unique_ptr<Writer> writer_;
  Schema renamed_;
};

Result<std::unique_ptr<Target>> open_target(const Schema& schema, Sink sink, const EncodeOptions&, bool in_memory) {
  // Row groups cut into parts of their columns take an encoder per part at
  // once. In memory, where many conversions may run at once, only wide tables
  // are cut (one encoder per row group makes them slowest), and into three
  // parts at most: more parts cost memory there for little or no time.
  for (const auto& field : schema->fields()) {
    if (auto path = empty_struct(*field, field->name()))
      return TransporterError::Other{
          fmt::format("a Parquet target cannot hold column '{}': a struct without fields", *path)};
    if (const int depth = 1 + parquet_levels(*field->type()); depth > kMaxSchemaDepth)
      return TransporterError::Other{
          fmt::format("a Parquet target cannot hold column '{}': it nests {} levels deep in a Parquet schema, "
                      "more than the limit of {}",
                      field->name(), depth, kMaxSchemaDepth)};
  }
  const auto split = in_memory ? ColumnSplit{.min_fields = 16, .max_parts = 3} : ColumnSplit{};
  // Readers find a column by its name: a name given twice is made unique, as
  // in the other targets.
  auto unique = with_unique_names(schema);
  QV_TRY(auto writer, Writer::open(unique, std::move(sink), 0, {}, split));
  if (unique == schema) unique = nullptr;
  return std::unique_ptr<Target>(std::make_unique<ParquetTarget>(std::move(writer), std::move(unique)));
}

}  // namespace

constinit const FormatEntry kEntry{
    .format = Format::Parquet,
    .read_file = [](const std::string&, const std::string& path,
                    const DecodeOptions& options) { return decode_file(path, options.batch_size); },
    .read_bytes = [](const std::string&, std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                     Schema) { return decode_bytes(std::move(bytes), options.batch_size); },
    .open_target = open_target,
    .writer_error = [](const arrow::Status& status) -> TransporterError {
      return TransporterError::Parquet{status.ToString()};
    },
    .options = OptionsBlock::None,
    .split = SplitBy::RowGroups,
    .always_staged = false,
    .takes_codec = true,
    .copied_as_bytes = true,
    // A local file is decoded by row groups (read_file_pieces), ahead of
    // the writer.
    .read_ahead = false,
    .read_file_pieces = [](const std::string& path,
                           const DecodeOptions& options) { return decode_file_row_groups(path, options.batch_size); },
};

}  // namespace qv_zederud::ruzezivadev2::format::parquet
