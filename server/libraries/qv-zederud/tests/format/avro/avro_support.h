#pragma once
// Helpers shared by the Avro tests: crafted container files, with the temporary
// folders and draining of the reader tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <zlib.h>

#include "format/format_support.h"
#include "ruzezivadev2/format/avro/container.h"
#include "ruzezivadev2/format/format.h"

namespace avro_support {

namespace avro = qv_zederud::ruzezivadev2::format::avro;
using file_support::read_file;
using file_support::write_file;
using format_support::buffer;
using format_support::drain;
using format_support::table_of;
using format_support::TempDir;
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

// Raw deflate data, as deflate blocks hold it.
inline std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline const std::string kLongSchema = R"({"type":"record","name":"r","fields":[{"name":"a","type":"long"}]})";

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

}  // namespace avro_support
