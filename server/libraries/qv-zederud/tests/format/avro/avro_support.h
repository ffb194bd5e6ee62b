#pragma once
// Helpers shared by the Avro tests: crafted container files, temporary folders,
// draining streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/format/avro/container.h"

namespace avro_support {

namespace avro = qv_zederud::ruzezivadev2::format::avro;
using qv_zederud::Result;
using qv_zederud::TransporterError;
using qv_zederud::ruzezivadev2::format::BatchIterator;
using qv_zederud::ruzezivadev2::format::BatchStream;

inline const std::string kSync = "0123456789abcdef";

inline std::string varint(std::int64_t value) {
  std::string out;
  avro::write_long(value, out);
  return out;
}

inline std::string avro_string(const std::string& text) {
  return varint(static_cast<std::int64_t>(text.size())) + text;
}

// A header with the given schema and codec (none: no avro.codec entry).
inline std::string header(const std::string& schema, const std::string& codec = "") {
  std::string out = "Obj\x01";
  out += varint(codec.empty() ? 1 : 2);
  out += avro_string("avro.schema") + avro_string(schema);
  if (!codec.empty()) out += avro_string("avro.codec") + avro_string(codec);
  out += varint(0) + kSync;
  return out;
}

// One block: count, size, the (already encoded) data, the sync marker.
inline std::string block(std::int64_t count, const std::string& data, const std::string& sync = kSync) {
  return varint(count) + varint(static_cast<std::int64_t>(data.size())) + data + sync;
}

inline std::string longs(std::initializer_list<std::int64_t> values) {
  std::string out;
  for (auto v : values) out += varint(v);
  return out;
}

inline const std::string kLongSchema = R"({"type":"record","name":"r","fields":[{"name":"a","type":"long"}]})";

inline std::shared_ptr<arrow::Buffer> buffer(const std::string& bytes) { return arrow::Buffer::FromString(bytes); }

// Every batch of a stream, or its first error.
inline Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> drain(BatchIterator& batches) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> out;
  for (;;) {
    auto next = batches.next();
    if (!next.ok()) return std::move(next).error();
    if (!*next) return out;
    out.push_back(std::move(next).value());
  }
}

inline std::shared_ptr<arrow::Table> table_of(const std::shared_ptr<arrow::Schema>& schema,
                                              const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  return arrow::Table::FromRecordBatches(schema, batches).ValueOrDie();
}

// Batches of the given rows of a table.
class TableBatches final : public BatchIterator {
 public:
  explicit TableBatches(std::vector<std::shared_ptr<arrow::RecordBatch>> batches) : batches_(std::move(batches)) {}
  Result<std::shared_ptr<arrow::RecordBatch>> next() override {
    if (at_ == batches_.size()) return std::shared_ptr<arrow::RecordBatch>{};
    return batches_[at_++];
  }

 private:
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches_;
  std::size_t at_ = 0;
};

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("qv-avro-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace avro_support
