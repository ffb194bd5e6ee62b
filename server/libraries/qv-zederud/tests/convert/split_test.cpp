/*
 * Tests the functions that cut one source buffer into pieces for separate processing. partition
 * spreads a count of items over groups with the larger groups first, and split_lines,
 * split_row_groups and split_avro cut text or NDJSON at newlines, Parquet at row groups and Avro
 * at blocks. Line and Avro pieces are Span::Slice views into the given buffer that carry its name
 * and format, plus one schema for NDJSON. Parquet pieces are Span::RowGroups that share the whole
 * buffer. A source that yields fewer than two pieces gives an empty optional, malformed NDJSON or
 * Parquet gives an error, and split_avro gives nothing for any source it cannot cut.
 */
#include "ruzezivadev2/convert/split.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <parquet/arrow/writer.h>

#include "format/avro/avro_support.h"

namespace qv_zederud::ruzezivadev2::convert::split {
namespace {

using avro_support::block;
using avro_support::buffer;
using avro_support::header;
using avro_support::kLongSchema;
using avro_support::longs;

// Reduces each group to its length, so a case can be compared against its expected sizes alone;
// the indices are checked separately.
std::vector<std::size_t> group_sizes(const std::vector<std::vector<std::size_t>>& groups) {
  std::vector<std::size_t> out;
  for (const auto& group : groups) out.push_back(group.size());
  return out;
}

TEST(Partition, GroupsConsecutiveIndicesLargestFirst) {
  struct Case {
    std::size_t n, parts;
    std::vector<std::size_t> sizes;
  };
  // Ten items in four groups give 3,3,2,2, with the two leftover items going to the first groups.
  // More groups than items give one item each, and zero items or zero groups give no groups at
  // all.
  const Case cases[] = {
      {10, 4, {3, 3, 2, 2}}, {8, 4, {2, 2, 2, 2}}, {3, 8, {1, 1, 1}}, {5, 1, {5}}, {0, 4, {}}, {4, 0, {}},
  };
  for (const auto& c : cases) {
    const auto groups = partition(c.n, c.parts);
    EXPECT_EQ(group_sizes(groups), c.sizes) << c.n << " in " << c.parts;
    // Walking all groups in order must yield 0, 1, 2, ... with no gap or repeat, so the groups are
    // consecutive runs.
    std::size_t expected = 0;
    for (const auto& group : groups)
      for (std::size_t index : group) EXPECT_EQ(index, expected++) << c.n << " in " << c.parts;
    // When no groups are expected the walk saw no index; otherwise it saw all n.
    EXPECT_EQ(expected, c.sizes.empty() ? 0 : c.n);
  }
}

// Where each piece of `spans` starts in `whole`, which is also the byte its
// messages count from.
std::vector<std::int64_t> starts(const std::vector<Span>& spans, const arrow::Buffer& whole) {
  std::vector<std::int64_t> out;
  for (const auto& span : spans) {
    const auto& slice = std::get<Span::Slice>(span.piece);
    // The difference of the two data pointers is an offset only when the slice views the memory of
    // whole rather than a copy, which this check relies on.
    out.push_back(slice.bytes->data() - whole.data());
    EXPECT_EQ(slice.start.byte, static_cast<std::uint64_t>(out.back()));
  }
  return out;
}

// The number in the source of each piece's first line.
std::vector<std::uint64_t> first_lines(const std::vector<Span>& spans) {
  std::vector<std::uint64_t> out;
  for (const auto& span : spans) out.push_back(std::get<Span::Slice>(span.piece).start.line());
  return out;
}

TEST(SplitLines, CutsJustAfterTheNewlineAtOrAfterEachTarget) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "line " + std::to_string(i) + "...\n";  // newlines at 9, 19, ..., 99
  ASSERT_EQ(text.size(), 100u);
  const auto bytes = buffer(text);
  auto spans = split_lines(Format::Text, "log.txt", bytes, 4, false, 0);
  ASSERT_TRUE(spans.ok()) << spans.error().message();
  ASSERT_TRUE(spans->has_value());
  EXPECT_EQ(starts(**spans, *bytes), (std::vector<std::int64_t>{0, 30, 60, 80}));
  EXPECT_EQ(first_lines(**spans), (std::vector<std::uint64_t>{1, 4, 7, 9}));
  // Given the starts above, a total of 100 shows the pieces cover the source with no gap or
  // overlap.
  std::int64_t total = 0;
  for (const auto& span : **spans) {
    const auto& slice = std::get<Span::Slice>(span.piece);
    EXPECT_EQ(slice.name, "log.txt");
    EXPECT_EQ(slice.format, Format::Text);
    // Text pieces carry no schema; only the NDJSON calls below expect one.
    EXPECT_EQ(slice.schema, nullptr);
    total += slice.bytes->size();
  }
  EXPECT_EQ(total, 100);
}

TEST(SplitLines, CutsNeverGoBackAndNoneFallsAtTheEnd) {
  // One long line, then short ones: each target before the previous cut
  // searches from that cut; the searches that reach the end add no piece.
  const auto bytes = buffer(std::string(90, 'x') + "\na\nb\nc\nd\n");
  auto spans = split_lines(Format::Text, "t", bytes, 8, false, 0);
  ASSERT_TRUE(spans.ok());
  ASSERT_TRUE(spans->has_value());
  // The first line ends at byte 90, past every target, so the first cut is 91. Later cuts follow
  // the newlines at 92, 94 and 96, and the newline at 98 would cut at the 99-byte end, so it adds
  // no piece.
  EXPECT_EQ(starts(**spans, *bytes), (std::vector<std::int64_t>{0, 91, 93, 95, 97}));
  EXPECT_EQ(first_lines(**spans), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

TEST(SplitLines, GivesNothingWithoutTwoPieces) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"only newline is the last byte", R"({"a":1,"b":"a long value to make the cut land early"})"
                                        "\n"},
      {"no newline", R"({"a":1})"},
  };
  // Each case is a success with no value: no cut at all, or a single cut at the very end, leaves
  // fewer than two pieces.
  for (const auto& [what, text] : cases) {
    auto spans = split_lines(Format::Ndjson, "n", buffer(text), 4, true, 100);
    ASSERT_TRUE(spans.ok()) << what << ": " << spans.error().message();
    EXPECT_FALSE(spans->has_value()) << what;
  }
  // One part asks for no cut, so even a source of several lines is not split.
  auto one_part = split_lines(Format::Text, "t", buffer("a\nb\nc\n"), 1, false, 0);
  ASSERT_TRUE(one_part.ok());
  EXPECT_FALSE(one_part->has_value());
}

TEST(SplitLines, NdjsonPiecesShareOneSchemaInferredOverTheWholeSource) {
  // The first half alone would give an int64 `x` and no `y`.
  std::string text;
  for (int i = 0; i < 50; ++i) text += R"({"x":)" + std::to_string(i) + "}\n";
  // The second half turns x into a double and adds y, so a schema from the first half alone would
  // not fit these lines.
  for (int i = 0; i < 50; ++i)
    text += R"({"x":0.5,"y":"s"})"
            "\n";
  auto spans = split_lines(Format::Ndjson, "n", buffer(text), 4, true, 1000);
  ASSERT_TRUE(spans.ok()) << spans.error().message();
  ASSERT_TRUE(spans->has_value());
  ASSERT_EQ((*spans)->size(), 4u);
  const auto& first = std::get<Span::Slice>((**spans)[0].piece).schema;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ToString(), "x: double\ny: string");
  // Pointer equality shows that every piece holds the same schema object, not an equal copy.
  for (const auto& span : **spans) EXPECT_EQ(std::get<Span::Slice>(span.piece).schema, first);

  // A line that is a JSON array rather than an object makes the whole split fail, and the failure
  // comes back as an Arrow error.
  auto bad = split_lines(Format::Ndjson, "n", buffer("{\"x\":1}\n[1]\n{\"x\":2}\n"), 2, true, 1000);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().as<TransporterError::Arrow>()) << bad.error().debug();
}

std::shared_ptr<arrow::Buffer> parquet_with_row_groups(int groups) {
  arrow::Int64Builder values;
  for (int i = 0; i < groups * 10; ++i) EXPECT_TRUE(values.Append(i).ok());
  auto table = arrow::Table::Make(arrow::schema({arrow::field("v", arrow::int64())}), {values.Finish().ValueOrDie()});
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  // The last argument is the row-group size in rows, so every ten rows become one row group.
  EXPECT_TRUE(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink, 10).ok());
  return sink->Finish().ValueOrDie();
}

TEST(SplitRowGroups, GroupsRowGroupsIntoAtMostPartsSpans) {
  const auto bytes = parquet_with_row_groups(10);
  auto spans = split_row_groups(bytes, 4);
  ASSERT_TRUE(spans.ok()) << spans.error().message();
  ASSERT_TRUE(spans->has_value());
  std::vector<std::vector<int>> groups;
  for (const auto& span : **spans) {
    const auto& row_groups = std::get<Span::RowGroups>(span.piece);
    EXPECT_EQ(row_groups.bytes, bytes);  // shared, not copied
    groups.push_back(row_groups.row_groups);
  }
  // Ten row groups in four pieces split 3,3,2,2, the same shape partition gives for 10 in 4.
  EXPECT_EQ(groups, (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5}, {6, 7}, {8, 9}}));

  // One row group cannot make two pieces, so this gives no value rather than an error. Bytes that
  // hold only the magic are a Parquet error.
  auto single = split_row_groups(parquet_with_row_groups(1), 4);
  ASSERT_TRUE(single.ok());
  EXPECT_FALSE(single->has_value());
  auto broken = split_row_groups(buffer("PAR1"), 4);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().as<TransporterError::Parquet>());
}

TEST(SplitAvro, EachPieceIsTheHeaderFollowedByItsBlocks) {
  const std::string head = header(kLongSchema);
  const std::string blocks[] = {block(2, longs({1, 2})), block(1, longs({3})), block(3, longs({4, 5, 6}))};
  const auto bytes = buffer(head + blocks[0] + blocks[1] + blocks[2]);
  auto spans = split_avro("data.avro", bytes, 2);
  ASSERT_TRUE(spans.has_value());
  ASSERT_EQ(spans->size(), 2u);
  // Two parts group the three blocks as two then one, and each piece repeats the whole header
  // before its blocks.
  const std::string want[] = {head + blocks[0] + blocks[1], head + blocks[2]};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& slice = std::get<Span::Slice>((*spans)[i].piece);
    EXPECT_EQ(slice.bytes->ToString(), want[i]) << i;
    EXPECT_EQ(slice.format, Format::Avro);
    EXPECT_EQ(slice.name, "data.avro");
  }
  EXPECT_EQ(split_avro("d", bytes, 8)->size(), 3u);  // never more pieces than blocks
}

TEST(SplitAvro, SourcesThatDoNotCutGiveNothing) {
  const std::string head = header(kLongSchema);
  const std::string two = head + block(1, longs({1})) + block(1, longs({2}));
  // Each source holds at most one block, or breaks before a second full block can be read. The
  // last case follows one good block with a block count of 1 and a byte size of -4.
  const std::pair<const char*, std::string> cases[] = {
      {"one block", head + block(2, longs({1, 2}))},
      {"header only", head},
      {"truncated header", head.substr(0, head.size() - 10)},
      {"not avro", "PAR1 and more bytes"},
      {"last block cut short", two.substr(0, two.size() - 3)},
      {"negative block size", head + block(1, longs({1})) + avro_support::varint(1) + avro_support::varint(-4)},
  };
  // split_avro returns a bare optional, so every one of these, malformed input included, shows
  // only as no value.
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(split_avro("d", buffer(bytes), 4).has_value()) << what;
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::convert::split
