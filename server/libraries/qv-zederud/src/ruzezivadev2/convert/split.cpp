/*
 * Cuts one in-memory source into pieces that decode independently, and turns each piece into an
 * opener for its batch stream. split_lines cuts newline-delimited text just after newlines and can
 * infer one JSON schema that every piece shares. split_row_groups groups Parquet row groups over
 * the shared file. split_avro copies the header in front of each run of data blocks. The split
 * functions return nothing when a source would give fewer than two pieces. openers then moves each
 * Span into a closure that picks a decoder by the variant held.
 */
#include "ruzezivadev2/convert/split.h"

#include <algorithm>
#include <cstring>
#include <span>

#include <arrow/buffer.h>

#include "ruzezivadev2/format/dispatch/decode.h"
#include "ruzezivadev2/format/ndjson/infer.h"
#include "ruzezivadev2/format/parquet/reader.h"

namespace qv_zederud::ruzezivadev2::convert::split {
namespace {

// Views the buffer's bytes without copying them, for the Avro block walk.
std::span<const std::uint8_t> view(const arrow::Buffer& buffer) {
  return {buffer.data(), static_cast<std::size_t>(buffer.size())};
}

}  // namespace

// k = min(n, parts) groups, and the first n % k groups get one extra index; n = 3, parts = 5 gives
// three groups of one. An n or parts of zero gives no groups.
std::vector<std::vector<std::size_t>> partition(std::size_t n, std::size_t parts) {
  const std::size_t k = std::min(n, parts);
  std::vector<std::vector<std::size_t>> groups(k);
  std::size_t next = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t size = n / k + (i < n % k ? 1 : 0);
    for (std::size_t j = 0; j < size; ++j) groups[i].push_back(next++);
  }
  return groups;
}

Result<std::optional<std::vector<Span>>> split_lines(Format format, const std::string& name,
                                                     const std::shared_ptr<arrow::Buffer>& bytes, std::size_t parts,
                                                     bool infer, std::size_t infer_records) {
  using Spans = std::optional<std::vector<Span>>;
  const std::size_t length = bytes ? static_cast<std::size_t>(bytes->size()) : 0;
  if (length == 0) return Spans{};
  const auto* data = bytes->data();

  // Cut offsets start at 0 and end at length, so consecutive pairs bound each piece.
  std::vector<std::size_t> cuts{0};
  for (std::size_t k = 1; k < parts; ++k) {
    // For length 100 and parts 3 the targets are 33 and 66. Newlines at 40 and 70 give cuts {0,
    // 41, 71, 100}.
    const std::size_t target = k * length / parts;
    // Searching from the last cut if it lies past the target keeps cuts increasing. A cut that is
    // not above the last one, or that falls at the very end, is dropped.
    const std::size_t from = std::max(cuts.back(), target);
    const void* newline = from < length ? std::memchr(data + from, '\n', length - from) : nullptr;
    const std::size_t cut =
        newline ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - data) + 1 : length;
    if (cut > cuts.back() && cut < length) cuts.push_back(cut);
  }
  cuts.push_back(length);
  // Fewer than three offsets means only one piece, so splitting would gain nothing.
  if (cuts.size() < 3) return Spans{};

  std::shared_ptr<arrow::Schema> schema;
  if (infer) {
    // Inference reads the whole buffer once, so all pieces decode against the same schema.
    QV_TRY(schema, format::ndjson::infer_schema(bytes, infer_records));
  }
  std::vector<Span> spans;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    auto piece = arrow::SliceBuffer(bytes, static_cast<int64_t>(cuts[i]), static_cast<int64_t>(cuts[i + 1] - cuts[i]));
    // Each slice shares the original buffer and records its cut offset with the whole buffer, for
    // positions in messages.
    spans.push_back(Span{Span::Slice{name, std::move(piece), schema, format, {cuts[i], bytes}}});
  }
  return Spans{std::move(spans)};
}

Result<std::optional<std::vector<Span>>> split_row_groups(const std::shared_ptr<arrow::Buffer>& bytes,
                                                          std::size_t parts) {
  using Spans = std::optional<std::vector<Span>>;
  QV_TRY(const int count, format::parquet::row_group_count(bytes));
  // Fewer than two row groups cannot be split.
  if (count < 2) return Spans{};
  std::vector<Span> spans;
  for (const auto& group : partition(static_cast<std::size_t>(count), parts)) {
    // Every span holds the whole file and only lists its own row-group indices.
    Span::RowGroups row_groups{{}, bytes};
    for (std::size_t index : group) row_groups.row_groups.push_back(static_cast<int>(index));
    spans.push_back(Span{std::move(row_groups)});
  }
  return Spans{std::move(spans)};
}

std::optional<std::vector<Span>> split_avro(const std::string& name, const std::shared_ptr<arrow::Buffer>& bytes,
                                            std::size_t parts) {
  if (!bytes) return std::nullopt;
  auto layout = format::avro::walk_blocks(view(*bytes));
  if (!layout.ok() || layout->blocks.size() < 2) return std::nullopt;
  const auto& blocks = layout->blocks;
  const std::size_t header = layout->header.size;

  std::vector<Span> spans;
  for (const auto& group : partition(blocks.size(), std::min(blocks.size(), parts))) {
    // Each group's byte range runs from its first block's start to its last block's end.
    const std::size_t begin = blocks[group.front()].begin;
    const std::size_t end = blocks[group.back()].end;  // the group's blocks lie one after another
    // The new buffer is the header followed by the group's blocks, so each piece reads as a
    // complete Avro container.
    auto piece = arrow::AllocateBuffer(static_cast<int64_t>(header + end - begin));
    if (!piece.ok()) return std::nullopt;
    std::uint8_t* out = (*piece)->mutable_data();
    std::memcpy(out, bytes->data(), header);
    std::memcpy(out + header, bytes->data() + begin, end - begin);
    spans.push_back(
        Span{Span::Slice{name, std::shared_ptr<arrow::Buffer>(*std::move(piece)), nullptr, Format::Avro, {}}});
  }
  return spans;
}

std::vector<format::PieceOpener> openers(std::vector<Span> spans, const format::DecodeOptions& options) {
  std::vector<format::PieceOpener> openers;
  for (auto& span : spans) {
    // Each closure owns its span and a copy of the options, so it can be called after spans is
    // gone.
    openers.push_back([span = std::move(span), options]() -> Result<format::BatchStream> {
      if (const auto* slice = std::get_if<Span::Slice>(&span.piece)) {
        format::DecodeOptions piece = options;
        // Only the start position differs per slice; every other decode option is shared.
        piece.start = slice->start;
        return format::dispatch::decode_with_schema(slice->format, slice->name, slice->bytes, piece, slice->schema);
      }
      const auto& groups = std::get<Span::RowGroups>(span.piece);
      // Row-group pieces take only the batch size from the options.
      return format::parquet::decode_row_groups(groups.bytes, groups.row_groups, options.batch_size);
    });
  }
  return openers;
}

}  // namespace qv_zederud::ruzezivadev2::convert::split
