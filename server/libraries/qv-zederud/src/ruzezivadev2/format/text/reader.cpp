#include "ruzezivadev2/format/text/reader.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <arrow/array/builder_binary.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/utf8.h>
#include <fmt/format.h>

#include "qv_common/text.h"
#include "ruzezivadev2/format/batches.h"

namespace qv_zederud::ruzezivadev2::format::text {
namespace {

// The first bad sequence of `text`, which begins at `start` in its file.
std::string describe(const qv_common::text::Utf8Fault& fault, std::string_view text, SourceStart start) {
  const std::uint64_t index = start.byte + fault.index;
  const std::uint64_t line =
      start.line() + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + fault.index, '\n'));
  if (fault.length == 0) return fmt::format("incomplete utf-8 byte sequence from index {} on line {}", index, line);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {} on line {}", fault.length, index, line);
}

}  // namespace

Result<BatchStream> decode_bytes(const std::string& name, std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size,
                                 SourceStart start) {
  const std::string_view text =
      bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), static_cast<std::size_t>(bytes->size()))
            : std::string_view();
  static const bool initialized = (arrow::util::InitializeUTF8(), true);
  (void)initialized;
  if (!arrow::util::ValidateUTF8(text)) {
    const auto fault = qv_common::text::utf8_fault(text);
    return other_error(fmt::format("text input is not valid UTF-8: {}", describe(*fault, text, start)));
  }
  auto schema = arrow::schema({arrow::field("file", arrow::utf8(), /*nullable=*/false),
                               arrow::field("message", arrow::utf8(), /*nullable=*/false)});

  // Each line as a view into the text: up to LF, less a CR just before it.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos)
      end = text.size();
    else if (end > at && text[end - 1] == '\r')
      --end;
    lines.push_back(text.substr(at, end - at));
    at = next;
  }

  const std::size_t per_batch = std::max<std::size_t>(batch_size, 1);
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (std::size_t first = 0; first < lines.size(); first += per_batch) {
    const std::size_t count = std::min(per_batch, lines.size() - first);
    arrow::StringBuilder files;
    arrow::StringBuilder messages;
    int64_t message_bytes = 0;
    for (std::size_t i = first; i < first + count; ++i) message_bytes += static_cast<int64_t>(lines[i].size());
    auto status = files.Reserve(static_cast<int64_t>(count));
    if (status.ok()) status = files.ReserveData(static_cast<int64_t>(name.size() * count));
    if (status.ok()) status = messages.Reserve(static_cast<int64_t>(count));
    if (status.ok()) status = messages.ReserveData(message_bytes);
    for (std::size_t i = first; status.ok() && i < first + count; ++i) {
      files.UnsafeAppend(name);
      messages.UnsafeAppend(lines[i]);
    }
    std::shared_ptr<arrow::Array> file_column;
    std::shared_ptr<arrow::Array> message_column;
    if (status.ok()) status = files.Finish(&file_column);
    if (status.ok()) status = messages.Finish(&message_column);
    if (!status.ok()) return arrow_error(status);
    batches.push_back(arrow::RecordBatch::Make(schema, static_cast<int64_t>(count), {file_column, message_column}));
  }
  return BatchStream{std::move(schema), std::make_unique<ListedBatches>(std::move(batches))};
}

}  // namespace qv_zederud::ruzezivadev2::format::text
