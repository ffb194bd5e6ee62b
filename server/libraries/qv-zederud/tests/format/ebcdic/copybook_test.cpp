/*
 * Checks the copybook reader `layout_of` against COBOL data descriptions, asserting each produced
 * column's name, kind, byte offset, length, digit count, scale and two flags, plus the record
 * length `lrecl`. A table of layout cases covers usages, tables, redefinitions, sign clauses, SYNC
 * alignment, edited pictures and source-text rules. A table of refusals demands a `Copybook` error
 * with an exact message under the `copybook: ` prefix. Further tests probe the column and
 * record-size bounds, the per-text cache and concurrent calls, and the `clause_of` keyword table.
 * Text is usually built with `fixed`; plain unindented text is refused in the first refusal case.
 */
#include "ruzezivadev2/format/ebcdic/copybook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "format/ebcdic/copybook_text.h"

namespace qv_zederud::ruzezivadev2::format::ebcdic::copybook {
namespace {

using namespace std::literals;

// One expected column. digits, scale, flag1 and flag2 default to zero, so a case lists only the
// leading fields it needs. In these cases a signed binary has flag1 1, and a zoned item's flag2 is
// 1 only when its picture has S. A zoned item's flag1 is 0 for an embedded trailing sign, 1 for
// separate leading, 2 for separate trailing and 3 for embedded leading.
struct Expect {
  std::string name;
  ColKind kind;
  std::size_t offset;
  std::size_t length;
  std::uint32_t digits = 0;
  std::uint32_t scale = 0;
  std::uint8_t flag1 = 0;
  std::uint8_t flag2 = 0;
};

// `what` labels the case in failure output, `lrecl` is the expected record length, and `cols`
// lists the expected columns in the order the reader emits them.
struct LayoutCase {
  const char* what;
  std::string text;
  std::size_t lrecl;
  std::vector<Expect> cols;
};

// Worked sizes from the cases: S9(5) COMP-3 packs 5 digits plus a sign into 3 bytes and S9(4) COMP
// takes 2, so 3+3+2 gives lrecl 8. Tables name each occurrence with an index suffix, outer index
// first (V_2_1). A shorter REDEFINES reuses offset 0 without shortening the record, while a longer
// one moves C to 6. SYNC puts a 4-byte binary after 3 bytes at offset 4 (lrecl 8 instead of 7).
TEST(CopybookLayout, OffsetsLengthsAndKinds) {
  using K = ColKind;
  // In the edited cases, Z,ZZ9.99CR has six digit positions (ZZZ999) and scale 2 in 10 bytes. A
  // floating string such as $(4) holds one digit fewer than its length, so $(4)9.99 gives 3+1+2 =
  // 6 digits in 8 bytes. Duplicate names get _2, _3 and so on, passing over any suffix the
  // copybook already uses.
  const std::vector<LayoutCase> cases = {
      {"mixed usages",
       fixed({"01 REC.", "   05 A PIC X(3).", "   05 B PIC S9(5) COMP-3.", "   05 C PIC S9(4) COMP."}),
       8,
       {{"A", K::Alphanumeric, 0, 3, 3}, {"B", K::Packed, 3, 3, 5}, {"C", K::Binary, 6, 2, 4, 0, 1}}},
      {"occurs",
       fixed({"01 REC.", "   05 T OCCURS 3 TIMES PIC X(2)."}),
       6,
       {{"T_1", K::Alphanumeric, 0, 2, 2}, {"T_2", K::Alphanumeric, 2, 2, 2}, {"T_3", K::Alphanumeric, 4, 2, 2}}},
      {"nested occurs",
       fixed({"01 REC.", "   05 G OCCURS 2.", "      10 V PIC X OCCURS 3."}),
       6,
       {{"V_1_1", K::Alphanumeric, 0, 1, 1},
        {"V_1_2", K::Alphanumeric, 1, 1, 1},
        {"V_1_3", K::Alphanumeric, 2, 1, 1},
        {"V_2_1", K::Alphanumeric, 3, 1, 1},
        {"V_2_2", K::Alphanumeric, 4, 1, 1},
        {"V_2_3", K::Alphanumeric, 5, 1, 1}}},
      {"shorter redefinition keeps the record length",
       fixed({"01 REC.", "   05 A PIC X(4).", "   05 B REDEFINES A PIC 9(2).", "   05 C PIC X."}),
       5,
       {{"A", K::Alphanumeric, 0, 4, 4}, {"B", K::Zoned, 0, 2, 2}, {"C", K::Alphanumeric, 4, 1, 1}}},
      {"longer redefinition grows the record",
       fixed({"01 REC.", "   05 A PIC X(2).", "   05 B REDEFINES A.", "      10 B1 PIC X(6).", "   05 C PIC X."}),
       7,
       {{"A", K::Alphanumeric, 0, 2, 2}, {"B1", K::Alphanumeric, 0, 6, 6}, {"C", K::Alphanumeric, 6, 1, 1}}},
      {"separate trailing sign",
       fixed({"01 REC.", "   05 N PIC 9(5)V99 SIGN TRAILING SEPARATE."}),
       8,
       {{"N", K::Zoned, 0, 8, 7, 2, 2, 0}}},
      {"separate leading sign, signed picture; embedded signs in the last or the first byte's zone",
       fixed({"01 REC.", "   05 L PIC S9(3) SIGN IS LEADING SEPARATE CHARACTER.", "   05 E PIC S9(3) SIGN TRAILING.",
              "   05 Z PIC S9(3) SIGN IS LEADING.", "   05 U PIC 9(2) SIGN LEADING."}),
       12,
       {{"L", K::Zoned, 0, 4, 3, 0, 1, 1},
        {"E", K::Zoned, 4, 3, 3, 0, 0, 1},
        {"Z", K::Zoned, 7, 3, 3, 0, 3, 1},
        {"U", K::Zoned, 10, 2, 2, 0, 3, 0}}},
      {"sync after a value literal",
       fixed({"01 REC.", "   05 X PIC X(3).", "   05 W PIC S9(9) COMP VALUE IS 5 SYNC."}),
       8,
       {{"X", K::Alphanumeric, 0, 3, 3}, {"W", K::Binary, 4, 4, 9, 0, 1}}},
      {"no sync, no alignment",
       fixed({"01 REC.", "   05 X PIC X(3).", "   05 W PIC S9(9) COMP."}),
       7,
       {{"X", K::Alphanumeric, 0, 3, 3}, {"W", K::Binary, 3, 4, 9, 0, 1}}},
      {"sync aligns 8-byte items to 8, each occurrence, and not display items",
       fixed({"01 REC.", "   05 X PIC X.", "   05 D COMP-2 SYNC OCCURS 2.", "   05 Y PIC 9 SYNC."}),
       25,
       {{"X", K::Alphanumeric, 0, 1, 1},
        {"D_1", K::Float, 8, 8, 0, 0, 1, 1},
        {"D_2", K::Float, 16, 8, 0, 0, 1, 1},
        {"Y", K::Zoned, 24, 1, 1}}},
      {"floats, binary sizes, even packed, edited",
       fixed({"01 REC.", "   05 F1 USAGE IS COMP-1.", "   05 B2 PIC 9(4) BINARY.", "   05 B4 PIC 9(5) COMP-5.",
              "   05 B8 PIC S9(18) COMPUTATIONAL.", "   05 P4 PIC S9(4) PACKED-DECIMAL.", "   05 ED PIC Z,ZZ9.99CR.",
              "   05 EV PIC -9(3)V9."}),
       4 + 2 + 4 + 8 + 3 + 10 + 5,
       {{"F1", K::Float, 0, 4, 0, 0, 0, 1},
        {"B2", K::Binary, 4, 2, 4},
        {"B4", K::Binary, 6, 4, 5},
        {"B8", K::Binary, 10, 8, 18, 0, 1},
        {"P4", K::Packed, 18, 3, 4},
        {"ED", K::Edited, 21, 10, 6, 2},
        {"EV", K::Edited, 31, 5, 4, 1}}},
      {"B, 0 and / in an alphanumeric picture take a byte each; FILLER is skipped",
       fixed({"01 REC.", "   05 FILLER PIC X(2).", "   05 A PIC XBX0A/X.", "   05 B PIC XXXBXXXX.",
              "   05 C PIC X(2)B(2)9/.", "   05 FILLER PIC 9 OCCURS 3."}),
       2 + 7 + 8 + 6 + 3,
       {{"A", K::Alphanumeric, 2, 7, 7}, {"B", K::Alphanumeric, 9, 8, 8}, {"C", K::Alphanumeric, 17, 6, 6}}},
      {"a floating insertion string holds one digit position fewer than its length",
       fixed({"01 REC.", "   05 P PIC $(4)9.99.", "   05 S PIC +++9.", "   05 M PIC ---.--.", "   05 C PIC $$,$$$.99.",
              "   05 F PIC +$$$9.", "   05 D PIC $$$.", "   05 Z PIC $ZZ9.99-."}),
       8 + 4 + 6 + 9 + 5 + 3 + 8,
       {{"P", K::Edited, 0, 8, 6, 2},
        {"S", K::Edited, 8, 4, 3},
        {"M", K::Edited, 12, 6, 4, 2},
        {"C", K::Edited, 18, 9, 6, 2},
        {"F", K::Edited, 27, 5, 3},
        {"D", K::Edited, 32, 3, 2},
        {"Z", K::Edited, 35, 8, 5, 2}}},
      {"duplicate names",
       fixed({"01 REC.", "   05 G1.", "      10 AMOUNT PIC 9.", "   05 G2.", "      10 AMOUNT PIC 9.",
              "   05 AMOUNT-X PIC 9."}),
       3,
       {{"AMOUNT", K::Zoned, 0, 1, 1}, {"AMOUNT_2", K::Zoned, 1, 1, 1}, {"AMOUNT-X", K::Zoned, 2, 1, 1}}},
      {"a duplicate skips a name the copybook already uses",
       fixed({"01 REC.", "   05 AMOUNT PIC 9.", "   05 AMOUNT_2 PIC 9.", "   05 AMOUNT PIC 9.", "   05 AMOUNT PIC 9."}),
       4,
       {{"AMOUNT", K::Zoned, 0, 1, 1},
        {"AMOUNT_2", K::Zoned, 1, 1, 1},
        {"AMOUNT_3", K::Zoned, 2, 1, 1},
        {"AMOUNT_4", K::Zoned, 3, 1, 1}}},
      {"alternative top-level records redefine the first",
       fixed({"01 REC-A.", "   05 A PIC X(4).", "01 REC-B REDEFINES REC-A.", "   05 B PIC 9(6)."}),
       6,
       {{"A", K::Alphanumeric, 0, 4, 4}, {"B", K::Zoned, 0, 6, 6}}},
      {"a 77 item is a record of its own", fixed({"77 U PIC S99."}), 2, {{"U", K::Zoned, 0, 2, 2, 0, 0, 1}}},
      {"levels 66 and 88, COPY and EJECT lines, comments",
       fixed({"* a comment line", "01 REC.", "   05 S PIC X.", "      88 IS-Y VALUE 'Y' 'y'.",
              "      88 IS-N VALUES ARE 'N' THRU 'Z'.", "   66 ALIAS RENAMES S.", "   COPY OTHER.", "EJECT.",
              "/  page break", "   05 T PIC X."}) +
           "      *indented comment\n" + fixed({"   05 U PIC 99."}),
       4,
       {{"S", K::Alphanumeric, 0, 1, 1}, {"T", K::Alphanumeric, 1, 1, 1}, {"U", K::Zoned, 2, 2, 2}}},
      {"lower case, periods inside quotes and numbers, clause noise",
       "000100 01 rec.\r\n000200    05 a pic x(2) value 'A. B'.\r\n"
       "000300    05 b picture is 9(3).99 blank when zero.\n"
       "000400    05 c pic x(3) just right global.\n",
       11,
       {{"A", K::Alphanumeric, 0, 2, 2}, {"B", K::Edited, 2, 6, 5, 2}, {"C", K::Alphanumeric, 8, 3, 3}}},
      {"Latin-1 names are upper-cased too",
       fixed({"01 REC.", "   05 größe-ÿ pic x.", "   05 €-µ pic x."}),
       2,
       {{"GRÖSSE-Ÿ", K::Alphanumeric, 0, 1, 1}, {"€-Μ", K::Alphanumeric, 1, 1, 1}}},
      {"continuation lines: a literal goes on after the quote, a word after the hyphen",
       fixed({"01 REC.", "   05 A PIC X(30) VALUE 'ALPHA BETA GAMMA DELTA EPSILON ZETA ETAS", "-    'IOTA KAPPA'.",
              "   05 B PIC X(2) VALUE \"DOUBLE QUOTED WITH A ' INSIDE AND FAR TO", "-        \"END\".",
              "   05 CUSTOMER-ACC", "-    OUNT PIC 9(2).", "   05 D PIC X VALUE 'IT''S'."}),
       35,
       {{"A", K::Alphanumeric, 0, 30, 30},
        {"B", K::Alphanumeric, 30, 2, 2},
        {"CUSTOMER-ACCOUNT", K::Zoned, 32, 2, 2},
        {"D", K::Alphanumeric, 34, 1, 1}}},
      {"listing directives with or without a period, inline comments",
       fixed({"01 REC.", "   05 A PIC X.", "EJECT", "   05 B PIC X.", "       SKIP1",
              "   05 C PIC X. *> it's the third", "   skip2.", "   05 D PIC X  *> an unfinished entry, 'quoted",
              "                VALUE '*>'.", "    SKIP3  ", "   05 E PIC X.", "   eject."}),
       5,
       {{"A", K::Alphanumeric, 0, 1, 1},
        {"B", K::Alphanumeric, 1, 1, 1},
        {"C", K::Alphanumeric, 2, 1, 1},
        {"D", K::Alphanumeric, 3, 1, 1},
        {"E", K::Alphanumeric, 4, 1, 1}}},
      {"a byte-order mark before the first line",
       "\xEF\xBB\xBF" + fixed({"* the first line is a comment", "01 REC.", "   05 A PIC X(2)."}),
       2,
       {{"A", K::Alphanumeric, 0, 2, 2}}},
      {"key clauses",
       fixed({"01 REC.", "   05 T OCCURS 2 ASCENDING KEY IS K INDEXED BY IX.", "      10 K PIC 9."}),
       2,
       {{"K_1", K::Zoned, 0, 1, 1}, {"K_2", K::Zoned, 1, 1, 1}}},
      {"only columns 7 to 72 count, in characters",
       "ÄÄÄÄÄÄ 01 REC.\nÄÄÄÄÄÄ    05 A PIC X(2)." + std::string(48, ' ') + "SEQUENCE 05 B PIC X.\n",
       2,
       {{"A", K::Alphanumeric, 0, 2, 2}}},
  };
  // Each case is laid out independently, and SCOPED_TRACE tags any failure with the case label,
  // then with the column name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto layout = layout_of(c.text);
    // ASSERT rather than EXPECT: on a parse error, dereferencing the result below would be
    // invalid, so the case stops here and prints the reader's message.
    ASSERT_TRUE(layout.ok()) << layout.error().message();
    EXPECT_EQ((*layout)->lrecl, c.lrecl);
    // The counts must match before the loop indexes both vectors with the same i; otherwise a
    // short result would be read out of range.
    ASSERT_EQ((*layout)->cols.size(), c.cols.size());
    for (std::size_t i = 0; i < c.cols.size(); ++i) {
      const Col& got = (*layout)->cols[i];
      const Expect& want = c.cols[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.offset, want.offset);
      EXPECT_EQ(got.length, want.length);
      EXPECT_EQ(got.digits, want.digits);
      EXPECT_EQ(got.scale, want.scale);
      EXPECT_EQ(got.flag1, want.flag1);
      EXPECT_EQ(got.flag2, want.flag2);
    }
  }
}

// Each refusal must come back as an error, never as a partial layout.
TEST(CopybookLayout, Refusals) {
  // Wraps the given items under an `01 REC.` header, passing each through `fixed`, so a case
  // states only the entries under test.
  auto rec = [](std::initializer_list<std::string_view> items) {
    std::string text = fixed({"01 REC."});
    for (auto item : items) text += fixed({item});
    return text;
  };
  // Messages are listed without the `copybook: ` prefix, which the loop adds. The two no-entries
  // cases show that unindented text and empty text get the same explanation. The limit cases work
  // out as follows: 257 x 256 = 65792 columns exceeds 65536, and 9000000 + 9000000 = 18000000
  // bytes exceeds 16777216. Repeat counts of 4294967295 or 4000000000 must be refused by the size
  // check, not wrap around.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"01 REC.\n   05 A PIC X.\n",
       "no data description entries found in copybook — the parser expects fixed-format COBOL with code starting at "
       "column 8"},
      {"",
       "no data description entries found in copybook — the parser expects fixed-format COBOL with code starting "
       "at column 8"},
      {fixed({"01 A PIC X.", "01 B PIC X."}),
       "copybook declares more than one record layout (A and B); supply a copybook with a single top-level record"},
      {fixed({"01 A PIC X OCCURS 2."}), "A: a record layout cannot OCCURS"},
      {rec({"05 A PIC 9(0)."}), "PIC 9(0) has a zero repeat count"},
      {rec({"05 A PIC PPP9."}), "PIC PPP9: scaling positions (P) are not supported"},
      {rec({"05 A PIC X(3."}), "unclosed ( in PIC X(3"},
      {rec({"05 A PIC X(A)."}), "bad repeat count in PIC X(A)"},
      {rec({"05 A PIC X(99999999999)."}), "bad repeat count in PIC X(99999999999)"},
      {rec({"05 A PIC (3)X."}), "PIC (3)X starts with ("},
      {rec({"05 A PIC G(4)."}), "PIC G(4): DBCS pictures are not supported"},
      {rec({"05 A PIC 9E9."}), "PIC 9E9: unsupported picture character `E`"},
      {rec({"05 A PIC X(2)É."}), "PIC X(2)É: unsupported picture character `É`"},
      {rec({"05 A PIC $B+."}), "PIC $B+ has no digit positions"},
      {rec({"05 A PIC SV."}), "could not size PIC SV"},
      {rec({"05 A PIC 9 OCCURS 1 TO 5 DEPENDING ON N."}),
       "A: OCCURS DEPENDING ON makes records variable-length; not supported"},
      {rec({"05 A PIC 9 OCCURS 5 TIMES DEPENDING ON N."}),
       "A: OCCURS DEPENDING ON makes records variable-length; not supported"},
      {rec({"05 A PIC 9 OCCURS 0."}), "A: OCCURS 0 is not a table"},
      {rec({"05 A PIC 9 OCCURS MANY."}), "A: OCCURS needs a count"},
      {rec({"05 A PIC 9 OCCURS"}), "A: OCCURS needs a count"},
      {rec({"05 X PIC X(4) COMP-3."}), "X: PIC X/edited cannot have usage Packed"},
      {rec({"05 X PIC Z9 COMP-5."}), "X: PIC X/edited cannot have usage Binary"},
      {rec({"05 A PIC X.", "05 B PIC X REDEFINES"}), "B: REDEFINES needs a target"},
      {rec({"05 A PIC"}), "A: PIC with no picture string"},
      {rec({"05 A PIC 9 SIGN IS."}), "A: bad SIGN clause"},
      {rec({"05 A PIC 9 SIGN MIDDLE SEPARATE."}), "A: bad SIGN clause"},
      {rec({"05 A PIC S9 SIGN MIDDLE."}), "A: bad SIGN clause"},
      {rec({"05 A PIC 9 INDEX."}), "A: unrecognized clause `INDEX` — refusing to guess the layout"},
      {rec({"05 PIC X(3)."}), "PIC: unrecognized clause `X(3)` — refusing to guess the layout"},
      {rec({"05 A PIC X.", "05 B REDEFINES A PIC X OCCURS 2."}), "B: REDEFINES combined with OCCURS is not supported"},
      {rec({"05 G.", "   10 A PIC X.", "05 B REDEFINES A PIC X."}),
       "B: REDEFINES unknown field A — the target must be a preceding item in the same group"},
      {rec({"05 A PIC 9(19) COMP."}), "A: COMP needs 1-18 digits, got 19"},
      {rec({"05 A USAGE DISPLAY."}), "A: elementary item with no PIC clause"},
      {rec({"05 FILLER PIC X(3).", "05 FILLER PIC 9."}), "copybook produced no columns"},
      // Source text.
      {"000100 01 REC.\n000200    05 A PIC X. *> caf\xE9\n", "line 2 is not valid UTF-8"},
      {"000100 01 REC.\r\n\xC3(", "line 2 is not valid UTF-8"},
      {rec({"05 A\0B PIC X."sv}), "data name `A\\0B` holds a NUL byte"},
      {rec({"05 A PIC X(20) VALUE 'NEVER CLOSED.", "05 B PIC X."}),
       "line 2: literal not closed; a literal is continued on a line with a hyphen in column 7"},
      {rec({"05 A PIC X VALUE \"NEVER CLOSED."}),
       "line 2: literal not closed; a literal is continued on a line with a hyphen in column 7"},
      {rec({"05 A PIC X(20) VALUE 'OPEN", "-    MORE'.", "05 B PIC X."}),
       "line 3: a continuation line must resume the literal with a quote"},
      // Limits of this reader.
      {rec({"05 T PIC X OCCURS 65537."}), "T: the copybook produces more than 65536 columns, the most accepted"},
      {rec({"05 G OCCURS 257.", "   10 T PIC X OCCURS 256."}),
       "T: the copybook produces more than 65536 columns, the most accepted"},
      {rec({"05 A PIC X(16777217)."}),
       "PIC X(16777217) describes more than 16777216 bytes, the longest record accepted"},
      {rec({"05 A PIC 9(4294967295)9(4294967295)."}),
       "PIC 9(4294967295)9(4294967295) describes more than 16777216 bytes, the longest record accepted"},
      {rec({"05 A PIC X(9000000).", "05 B PIC X(9000000)."}),
       "B: the record would be longer than 16777216 bytes, the longest accepted"},
      {rec({"05 A PIC X.", "05 G OCCURS 4000000000.", "   10 H OCCURS 4000000000.", "      15 FILLER PIC X(7)."}),
       "H: the record would be longer than 16777216 bytes, the longest accepted"},
      {rec({"05 K PIC X.", "05 G OCCURS 3000000.", "   10 FILLER PIC X(7)."}),
       "G: the record would be longer than 16777216 bytes, the longest accepted"},
  };
  // Structured binding over (text, message) pairs; the text itself is the trace, since these cases
  // have no label.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto layout = layout_of(text);
    ASSERT_FALSE(layout.ok());
    // The error must be of the Copybook kind, so a refusal is told apart from other transporter
    // failures by type, not only by wording.
    ASSERT_NE(layout.error().as<TransporterError::Copybook>(), nullptr);
    // Exact comparison: any wording change in the reader must be mirrored here.
    EXPECT_EQ(layout.error().message(), "copybook: " + message);
  }
}

// Guards against work that grows far beyond the input text, checked through two different
// refusals.
TEST(CopybookLayout, RepeatedRedefinitionsInsideTablesStayBounded) {
  // Each occurrence re-lays many redefinitions of one byte: a small text that
  // asks for a huge amount of work must be refused, not ground through.
  std::string text = fixed({"01 REC.", "   05 G OCCURS 2000000000.", "      10 A PIC X."});
  // Twenty one-byte redefinitions of A in each of 2000000000 occurrences: the named A alone would
  // yield far more than 65536 columns, so the column bound refuses it.
  for (int i = 0; i < 20; ++i) text += fixed({"      10 FILLER REDEFINES A PIC X."});
  text += fixed({"      10 FILLER PIC X.", "   05 K PIC X."});
  auto layout = layout_of(text);
  ASSERT_FALSE(layout.ok());
  EXPECT_NE(layout.error().message().find("the copybook produces more than 65536 columns"), std::string::npos)
      << layout.error().message();

  // Only FILLER items here, so no columns are produced and the column bound never fires; the
  // reader must refuse through its work bound instead.
  std::string filler = fixed({"01 REC.", "   05 K PIC X.", "   05 G OCCURS 2000000000.", "      10 FILLER PIC X."});
  // Two hundred SYNC redefinitions per occurrence, each of which would have to be re-laid for
  // every one of the 2000000000 occurrences.
  for (int i = 0; i < 200; ++i) filler += fixed({"      10 FILLER REDEFINES FILLER PIC X SYNC."});
  auto refused = layout_of(filler);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("refusing to lay it out"), std::string::npos) << refused.error().message();
}

// Confirms that a realistic large table stays under the bound and keeps its naming order.
TEST(CopybookLayout, LargeTablesFitTheColumnBound) {
  // A year of days by month with 30 fields a day: 12 x 31 x 30 columns.
  std::string text = fixed({"01 YEAR.", "   05 MONTH OCCURS 12 TIMES.", "      10 DAY OCCURS 31 TIMES."});
  // `{:02}` zero-pads, so the field names run F01 to F30.
  for (int f = 1; f <= 30; ++f) text += fixed({fmt::format("         15 F{:02} PIC 9.", f)});
  auto year = layout_of(text);
  ASSERT_TRUE(year.ok()) << year.error().message();
  // 12 x 31 x 30 = 11160 columns, each one byte, so lrecl is also 11160.
  ASSERT_EQ((*year)->cols.size(), 11'160u);
  EXPECT_EQ((*year)->lrecl, 11'160u);
  // Index 30 is the first field of the second day: fields vary fastest, then the inner DAY index,
  // and the suffix puts MONTH before DAY (_1_2).
  EXPECT_EQ((*year)->cols[30].name, "F01_1_2");
  EXPECT_EQ((*year)->cols.back().name, "F30_12_31");
  // The last column sits at lrecl - 1 = 11159, so no gaps or alignment padding were added.
  EXPECT_EQ((*year)->cols.back().offset, 11'159u);

  // 256 x 256 = 65536 is exactly kMaxColumns; this is the boundary that the 257-occurrence refusal
  // case crosses.
  auto most = layout_of(fixed({"01 REC.", "   05 G OCCURS 256.", "      10 T PIC X OCCURS 256."}));
  ASSERT_TRUE(most.ok()) << most.error().message();
  EXPECT_EQ((*most)->cols.size(), kMaxColumns);
  EXPECT_EQ((*most)->cols.back().name, "T_256_256");
}

// A repeated text returns the same shared layout object, while a failing text is parsed afresh
// each time and fails again.
TEST(CopybookLayout, CachedPerTextAndFailuresAreNot) {
  const std::string text = fixed({"01 CACHED.", "   05 A PIC X(5)."});
  auto first = layout_of(text);
  auto second = layout_of(text);
  ASSERT_TRUE(first.ok() && second.ok());
  // Pointer identity, not just equal contents: the second call returns the same cached object.
  EXPECT_EQ(first->get(), second->get());
  // One character more is another text.
  auto other = layout_of(text + " ");
  ASSERT_TRUE(other.ok());
  // The cache is keyed on the whole text, so a trailing space yields a distinct layout object.
  EXPECT_NE(first->get(), other->get());

  const std::string bad = fixed({"01 BAD.", "   05 A PIC Q."});
  // The second call must fail the same way as the first rather than return a stale or empty
  // layout.
  EXPECT_FALSE(layout_of(bad).ok());
  EXPECT_FALSE(layout_of(bad).ok());

  // Concurrent callers all get an equal layout.
  const std::string shared = fixed({"01 SHARED.", "   05 A PIC X(2).", "   05 B PIC 9(3)."});
  // Atomic because all eight threads increment it concurrently.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captures by reference; this is sound only because every thread is joined below before
    // `shared` and `good` go out of scope.
    threads.emplace_back([&] {
      auto l = layout_of(shared);
      // lrecl 5 is 2 bytes for A plus 3 for B, and there are two columns.
      if (l.ok() && (*l)->lrecl == 5 && (*l)->cols.size() == 2) ++good;
    });
  }
  for (auto& t : threads) t.join();
  // All eight threads must have seen a complete, correct layout, with none failing or seeing it
  // half-built.
  EXPECT_EQ(good.load(), 8);
}

// Long and short keyword spellings map to the same ClauseKind. Lookup accepts only upper-case
// spellings, so lower-case `pic` gives nullopt. An unknown usage such as COMP-6 is also nullopt,
// which matches the reader's refusal of unrecognized clauses.
TEST(CopybookClauses, Keywords) {
  EXPECT_EQ(clause_of("PICTURE"), ClauseKind::Pic);
  EXPECT_EQ(clause_of("COMPUTATIONAL-5"), ClauseKind::Binary);
  EXPECT_EQ(clause_of("PACKED-DECIMAL"), ClauseKind::Comp3);
  EXPECT_EQ(clause_of("INDEXED"), ClauseKind::KeyClause);
  EXPECT_EQ(clause_of("IS"), ClauseKind::Ignored);
  EXPECT_EQ(clause_of("pic"), std::nullopt);
  EXPECT_EQ(clause_of("COMP-6"), std::nullopt);
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::ebcdic::copybook
