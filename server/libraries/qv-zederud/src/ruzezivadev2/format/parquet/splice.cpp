/*
 * Takes apart Parquet files encoded in memory and lays their pieces out for another file. parts_of
 * checks the framing and cuts a file into pages and footer. encoded_of parses that footer and
 * checks that the page index structures it names fill the bytes from the end of the pages up to
 * the footer. appended_at rewrites the offset indexes and footer for where the pages will land,
 * through moved_metadata, and stitched joins the moved column chunks of several one-row-group
 * parts into a single row group footer. The string views handed back point into the caller's
 * buffer, which must outlive them.
 */
#include "ruzezivadev2/format/parquet/splice.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace qv_zederud::ruzezivadev2::format::parquet {

Result<FileParts> parts_of(const arrow::Buffer& file) {
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), static_cast<std::size_t>(file.size()));
  // The leading magic, then the footer's 4-byte length and the trailing magic: 12 bytes at least,
  // so a file of exactly 12 bytes has empty pages and an empty footer.
  const std::size_t framing = 2 * kMagic.size() + 4;
  if (bytes.size() < framing || !bytes.starts_with(kMagic) || !bytes.ends_with(kMagic)) {
    return TransporterError::Parquet{"an encoded row group is not framed as a Parquet file"};
  }
  std::uint32_t footer_length = 0;
  std::memcpy(&footer_length, bytes.data() + bytes.size() - kMagic.size() - 4, 4);  // little-endian
  // Comparing against what is left after the framing keeps footer_start at or past the leading
  // magic; e.g. 100 bytes with a length of 30 give the footer [62, 92) and the pages [4, 62).
  if (footer_length > bytes.size() - framing) {
    return TransporterError::Parquet{"an encoded row group has a footer longer than the file"};
  }
  const std::size_t footer_start = bytes.size() - kMagic.size() - 4 - footer_length;
  return FileParts{bytes.substr(kMagic.size(), footer_start - kMagic.size()),
                   bytes.substr(footer_start, footer_length)};
}
Result<std::shared_ptr<::parquet::FileMetaData>> footer_of(std::string_view serialized) {
  std::shared_ptr<::parquet::FileMetaData> footer;
  QV_TRY_VOID(guarded([&] {
    footer = ::parquet::FileMetaData::Make(serialized.data(), static_cast<std::int64_t>(serialized.size()));
    return arrow::Status::OK();
  }));
  return footer;
}

Result<Encoded> encoded_of(const arrow::Buffer& file) {
  Encoded encoded;
  QV_TRY(encoded.parts, parts_of(file));
  QV_TRY(encoded.footer, footer_of(encoded.parts.footer));
  QV_TRY_VOID(guarded([&] {
    // Every column and offset index the footer names, in every row group, is gathered with its
    // kind, so appended_at can tell which ones to rewrite.
    for (int g = 0; g < encoded.footer->num_row_groups(); ++g) {
      const auto group = encoded.footer->RowGroup(g);
      for (int c = 0; c < group->num_columns(); ++c) {
        const auto chunk = group->ColumnChunk(c);
        if (const auto values = chunk->GetColumnIndexLocation()) encoded.indexes.push_back({*values, false});
        if (const auto offsets = chunk->GetOffsetIndexLocation()) encoded.indexes.push_back({*offsets, true});
      }
    }
    return arrow::Status::OK();
  }));
  auto& indexes = encoded.indexes;
  // Sorted by offset so the check below can walk them end to end.
  std::sort(indexes.begin(), indexes.end(),
            [](const Encoded::Index& a, const Encoded::Index& b) { return a.location.offset < b.location.offset; });
  // The page index follows the pages (and any bloom filter) up to the footer.
  const TransporterError::Parquet out_of_place{"an encoded row group has its page index out of place"};
  const auto start = static_cast<std::int64_t>(kMagic.size());
  const auto end = start + static_cast<std::int64_t>(encoded.parts.pages.size());
  // Without any page index the pages run all the way to the footer.
  encoded.index_start = indexes.empty() ? end : indexes.front().location.offset;
  if (encoded.index_start < start) return out_of_place;
  std::int64_t next = encoded.index_start;
  for (const auto& [location, of_offsets] : indexes) {
    // Each structure must start where the last one ended and fit before the footer, so together
    // they tile [index_start, end) with no gap or overlap; anything else lying between them is
    // refused.
    if (location.offset != next || location.length < 0 || location.length > end - next) return out_of_place;
    next += location.length;
  }
  if (next != end) return out_of_place;
  return encoded;
}
Result<Appended> appended_at(const Encoded& encoded, std::int64_t pages_at, std::int64_t index_at,
                             std::int16_t ordinal) {
  const auto start = static_cast<std::int64_t>(kMagic.size());
  // The pages sat at offset 4 in their own file, so landing them at pages_at = 1000 moves every
  // page offset by 996.
  const std::int64_t shift = pages_at - start;
  IndexPlaces places;
  std::string page_index;
  // indexes is in file order, so the structures are placed back to back from index_at in that same
  // order.
  for (const auto& [location, of_offsets] : encoded.indexes) {
    const auto bytes = encoded.parts.pages.substr(static_cast<std::size_t>(location.offset - start),
                                                  static_cast<std::size_t>(location.length));
    std::string moved(bytes);
    // Only offset indexes hold page offsets; column indexes are copied as they are.
    if (of_offsets) {
      QV_TRY(auto offsets, moved_metadata(bytes, MetadataRoot::OffsetIndex, shift, places));
      moved = std::move(offsets.bytes);
    }
    // The moved size is recorded because re-encoded varints can change an offset index's length.
    // Every structure must be placed before the footer is moved below, since that move fails on
    // any index offset missing from places.
    places[location.offset] = {index_at + static_cast<std::int64_t>(page_index.size()),
                               static_cast<std::int32_t>(moved.size())};
    page_index += moved;
  }
  QV_TRY(auto footer, moved_metadata(encoded.parts.footer, MetadataRoot::File, shift, places, ordinal));
  // pages() stops at index_start, so the old page index is not carried along with the pages.
  return Appended{encoded.pages(), std::move(page_index), std::move(footer)};
}
Result<std::shared_ptr<::parquet::FileMetaData>> stitched(std::string_view schema, const std::vector<Encoded>& parts,
                                                          const std::vector<Appended>& appended, std::int64_t at,
                                                          std::int16_t ordinal) {
  std::int64_t rows = 0, bytes = 0, compressed = 0, file_offset = 0;
  QV_TRY_VOID(guarded([&] {
    for (std::size_t p = 0; p < parts.size(); ++p) {
      // The parts hold the same rows split by columns, so rows is taken rather than summed, while
      // the byte sizes are summed.
      if (parts[p].footer->num_row_groups() != 1) return arrow::Status::Invalid("a part of a row group is not one");
      const auto group = parts[p].footer->RowGroup(0);
      if (p > 0 && group->num_rows() != rows) return arrow::Status::Invalid("the parts of a row group differ in rows");
      rows = group->num_rows();
      bytes += group->total_byte_size();
      compressed += group->total_compressed_size();
      // Only the first part's file_offset is kept, moved like its pages: 4 in its own file with at
      // = 1000 gives 1000; 0 means unset, and the field is then left out.
      if (p == 0 && group->file_offset() > 0) {
        file_offset = group->file_offset() + at - static_cast<std::int64_t>(kMagic.size());
      }
    }
    return arrow::Status::OK();
  }));
  std::string chunks;
  std::size_t chunk_count = 0;
  for (const auto& part : appended) {
    // The column chunks, already moved by appended_at, are copied in part order, so the stitched
    // row group lists its columns in the parts' order.
    for (const auto& [begin, end] : part.footer.column_chunks) chunks.append(part.footer.bytes, begin, end - begin);
    chunk_count += part.footer.column_chunks.size();
  }
  // Fields go in increasing order, as CompactStruct needs, with each gap at most 15.
  CompactStruct group;  // RowGroup
  group.list(1, kStruct, chunk_count, chunks);
  group.i64(2, bytes);
  group.i64(3, rows);
  if (file_offset > 0) group.i64(5, file_offset);
  group.i64(6, compressed);
  group.i16(7, ordinal);
  CompactStruct file;  // FileMetaData: what a footer must hold besides
  file.i32(1, 1);      // version
  file.encoded(2, kList, schema);
  file.i64(3, rows);
  file.list(4, kStruct, 1, std::move(group).done());
  // Parsing the result checks the hand-built bytes and yields the library's metadata to append.
  return footer_of(std::move(file).done());
}
}  // namespace qv_zederud::ruzezivadev2::format::parquet
