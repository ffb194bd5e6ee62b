// The pieces the Parquet writer splices row groups with, fed files and footers
// that are cut short, corrupted or built to mislead: each is refused with a
// Parquet error, never read past its end, and a sound file moves as a whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <parquet/arrow/writer.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "ruzezivadev2/format/parquet/splice.h"
#include "ruzezivadev2/format/parquet/thrift.h"

namespace qv_zederud::ruzezivadev2::format::parquet {
namespace {

// A small file of two columns in one row group, with its page index.
std::shared_ptr<arrow::Buffer> small_file() {
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(ids.Append(i).ok());
    EXPECT_TRUE(names.Append("name " + std::to_string(i)).ok());
  }
  auto table =
      arrow::Table::Make(arrow::schema({arrow::field("id", arrow::int64()), arrow::field("name", arrow::utf8())}),
                         {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie()});
  auto out = arrow::io::BufferOutputStream::Create().ValueOrDie();
  // The page index is turned on so the footer holds column and offset index locations that the
  // splice must move.
  auto properties = ::parquet::WriterProperties::Builder().enable_write_page_index()->build();
  // A chunk size of 100 puts all 100 rows into one row group.
  EXPECT_TRUE(::parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), out, 100, properties).ok());
  return out->Finish().ValueOrDie();
}

std::shared_ptr<arrow::Buffer> buffer_of(const std::string& bytes) { return arrow::Buffer::FromString(bytes); }

std::string footer_bytes(const arrow::Buffer& file) {
  // parts_of splits the file into its pages and footer. The footer is copied out here so tests can
  // cut or change it.
  auto parts = parts_of(file);
  EXPECT_TRUE(parts.ok());
  return std::string(parts->footer);
}

// The stated length is written independently of the footer's real size, so tests can frame a
// footer with a length that does not hold.
std::string framed(const std::string& pages, const std::string& footer, std::uint32_t stated_length) {
  std::string length(4, '\0');
  // Byte i takes bits 8i to 8i + 7, little-endian, so a length of 4 is written as 04 00 00 00.
  for (int i = 0; i < 4; ++i) length[static_cast<std::size_t>(i)] = static_cast<char>(stated_length >> (8 * i));
  return "PAR1" + pages + footer + length + "PAR1";
}

TEST(ParquetSplice, FramingThatDoesNotHoldIsRefused) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"magic only", "PAR1"},
      {"no trailing magic", std::string("PAR1abcd\x04\0\0\0PAR2", 16)},
      {"no leading magic", std::string("XAR1abcd\x04\0\0\0PAR1", 16)},
      {"footer longer than the file", framed("", "ab", 3)},
      {"footer length past 2^31", framed("pages", "ab", 0xffffffffu)},
  };
  for (const auto& c : cases) {
    // Each case breaks one rule of the framing and must be refused.
    EXPECT_FALSE(parts_of(*buffer_of(c.bytes)).ok()) << c.name;
  }
  // A stated length of 4 matches "foot", so the framing holds and the bytes between the leading
  // magic and the footer are the pages.
  const auto file = buffer_of(framed("pages", "foot", 4));
  auto whole = parts_of(*file);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->pages, "pages");
  EXPECT_EQ(whole->footer, "foot");
}

TEST(ParquetSplice, HostileMetadataIsRefused) {
  // An empty IndexPlaces gives no page index locations to match.
  const IndexPlaces none;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"struct without its stop", "\x15\x02"},
      {"nested past the depth bound", std::string(200, '\x1c')},
      {"binary longer than the input", "\x18\xff\xff\xff\xff\x0f"},
      {"varint that never ends", "\x15" + std::string(20, '\x80')},
      {"unknown type", "\x1e\x00"},
      {"list of more elements than bytes", "\x19\xf5\xff\xff\xff\xff\x0f"},
      {"map of more entries than bytes", "\x1b\xff\xff\xff\xff\x0f\x55"},
      {"bytes after the struct", std::string("\x15\x02\x00\x00", 4)},
  };
  for (const auto& c : cases) {
    // Each malformed input must be refused under both roots, each with a shift of 100.
    EXPECT_FALSE(moved_metadata(c.bytes, MetadataRoot::File, 100, none).ok()) << c.name;
    EXPECT_FALSE(moved_metadata(c.bytes, MetadataRoot::OffsetIndex, 100, none).ok()) << c.name;
  }
}

// Field ids past 16 bits and offsets that the shift would move past the
// largest 64-bit offset are refused, not wrapped around.
TEST(ParquetSplice, MetadataThatWouldOverflowIsRefused) {
  const IndexPlaces none;
  const std::string largest_offset("\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10);  // zigzag varint
  const struct {
    const char* name;
    MetadataRoot root;
    std::string bytes;
  } cases[] = {
      {"row group offset past the largest", MetadataRoot::File,
       "\x49\x1c\x56" + largest_offset + std::string("\x00\x00", 2)},
      {"page location offset past the largest", MetadataRoot::OffsetIndex,
       "\x19\x1c\x16" + largest_offset + std::string("\x00\x00", 2)},
      {"field id past 16 bits", MetadataRoot::File, std::string("\x05\x80\x80\x04\x02\x00", 6)},
      {"field id past 16 bits by its delta", MetadataRoot::File, std::string("\x05\xfe\xff\x03\x02\x15\x02\x00", 8)},
  };
  // Each case would need a field id or offset that does not fit, so each must fail rather than
  // wrap.
  for (const auto& c : cases) EXPECT_FALSE(moved_metadata(c.bytes, c.root, 100, none).ok()) << c.name;
  // Within the bounds, the same shapes move.
  const std::string offset_one("\x02", 1);
  // The same bytes with a small offset in place of the largest move, so the refusal above comes
  // from the bounds and not from the shape.
  EXPECT_TRUE(
      moved_metadata("\x49\x1c\x56" + offset_one + std::string("\x00\x00", 2), MetadataRoot::File, 100, none).ok());
  EXPECT_TRUE(moved_metadata(std::string("\x05\xfc\xff\x03\x02\x15\x02\x00", 8), MetadataRoot::File, 100, none).ok());
}

TEST(ParquetSplice, EveryCutAndEveryFlippedByteOfARealFooterFailsCleanlyOrParses) {
  const auto file = small_file();
  const std::string footer = footer_bytes(*file);
  // encoded_of parses the whole file into its pages, footer and page index entries.
  auto encoded = encoded_of(*file);
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();
  IndexPlaces places;
  // The places are keyed by each index's offset, so the footer's index locations can be matched
  // while it is moved.
  for (const auto& index : encoded->indexes)
    places[index.location.offset] = {index.location.offset, index.location.length};
  // Cut short: never a whole struct, so always refused.
  for (std::size_t n = 0; n < footer.size(); ++n) {
    // Every prefix, from empty up to one byte short, cuts off the top struct's end, so each must
    // be refused.
    EXPECT_FALSE(moved_metadata(footer.substr(0, n), MetadataRoot::File, 0, places).ok()) << n;
  }
  // One byte changed: refused, or moved into metadata that parses again.
  for (std::size_t i = 0; i < footer.size(); ++i) {
    for (const int flip : {0x01, 0x80, 0xff}) {
      std::string bad = footer;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      // A shift of 7 followed by −7 must parse again. Whatever is accepted once must itself be
      // metadata that the same parser accepts.
      auto moved = moved_metadata(bad, MetadataRoot::File, 7, places);
      if (moved.ok()) {
        EXPECT_TRUE(moved_metadata(moved->bytes, MetadataRoot::File, -7, places).ok()) << i;
      }
    }
  }
}

TEST(ParquetSplice, AMovedFooterPointsAtThePagesWhereTheyLand) {
  const auto file = small_file();
  auto encoded = encoded_of(*file);
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();
  ASSERT_FALSE(encoded->indexes.empty());  // the page index is moved too

  // The pages are placed at 1,000 and the page index at 5,000 in the new file.
  const std::int64_t pages_at = 1000, index_at = 5000;
  auto appended = appended_at(*encoded, pages_at, index_at, 3);
  ASSERT_TRUE(appended.ok()) << appended.error().message();
  EXPECT_EQ(appended->pages, encoded->pages());
  auto moved = footer_of(appended->footer.bytes);
  ASSERT_TRUE(moved.ok()) << moved.error().message();

  const auto before = encoded->footer->RowGroup(0);
  const auto after = (*moved)->RowGroup(0);
  // The source pages start right after the 4-byte magic, so each moved offset is the old one plus
  // 996.
  const std::int64_t shift = pages_at - 4;
  ASSERT_EQ(after->num_columns(), 2);
  std::int64_t index_bytes = 0;
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(after->ColumnChunk(c)->data_page_offset(), before->ColumnChunk(c)->data_page_offset() + shift);
    for (const auto& location :
         {after->ColumnChunk(c)->GetColumnIndexLocation(), after->ColumnChunk(c)->GetOffsetIndexLocation()}) {
      ASSERT_TRUE(location.has_value());
      // Each index location must lie inside the appended page index, which runs from index_at to
      // index_at plus its size.
      EXPECT_GE(location->offset, index_at);
      EXPECT_LE(location->offset + location->length, index_at + static_cast<std::int64_t>(appended->page_index.size()));
      index_bytes += location->length;
    }
  }
  // The lengths of all index locations add up to the whole appended page index.
  EXPECT_EQ(index_bytes, static_cast<std::int64_t>(appended->page_index.size()));
}

TEST(ParquetSplice, APageIndexOutOfPlaceIsRefused) {
  const auto file = small_file();
  // The whole file is copied as a string so its pages and index can be cut out and framed again.
  const std::string bytes(reinterpret_cast<const char*>(file->data()), static_cast<std::size_t>(file->size()));
  const std::string footer = footer_bytes(*file);
  auto encoded = encoded_of(*file);
  ASSERT_TRUE(encoded.ok());
  // The pages run from just past the leading magic up to where the page index starts.
  const auto pages = bytes.substr(4, encoded->index_start - 4);
  // The same footer with bytes slipped in between the page index and it.
  const std::string index =
      bytes.substr(static_cast<std::size_t>(encoded->index_start),
                   bytes.size() - 8 - footer.size() - static_cast<std::size_t>(encoded->index_start));
  for (const std::string& gap : {std::string("x"), std::string(64, '\0')}) {
    // The footer is unchanged but now sits after the gap, so its page index locations no longer
    // match where the index lies, and encoded_of must refuse it.
    auto shifted = buffer_of(framed(pages + index + gap, footer, static_cast<std::uint32_t>(footer.size())));
    EXPECT_FALSE(encoded_of(*shifted).ok()) << gap.size();
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::parquet
