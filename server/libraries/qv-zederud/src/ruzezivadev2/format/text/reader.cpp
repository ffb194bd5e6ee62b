#include "ruzezivadev2/format/text/reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include <arrow/array/builder_binary.h>
#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/utf8.h>
#include <fmt/format.h>

#include "qv_common/text.h"
#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::text {
namespace {

using Batch = std::shared_ptr<arrow::RecordBatch>;

constexpr int64_t kBlockBytes = int64_t{1} << 20;

// Lines read a block at a time and handed out a batch at a time, so that
// what is held is a block of the input and a batch, however many lines the
// text has and however short they are.
class Lines final : public BatchIterator {
 public:
  Lines(std::string name, std::shared_ptr<arrow::Schema> schema, std::shared_ptr<arrow::io::InputStream> input,
        std::size_t batch_size, SourceStart start)
      : name_(std::move(name)),
        schema_(std::move(schema)),
        // A line longer than allowed fails in line_ends before RecordBlocks' own bound.
        blocks_(std::move(input), line_ends(kMaxLineBytes), kMaxLineBytes + 1, "a text line is too long"),
        batch_size_(static_cast<int64_t>(std::max<std::size_t>(batch_size, 1))),
        start_(std::move(start)) {}

  Result<Batch> next() override {
    if (failure_) return *failure_;
    auto batch = next_batch();
    if (!batch.ok()) {
      failure_ = arrow_error(batch.status());
      return *failure_;
    }
    return *std::move(batch);
  }

 private:
  // The next batch; null at the end.
  arrow::Result<Batch> next_batch() {
    while (rest_.empty()) {
      ARROW_ASSIGN_OR_RAISE(const bool more, next_block());
      if (!more) return Batch();
    }
    arrow::StringBuilder files;
    arrow::StringBuilder messages;
    ARROW_RETURN_NOT_OK(files.Reserve(batch_size_));
    ARROW_RETURN_NOT_OK(messages.Reserve(batch_size_));
    int64_t rows = 0;
    for (; rows < batch_size_ && !rest_.empty(); ++rows) {
      const std::size_t feed = rest_.find('\n');
      const bool fed = feed != std::string_view::npos;
      std::string_view line = rest_.substr(0, fed ? feed : rest_.size());
      if (line.size() > kMaxLineBytes) return too_long(start_.line() + line_feeds_);
      rest_.remove_prefix(fed ? feed + 1 : rest_.size());
      if (fed && line.ends_with('\r')) line.remove_suffix(1);
      ARROW_RETURN_NOT_OK(files.Append(name_));
      ARROW_RETURN_NOT_OK(messages.Append(line));
      line_feeds_ += fed;
    }
    std::shared_ptr<arrow::Array> file_column;
    std::shared_ptr<arrow::Array> message_column;
    ARROW_RETURN_NOT_OK(files.Finish(&file_column));
    ARROW_RETURN_NOT_OK(messages.Finish(&message_column));
    return arrow::RecordBatch::Make(schema_, rows, {file_column, message_column});
  }

  // Reads the next block of whole lines and checks that it is UTF-8; false
  // at the end of the input.
  arrow::Result<bool> next_block() {
    auto block = blocks_.Read(kBlockBytes);
    if (!block.ok()) {
      return block.status().IsCapacityError() ? too_long(start_.line() + line_feeds_) : block.status();
    }
    block_byte_ += block_ ? static_cast<std::uint64_t>(block_->size()) : 0;
    block_ = *std::move(block);
    rest_ = std::string_view(reinterpret_cast<const char*>(block_->data()), static_cast<std::size_t>(block_->size()));
    if (!arrow::util::ValidateUTF8(rest_)) return not_utf8();
    return !rest_.empty();
  }

  arrow::Status too_long(std::uint64_t line) const {
    return arrow::Status::Invalid(fmt::format("text line {} is longer than {} MiB", line, kMaxLineBytes >> 20));
  }

  // The first bad sequence of the block just read.
  arrow::Status not_utf8() const {
    const auto fault = qv_common::text::utf8_fault(rest_);
    const std::uint64_t index = start_.byte + block_byte_ + fault->index;
    const std::uint64_t line =
        start_.line() + line_feeds_ +
        static_cast<std::uint64_t>(std::count(rest_.begin(), rest_.begin() + fault->index, '\n'));
    if (fault->length == 0) {
      return arrow::Status::Invalid(fmt::format(
          "text input is not valid UTF-8: incomplete utf-8 byte sequence from index {} on line {}", index, line));
    }
    return arrow::Status::Invalid(
        fmt::format("text input is not valid UTF-8: invalid utf-8 sequence of {} bytes from index {} on line {}",
                    fault->length, index, line));
  }

  std::string name_;
  std::shared_ptr<arrow::Schema> schema_;
  RecordBlocks blocks_;
  int64_t batch_size_;
  SourceStart start_;
  std::shared_ptr<arrow::Buffer> block_;  // being handed out
  std::string_view rest_;                 // of the block, not handed out yet
  std::uint64_t block_byte_ = 0;          // of the input, where the block begins
  std::uint64_t line_feeds_ = 0;          // handed out
  std::optional<TransporterError> failure_;
};

Result<BatchStream> decode(const std::string& name, std::shared_ptr<arrow::io::InputStream> input,
                           std::size_t batch_size, SourceStart start) {
  static const bool initialized = (arrow::util::InitializeUTF8(), true);
  (void)initialized;
  auto schema = arrow::schema({arrow::field("file", arrow::utf8(), /*nullable=*/false),
                               arrow::field("message", arrow::utf8(), /*nullable=*/false)});
  auto lines = std::make_unique<Lines>(name, schema, std::move(input), batch_size, std::move(start));
  return BatchStream{std::move(schema), std::move(lines)};
}

}  // namespace

Result<BatchStream> decode_file(const std::string& name, const std::string& path, std::size_t batch_size) {
  QV_TRY(auto file, open_file(path));
  return decode(name, std::move(file), batch_size, {});
}

Result<BatchStream> decode_bytes(const std::string& name, std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size,
                                 SourceStart start) {
  return decode(name, buffer_stream(std::move(bytes)), batch_size, std::move(start));
}

}  // namespace qv_zederud::ruzezivadev2::format::text
