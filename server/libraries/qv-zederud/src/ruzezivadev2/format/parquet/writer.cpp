#include "ruzezivadev2/format/parquet/writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>
#include <arrow/io/memory.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/thread_pool.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_writer.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "transporter/executor.h"

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

// The library reports through statuses, but may still throw from deep inside.
template <class F>
Status guarded(F&& step) {
  try {
    const arrow::Status status = step();
    if (!status.ok()) return TransporterError::Parquet{status.ToString()};
    return {};
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
}

std::int64_t bytes_of(const arrow::RecordBatch& batch) {
  auto bytes = arrow::util::ReferencedBufferSize(batch);
  return bytes.ok() ? *bytes : 0;
}

// Encodes `table` (which may be empty) as a whole Parquet file in memory, in
// row groups of `row_group_length`, into `file` from its start.
arrow::Result<std::shared_ptr<arrow::Buffer>> encoded_file(const arrow::Table& table, std::int64_t row_group_length,
                                                           const std::shared_ptr<arrow::ResizableBuffer>& file) {
  auto out = std::make_shared<arrow::io::BufferOutputStream>(file);
  auto arrow_properties = ::parquet::ArrowWriterProperties::Builder().store_schema()->build();
  ARROW_ASSIGN_OR_RAISE(auto writer,
                        ::parquet::arrow::FileWriter::Open(*table.schema(), arrow::default_memory_pool(), out,
                                                           ::parquet::default_writer_properties(), arrow_properties));
  if (table.num_rows() > 0) ARROW_RETURN_NOT_OK(writer->WriteTable(table, row_group_length));
  ARROW_RETURN_NOT_OK(writer->Close());
  return out->Finish();
}

constexpr std::string_view kMagic = "PAR1";

// A Parquet file in memory cut into its pages (everything between the leading
// magic and the footer) and its serialized footer.
struct FileParts {
  std::string_view pages;
  std::string_view footer;
};

Result<FileParts> parts_of(const arrow::Buffer& file) {
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), static_cast<std::size_t>(file.size()));
  const std::size_t framing = 2 * kMagic.size() + 4;
  if (bytes.size() < framing || !bytes.starts_with(kMagic) || !bytes.ends_with(kMagic)) {
    return TransporterError::Parquet{"an encoded row group is not framed as a Parquet file"};
  }
  std::uint32_t footer_length = 0;
  std::memcpy(&footer_length, bytes.data() + bytes.size() - kMagic.size() - 4, 4);  // little-endian
  if (footer_length > bytes.size() - framing) {
    return TransporterError::Parquet{"an encoded row group has a footer longer than the file"};
  }
  const std::size_t footer_start = bytes.size() - kMagic.size() - 4 - footer_length;
  return FileParts{bytes.substr(kMagic.size(), footer_start - kMagic.size()),
                   bytes.substr(footer_start, footer_length)};
}

// Thrift compact protocol: the types of fields and elements, varints and
// zigzag integers.
enum ThriftType : std::uint8_t {
  kTrue = 1,
  kFalse,
  kByte,
  kI16,
  kI32,
  kI64,
  kDouble,
  kBinary,
  kList,
  kSet,
  kMap,
  kStruct,
  kUuid
};

std::int64_t unzigzag(std::uint64_t n) { return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1); }
std::uint64_t zigzag(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
void append_varint(std::string& out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7f) | 0x80));
  out.push_back(static_cast<char>(value));
}

// Where a page index structure of an appended row group lands.
struct IndexPlace {
  std::int64_t offset = 0;
  std::int32_t length = 0;
};
using IndexPlaces = std::map<std::int64_t, IndexPlace>;  // by offset in the encoded file

// Copies a serialized (Thrift compact) file footer or offset index, moving the
// file offsets it holds: pages and row groups by `shift`, page index structures
// to their `places`, its row groups numbered from `first_ordinal`. This is how
// the metadata of pages encoded at the start of a file of their own follows
// them when they are appended further on in another. An offset of 0 means "not
// set" (no page can start inside the leading magic) and stays 0.
class OffsetMover {
 public:
  enum class Struct { File, RowGroup, ColumnChunk, ColumnMetaData, OffsetIndex, PageLocation, Other };
  using Range = std::pair<std::size_t, std::size_t>;  // [begin, end) in `bytes`

  // The copy, and where in it a file footer's schema (its list of elements)
  // and column chunks (structs, in their order) are, to stitch row groups from.
  struct Moved {
    std::string bytes;
    Range schema;
    std::vector<Range> column_chunks;
  };

  OffsetMover(std::string_view in, std::int64_t shift, const IndexPlaces& places, std::int16_t first_ordinal = 0)
      : in_(in), shift_(shift), places_(places), next_ordinal_(first_ordinal) {}

  Result<Moved> moved(Struct root) && {
    if (!copy_struct(root, 0) || at_ != in_.size()) {
      return TransporterError::Parquet{"an encoded row group has metadata that does not parse"};
    }
    moved_.bytes = std::move(out_);
    return std::move(moved_);
  }

 private:
  static constexpr int kMaxDepth = 32;
  // ColumnChunk fields placing its page index structures.
  static constexpr int kOffsetIndexOffset = 4, kOffsetIndexLength = 5, kColumnIndexOffset = 6, kColumnIndexLength = 7;

  static bool is_offset(Struct in, int field) {
    switch (in) {
      case Struct::RowGroup: return field == 5;     // file_offset
      case Struct::ColumnChunk: return field == 2;  // file_offset
      case Struct::ColumnMetaData:                  // data, index and dictionary page offsets, bloom_filter_offset
        return field == 9 || field == 10 || field == 11 || field == 14;
      case Struct::PageLocation: return field == 1;
      default: return false;
    }
  }
  // The struct a field's value (or its list's elements) is, when it holds offsets.
  static Struct inner(Struct in, int field) {
    if (in == Struct::File && field == 4) return Struct::RowGroup;               // row_groups
    if (in == Struct::RowGroup && field == 1) return Struct::ColumnChunk;        // columns
    if (in == Struct::ColumnChunk && field == 3) return Struct::ColumnMetaData;  // meta_data
    if (in == Struct::OffsetIndex && field == 1) return Struct::PageLocation;    // page_locations
    return Struct::Other;
  }

  bool byte(std::uint8_t& value) {
    if (at_ >= in_.size()) return false;
    value = static_cast<std::uint8_t>(in_[at_++]);
    out_.push_back(static_cast<char>(value));
    return true;
  }
  bool skip(std::size_t count) {
    if (count > in_.size() - at_) return false;
    out_.append(in_.substr(at_, count));
    at_ += count;
    return true;
  }
  // Reads a varint without copying it.
  bool read_varint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && at_ < in_.size(); shift += 7) {
      const auto b = static_cast<std::uint8_t>(in_[at_++]);
      value |= std::uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  void put_varint(std::uint64_t value) { append_varint(out_, value); }
  bool copy_varint(std::uint64_t& value) {
    if (!read_varint(value)) return false;
    put_varint(value);
    return true;
  }
  // Replaces a varint integer with `value`.
  bool replace_varint(std::int64_t value) {
    std::uint64_t old = 0;
    if (!read_varint(old)) return false;
    put_varint(zigzag(value));
    return true;
  }
  // Replaces the offset of a page index structure with its place, which gives
  // the length written next.
  bool replace_index_offset(std::int32_t& length) {
    std::uint64_t raw = 0;
    if (!read_varint(raw)) return false;
    const auto place = places_.find(unzigzag(raw));
    if (place == places_.end()) return false;
    put_varint(zigzag(place->second.offset));
    length = place->second.length;
    return true;
  }

  bool copy_struct(Struct kind, int depth) {
    if (depth > kMaxDepth) return false;
    if (kind == Struct::RowGroup) ordinal_ = next_ordinal_++;
    const std::size_t begin = out_.size();
    int field = 0;
    std::int32_t offset_index_length = 0, column_index_length = 0;
    for (;;) {
      std::uint8_t header = 0;
      if (!byte(header)) return false;
      if (header == 0) {
        if (kind == Struct::ColumnChunk) moved_.column_chunks.emplace_back(begin, out_.size());
        return true;
      }
      const int type = header & 0x0f;
      if (const int delta = header >> 4; delta != 0) {
        field += delta;
      } else {
        std::uint64_t id = 0;
        if (!copy_varint(id)) return false;
        field = static_cast<int>(unzigzag(id));
      }
      bool copied = true;
      if (type == kI64 && is_offset(kind, field)) {
        std::uint64_t raw = 0;
        if (!read_varint(raw)) return false;
        const std::int64_t offset = unzigzag(raw);
        put_varint(zigzag(offset > 0 ? offset + shift_ : offset));
      } else if (kind == Struct::ColumnChunk && type == kI64 && field == kOffsetIndexOffset) {
        copied = replace_index_offset(offset_index_length);
      } else if (kind == Struct::ColumnChunk && type == kI64 && field == kColumnIndexOffset) {
        copied = replace_index_offset(column_index_length);
      } else if (kind == Struct::ColumnChunk && type == kI32 && field == kOffsetIndexLength) {
        copied = replace_varint(offset_index_length);
      } else if (kind == Struct::ColumnChunk && type == kI32 && field == kColumnIndexLength) {
        copied = replace_varint(column_index_length);
      } else if (kind == Struct::RowGroup && type == kI16 && field == 7) {  // ordinal
        copied = replace_varint(ordinal_);
      } else if (type != kTrue && type != kFalse) {  // a boolean field's value is in its type
        const std::size_t value_begin = out_.size();
        copied = copy_value(type, inner(kind, field), depth);
        if (kind == Struct::File && field == 2) moved_.schema = {value_begin, out_.size()};
      }
      if (!copied) return false;
    }
  }

  bool copy_value(int type, Struct kind, int depth) {
    std::uint64_t n = 0;
    switch (type) {
      case kTrue:
      case kFalse:
      case kByte: return skip(1);
      case kI16:
      case kI32:
      case kI64: return copy_varint(n);
      case kDouble: return skip(8);
      case kUuid: return skip(16);
      case kBinary: return copy_varint(n) && n <= in_.size() && skip(static_cast<std::size_t>(n));
      case kStruct: return copy_struct(kind, depth + 1);
      case kList:
      case kSet: {
        std::uint8_t header = 0;
        if (!byte(header)) return false;
        n = header >> 4;
        if (n == 15 && !copy_varint(n)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
          if (!copy_value(header & 0x0f, kind, depth + 1)) return false;
        }
        return true;
      }
      case kMap: {
        if (!copy_varint(n)) return false;
        if (n == 0) return true;
        std::uint8_t types = 0;
        if (!byte(types)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
          if (!copy_value(types >> 4, Struct::Other, depth + 1) ||
              !copy_value(types & 0x0f, Struct::Other, depth + 1)) {
            return false;
          }
        }
        return true;
      }
      default: return false;
    }
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string out_;
  std::int64_t shift_;
  const IndexPlaces& places_;
  std::int16_t next_ordinal_;
  std::int16_t ordinal_ = 0;
  Moved moved_;
};

Result<std::shared_ptr<::parquet::FileMetaData>> footer_of(std::string_view serialized) {
  std::shared_ptr<::parquet::FileMetaData> footer;
  QV_TRY_VOID(guarded([&] {
    footer = ::parquet::FileMetaData::Make(serialized.data(), static_cast<std::int64_t>(serialized.size()));
    return arrow::Status::OK();
  }));
  return footer;
}

// A row group encoded as a file of its own, cut up: its pages (everything
// before its page index), its page index structures in file order, and its
// footer.
struct Encoded {
  struct Index {
    ::parquet::IndexLocation location;
    bool of_offsets;  // else of values
  };
  FileParts parts;
  std::int64_t index_start = 0;  // in the file, where its pages end
  std::vector<Index> indexes;
  std::shared_ptr<::parquet::FileMetaData> footer;

  std::string_view pages() const {
    return parts.pages.substr(0, static_cast<std::size_t>(index_start) - kMagic.size());
  }
};

Result<Encoded> encoded_of(const arrow::Buffer& file) {
  Encoded encoded;
  QV_TRY(encoded.parts, parts_of(file));
  QV_TRY(encoded.footer, footer_of(encoded.parts.footer));
  QV_TRY_VOID(guarded([&] {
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
  std::sort(indexes.begin(), indexes.end(),
            [](const Encoded::Index& a, const Encoded::Index& b) { return a.location.offset < b.location.offset; });
  // The page index follows the pages (and any bloom filter) up to the footer.
  const TransporterError::Parquet out_of_place{"an encoded row group has its page index out of place"};
  const auto start = static_cast<std::int64_t>(kMagic.size());
  const auto end = start + static_cast<std::int64_t>(encoded.parts.pages.size());
  encoded.index_start = indexes.empty() ? end : indexes.front().location.offset;
  if (encoded.index_start < start) return out_of_place;
  std::int64_t next = encoded.index_start;
  for (const auto& [location, of_offsets] : indexes) {
    if (location.offset != next || location.length < 0 || location.length > end - next) return out_of_place;
    next += location.length;
  }
  if (next != end) return out_of_place;
  return encoded;
}

// An encoded row group laid out to be appended: its pages as they are, to
// land at `pages_at`, its page index with the page offsets moved, to land at
// `index_at`, and its footer with every offset moved.
struct Appended {
  std::string_view pages;
  std::string page_index;
  OffsetMover::Moved footer;
};

Result<Appended> appended_at(const Encoded& encoded, std::int64_t pages_at, std::int64_t index_at,
                             std::int16_t ordinal) {
  const auto start = static_cast<std::int64_t>(kMagic.size());
  const std::int64_t shift = pages_at - start;
  IndexPlaces places;
  std::string page_index;
  for (const auto& [location, of_offsets] : encoded.indexes) {
    const auto bytes = encoded.parts.pages.substr(static_cast<std::size_t>(location.offset - start),
                                                  static_cast<std::size_t>(location.length));
    std::string moved(bytes);
    if (of_offsets) {
      QV_TRY(auto offsets, OffsetMover(bytes, shift, places).moved(OffsetMover::Struct::OffsetIndex));
      moved = std::move(offsets.bytes);
    }
    places[location.offset] = {index_at + static_cast<std::int64_t>(page_index.size()),
                               static_cast<std::int32_t>(moved.size())};
    page_index += moved;
  }
  QV_TRY(auto footer, OffsetMover(encoded.parts.footer, shift, places, ordinal).moved(OffsetMover::Struct::File));
  return Appended{encoded.pages(), std::move(page_index), std::move(footer)};
}

// Thrift compact fields of one struct, written in increasing field order.
class CompactStruct {
 public:
  void i16(int field, std::int16_t value) {
    header(field, kI16);
    append_varint(out_, zigzag(value));
  }
  void i32(int field, std::int32_t value) {
    header(field, kI32);
    append_varint(out_, zigzag(value));
  }
  void i64(int field, std::int64_t value) {
    header(field, kI64);
    append_varint(out_, zigzag(value));
  }
  // A list field whose elements are `elements`, already encoded.
  void list(int field, std::uint8_t element_type, std::size_t count, std::string_view elements) {
    header(field, kList);
    if (count < 15) {
      out_.push_back(static_cast<char>(count << 4 | element_type));
    } else {
      out_.push_back(static_cast<char>(0xf0 | element_type));
      append_varint(out_, count);
    }
    out_ += elements;
  }
  // A field whose value is already encoded.
  void encoded(int field, std::uint8_t type, std::string_view value) {
    header(field, type);
    out_ += value;
  }
  std::string done() && {
    out_.push_back(0);
    return std::move(out_);
  }

 private:
  void header(int field, std::uint8_t type) {
    out_.push_back(static_cast<char>((field - last_) << 4 | type));  // fields 1 to 15 apart
    last_ = field;
  }
  std::string out_;
  int last_ = 0;
};

// The footer of a file of the schema `schema` (the serialized list of its
// elements) with one row group stitched from the parts of a split row group,
// laid out as `appended`, the first part's pages at `at`: the parts' column
// chunks in turn, their sizes summed. Its schema is the file's, so that the row
// group can be appended to the file's footer.
Result<std::shared_ptr<::parquet::FileMetaData>> stitched(std::string_view schema, const std::vector<Encoded>& parts,
                                                          const std::vector<Appended>& appended, std::int64_t at,
                                                          std::int16_t ordinal) {
  std::int64_t rows = 0, bytes = 0, compressed = 0, file_offset = 0;
  QV_TRY_VOID(guarded([&] {
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (parts[p].footer->num_row_groups() != 1) return arrow::Status::Invalid("a part of a row group is not one");
      const auto group = parts[p].footer->RowGroup(0);
      if (p > 0 && group->num_rows() != rows) return arrow::Status::Invalid("the parts of a row group differ in rows");
      rows = group->num_rows();
      bytes += group->total_byte_size();
      compressed += group->total_compressed_size();
      if (p == 0 && group->file_offset() > 0) {
        file_offset = group->file_offset() + at - static_cast<std::int64_t>(kMagic.size());
      }
    }
    return arrow::Status::OK();
  }));
  std::string chunks;
  std::size_t chunk_count = 0;
  for (const auto& part : appended) {
    for (const auto& [begin, end] : part.footer.column_chunks) chunks.append(part.footer.bytes, begin, end - begin);
    chunk_count += part.footer.column_chunks.size();
  }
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
  return footer_of(std::move(file).done());
}

// A part of a row group's columns, encoded on its own.
struct ColumnPart {
  std::vector<int> columns;
  std::int64_t bytes = 0;
};

// Splits the columns of `table` into consecutive parts of about equal bytes,
// as many as `split` allows; none when it is encoded whole.
std::vector<ColumnPart> column_parts(const arrow::Table& table, const ColumnSplit& split) {
  const int fields = table.num_columns();
  if (static_cast<std::size_t>(fields) < split.min_fields) return {};
  std::vector<std::int64_t> bytes(static_cast<std::size_t>(fields));
  std::int64_t total = 0;
  for (int f = 0; f < fields; ++f) {
    const auto referenced = arrow::util::ReferencedBufferSize(*table.column(f));
    bytes[static_cast<std::size_t>(f)] = referenced.ok() ? *referenced : 0;
    total += bytes[static_cast<std::size_t>(f)];
  }
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
      {static_cast<std::int64_t>(split.max_parts), fields, total / std::max<std::int64_t>(split.min_part_bytes, 1)}));
  if (wanted <= 1) return {};
  std::vector<ColumnPart> parts(1);
  std::int64_t so_far = 0;  // the bytes of the fields up to this one
  for (int f = 0; f < fields; ++f) {
    parts.back().columns.push_back(f);
    parts.back().bytes += bytes[static_cast<std::size_t>(f)];
    so_far += bytes[static_cast<std::size_t>(f)];
    const auto fields_left = static_cast<std::size_t>(fields - f - 1);
    const std::size_t parts_left = wanted - parts.size();
    // The part ends once the parts so far hold their share of the bytes, or
    // when each field left must make a part of its own.
    const bool share = so_far * static_cast<std::int64_t>(wanted) >= total * static_cast<std::int64_t>(parts.size());
    if (fields_left > 0 && parts_left > 0 && (share || fields_left <= parts_left)) parts.emplace_back();
  }
  return parts;
}

TransporterError::Parquet left_unfinished() { return {"an earlier failure left a row group out of the file"}; }

}  // namespace

// Where the row groups go. A row group encoded before the ones ahead of it
// waits here, encoded; whichever job finds the next row group to append ready
// appends it, and then every one waiting behind it, so the sink, its position
// and the footer are used by one job at a time, in row group order, and no
// job waits for another.
struct Writer::Appending {
  std::shared_ptr<arrow::io::OutputStream> sink;
  // The footer so far: the file's schema and metadata, and the row groups appended.
  std::shared_ptr<::parquet::FileMetaData> footer;
  std::string schema;         // the footer's, serialized: the list of its elements
  std::int64_t position = 0;  // of the sink

  std::mutex mutex;
  std::condition_variable turned;
  std::uint64_t turn = 0;                    // the row group to be appended next
  std::map<std::uint64_t, Encoding*> ready;  // encoded, waiting for their turn
  bool appending = false;                    // a job is appending the ready ones
  bool failed = false;                       // a row group failed: no later one is appended
  // The buffers of the files appended, for the row groups after them: a
  // buffer taken again has its pages in memory, where a new one has each page
  // faulted in and cleared by the system as the encoder first writes it. A
  // buffer is made only when none is spare, so there are never more buffers
  // than row groups have been encoding at once.
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> spare;

  // A buffer of `bytes` or more for a row group's file: the spare one that
  // fits best (the smallest large enough, else the largest), else a new one.
  arrow::Result<std::shared_ptr<arrow::ResizableBuffer>> take_buffer(std::int64_t bytes);

  // Takes `encoding`, whose `file` is set, and appends what is ready in turn.
  void hand_in(Encoding& encoding);
  // Waits until `encoding` has been appended, or left out after a failure.
  void wait_for(const Encoding& encoding);

 private:
  Status append(const Encoding& encoding);
};

// One row group encoding on Arrow's CPU pool, then handed in to be appended:
// a job per part, the last one done hands it in. Each job owns its part's
// `rows` until it ends; `result` is read once the row group's turn has passed.
struct Writer::Encoding {
  struct Part {
    Part(std::shared_ptr<arrow::Table> rows, std::int64_t bytes) : rows(std::move(rows)), bytes(bytes) {}

    std::shared_ptr<arrow::Table> rows;              // its columns of the row group
    std::int64_t bytes = 0;                          // of `rows`
    std::shared_ptr<arrow::ResizableBuffer> buffer;  // holding `file` until it is appended
    Result<std::shared_ptr<arrow::Buffer>> file = std::shared_ptr<arrow::Buffer>();
    transporter::executor::Job job;
  };
  std::int64_t bytes = 0;  // of the batches it started with
  std::uint64_t index = 0;
  std::vector<Part> parts;               // one, the whole row group, unless it is split
  std::atomic<std::size_t> encoding{0};  // parts
  Status result;                         // of its encoding and appending

  void run(Part& part, Appending& appending) {
    std::shared_ptr<arrow::Buffer> encoded;
    const Status status = guarded([&] {
      // Uncompressed pages take about what the batches hold, often less.
      auto taken = appending.take_buffer(part.bytes);
      if (!taken.ok()) return taken.status();
      part.buffer = std::move(taken).ValueUnsafe();
      auto made = encoded_file(*part.rows, part.rows->num_rows(), part.buffer);
      if (!made.ok()) return made.status();
      encoded = std::move(made).ValueUnsafe();
      return arrow::Status::OK();
    });
    part.rows.reset();
    if (status) {
      part.file = std::move(encoded);
    } else {
      part.file = status.error();
    }
    if (encoding.fetch_sub(1, std::memory_order_acq_rel) == 1) appending.hand_in(*this);
  }
};

// Appends a row group: the pages of its parts one after the other, then their
// page indexes, and to the footer one row group of all their column chunks.
Status Writer::Appending::append(const Encoding& encoding) {
  const auto ordinal = static_cast<std::int16_t>(footer->num_row_groups());
  std::vector<Encoded> parts;
  std::int64_t index_at = position;
  for (const auto& part : encoding.parts) {
    if (!part.file.ok()) return part.file.error();
    QV_TRY(auto encoded, encoded_of(**part.file));
    index_at += static_cast<std::int64_t>(encoded.pages().size());
    parts.push_back(std::move(encoded));
  }
  std::vector<Appended> appended;
  std::int64_t pages_at = position;
  for (const auto& part : parts) {
    QV_TRY(auto laid_out, appended_at(part, pages_at, index_at, ordinal));
    pages_at += static_cast<std::int64_t>(laid_out.pages.size());
    index_at += static_cast<std::int64_t>(laid_out.page_index.size());
    appended.push_back(std::move(laid_out));
  }
  std::shared_ptr<::parquet::FileMetaData> row_group;
  if (parts.size() == 1) {
    QV_TRY(row_group, footer_of(appended.front().footer.bytes));
  } else {
    QV_TRY(row_group, stitched(schema, parts, appended, position, ordinal));
  }
  QV_TRY_VOID(guarded([&] {
    footer->AppendRowGroups(*row_group);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      // As a slice of the file, which a sink in memory keeps rather than copies.
      const auto& file = *encoding.parts[p].file;
      const auto pages = appended[p].pages;
      const auto pages_at = reinterpret_cast<const std::uint8_t*>(pages.data()) - file->data();
      ARROW_RETURN_NOT_OK(sink->Write(arrow::SliceBuffer(file, pages_at, static_cast<std::int64_t>(pages.size()))));
    }
    for (const auto& part : appended) {
      ARROW_RETURN_NOT_OK(sink->Write(part.page_index.data(), static_cast<std::int64_t>(part.page_index.size())));
    }
    return arrow::Status::OK();
  }));
  position = index_at;
  return {};
}

arrow::Result<std::shared_ptr<arrow::ResizableBuffer>> Writer::Appending::take_buffer(std::int64_t bytes) {
  bytes = std::max<std::int64_t>(bytes, 4096);
  std::shared_ptr<arrow::ResizableBuffer> buffer;
  {
    std::lock_guard lock(mutex);
    const auto fit = std::min_element(spare.begin(), spare.end(), [&](const auto& a, const auto& b) {
      // One large enough fits better than one too small; then the smaller, else the larger.
      const bool a_holds = a->capacity() >= bytes, b_holds = b->capacity() >= bytes;
      if (a_holds != b_holds) return a_holds;
      return a_holds ? a->capacity() < b->capacity() : a->capacity() > b->capacity();
    });
    if (fit != spare.end()) {
      buffer = std::move(*fit);
      spare.erase(fit);
    }
  }
  if (!buffer) {
    ARROW_ASSIGN_OR_RAISE(buffer, arrow::AllocateResizableBuffer(bytes));
    return buffer;
  }
  // The stream writes from the start and grows the buffer past its size.
  ARROW_RETURN_NOT_OK(buffer->Resize(std::max(bytes, buffer->capacity()), /*shrink_to_fit=*/false));
  return buffer;
}

void Writer::Appending::wait_for(const Encoding& encoding) {
  std::unique_lock lock(mutex);
  turned.wait(lock, [&] { return turn > encoding.index; });
}

void Writer::Appending::hand_in(Encoding& encoding) {
  std::unique_lock lock(mutex);
  ready.emplace(encoding.index, &encoding);
  if (appending) return;  // the job appending now takes it in its turn
  appending = true;
  for (auto next = ready.find(turn); next != ready.end(); next = ready.find(turn)) {
    Encoding& in_turn = *next->second;
    ready.erase(next);
    const bool left_out = failed;
    lock.unlock();
    Status appended = left_out ? Status(left_unfinished()) : append(in_turn);
    for (auto& part : in_turn.parts) part.file = std::shared_ptr<arrow::Buffer>();  // its bytes go once in the sink
    lock.lock();
    for (auto& part : in_turn.parts) {
      // A sink in memory may keep the pages; the buffer is then its own.
      if (part.buffer && part.buffer.use_count() == 1) spare.push_back(std::move(part.buffer));
    }
    in_turn.result = std::move(appended);
    failed = failed || !in_turn.result.ok();
    ++turn;
    turned.notify_all();
  }
  appending = false;
}

Writer::Writer(std::shared_ptr<arrow::Schema> schema, std::unique_ptr<Appending> appending,
               std::int64_t row_group_length, InFlight bounds, ColumnSplit split)
    : schema_(std::move(schema)),
      appending_(std::move(appending)),
      row_group_length_(row_group_length),
      bounds_(bounds),
      split_(split) {}

Writer::~Writer() {
  for (auto& encoding : encodings_) {
    for (auto& part : encoding->parts) part.job.cancel();
  }
}

Result<std::unique_ptr<Writer>> Writer::open(const std::shared_ptr<arrow::Schema>& schema,
                                             std::shared_ptr<arrow::io::OutputStream> sink,
                                             std::int64_t row_group_length, InFlight bounds, ColumnSplit split) {
  if (row_group_length <= 0) row_group_length = ::parquet::default_writer_properties()->max_row_group_length();
  // The footer of a file without rows carries the schemas and metadata of the
  // whole file; row groups are added to it as they are appended.
  std::shared_ptr<arrow::Buffer> empty;
  auto appending = std::make_unique<Appending>();
  QV_TRY_VOID(guarded([&] {
    auto table = arrow::Table::MakeEmpty(schema);
    if (!table.ok()) return table.status();
    auto buffer = arrow::AllocateResizableBuffer(4096);
    if (!buffer.ok()) return buffer.status();
    auto encoded = encoded_file(**table, row_group_length, std::move(buffer).ValueUnsafe());
    if (!encoded.ok()) return encoded.status();
    empty = std::move(encoded).ValueUnsafe();
    ARROW_RETURN_NOT_OK(sink->Write(kMagic.data(), static_cast<std::int64_t>(kMagic.size())));
    auto at = sink->Tell();
    if (!at.ok()) return at.status();
    appending->position = *at;
    return arrow::Status::OK();
  }));
  QV_TRY(const auto parts, parts_of(*empty));
  QV_TRY(appending->footer, footer_of(parts.footer));
  QV_TRY(const auto footer, OffsetMover(parts.footer, 0, {}).moved(OffsetMover::Struct::File));
  appending->schema = footer.bytes.substr(footer.schema.first, footer.schema.second - footer.schema.first);
  appending->sink = std::move(sink);
  if (split.max_parts == 0) split.max_parts = static_cast<std::size_t>(arrow::GetCpuThreadPoolCapacity());
  return std::unique_ptr<Writer>(new Writer(schema, std::move(appending), row_group_length, bounds, split));
}

Status Writer::write(const std::shared_ptr<arrow::RecordBatch>& batch) {
  if (unfinished_) return left_unfinished();
  if (!batch->schema()->Equals(*schema_, false)) {
    return TransporterError::Parquet{"a batch does not have the schema of the file: " + batch->schema()->ToString()};
  }
  if (batch->num_rows() == 0) return {};
  held_.push_back(batch);
  held_rows_ += batch->num_rows();
  held_bytes_ += bytes_of(*batch);
  while (held_rows_ >= row_group_length_) QV_TRY_VOID(start_row_group(row_group_length_));
  if (held_bytes_ >= kMaxHeldBytes) return start_row_group(held_rows_);
  return {};
}

Status Writer::start_row_group(std::int64_t rows) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> group;
  std::int64_t taken = 0;
  std::int64_t bytes = 0;
  std::size_t used = 0;
  while (taken < rows) {
    auto& batch = held_[used];
    const std::int64_t want = rows - taken;
    if (batch->num_rows() <= want) {
      group.push_back(batch);
      taken += batch->num_rows();
      ++used;
    } else {  // the rest of this batch starts the next row group
      group.push_back(batch->Slice(0, want));
      batch = batch->Slice(want);
      taken += want;
    }
    bytes += bytes_of(*group.back());
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
  held_rows_ -= taken;
  held_bytes_ = 0;
  for (const auto& batch : held_) held_bytes_ += bytes_of(*batch);

  // Room for this row group: the oldest ones go first (each has then been
  // appended) while too many are encoding or they hold too many bytes.
  while (!encodings_.empty() && (encodings_.size() >= bounds_.row_groups || encoding_bytes_ + bytes > bounds_.bytes)) {
    QV_TRY_VOID(finish_oldest());
  }
  auto encoding = std::make_unique<Encoding>();
  encoding->bytes = bytes;
  encoding->index = started_;
  const Status made = guarded([&] {
    auto table = arrow::Table::FromRecordBatches(schema_, group);
    if (!table.ok()) return table.status();
    const auto parts = column_parts(**table, split_);
    if (parts.empty()) {
      encoding->parts.emplace_back(std::move(table).ValueUnsafe(), bytes);
      return arrow::Status::OK();
    }
    for (const auto& [columns, part_bytes] : parts) {
      auto part = (*table)->SelectColumns(columns);
      if (!part.ok()) return part.status();
      encoding->parts.emplace_back(std::move(part).ValueUnsafe(), part_bytes);
    }
    return arrow::Status::OK();
  });
  if (!made.ok()) {
    unfinished_ = true;  // its rows are no longer held
    return made;
  }
  group.clear();
  ++started_;
  encoding_bytes_ += bytes;
  encoding->encoding = encoding->parts.size();
  for (auto& part : encoding->parts) {
    part.job = transporter::executor::start(
        transporter::executor::Pool::Cpu,
        [job = encoding.get(), part = &part, appending = appending_.get()] { job->run(*part, *appending); });
  }
  encodings_.push_back(std::move(encoding));
  return {};
}

Status Writer::finish_oldest() {
  const std::unique_ptr<Encoding> encoding = std::move(encodings_.front());
  encodings_.pop_front();
  for (auto& part : encoding->parts) part.job.wait();
  appending_->wait_for(*encoding);
  encoding_bytes_ -= encoding->bytes;
  if (!encoding->result.ok()) unfinished_ = true;
  return encoding->result;
}

Status Writer::close() {
  if (unfinished_) return left_unfinished();
  if (held_rows_ > 0) QV_TRY_VOID(start_row_group(held_rows_));
  while (!encodings_.empty()) QV_TRY_VOID(finish_oldest());
  return guarded([&] {
    ::parquet::WriteFileMetaData(*appending_->footer, appending_->sink.get());
    return appending_->sink->Close();
  });
}

}  // namespace qv_zederud::ruzezivadev2::format::parquet
