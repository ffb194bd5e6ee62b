/*
 * Exercises the YAML layer: parse and resolve_plain for how scalars get their kinds, for
 * structure, duplicate keys, text errors and alias bounds; emit and needs_quotes for writing text
 * that reads back as the same Value; and the decode helpers Fields, Path and read_* for messages
 * that name a path and a position. parse_ok and parse_error wrap parse so a test records a failure
 * yet still gets something to inspect.
 */
#include <gtest/gtest.h>

#include "qv_common/text.h"
#include "qv_common/yaml/decode.h"
#include "qv_common/yaml/emit.h"
#include "qv_common/yaml/parse.h"

using namespace qv_common::yaml;

namespace {

// On failure the parser's message goes into the gtest failure and a null Value comes back, so the
// test goes on without dereferencing a failed result.
Value parse_ok(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message);
  return v.ok() ? *v : Value();
}

// On an unexpected success the failure is recorded and an empty message comes back, so later find
// or EXPECT_EQ checks still run and fail.
std::string parse_error(std::string_view text) {
  auto v = parse(text);
  EXPECT_FALSE(v.ok());
  return v.ok() ? "" : v.error().message;
}

}  // namespace

// Only 0x and 0o prefixes make integers, and a signed hex such as -0x1 stays text; yes, on, dates,
// 1_000, 0b101 and 12:30 stay strings, the empty text is null, and a trailing dot as in 1. is
// enough for a float.
TEST(YamlParse, PlainScalarsFollowTheCoreSchema) {
  struct Case {
    const char* text;
    Value::Kind kind;
  };
  const Case cases[] = {
      {"true", Value::Kind::Bool},         {"False", Value::Kind::Bool},
      {"yes", Value::Kind::String},        {"on", Value::Kind::String},
      {"123", Value::Kind::Int},           {"-7", Value::Kind::Int},
      {"0x1F", Value::Kind::Int},          {"0o17", Value::Kind::Int},
      {"1.5", Value::Kind::Float},         {"1e3", Value::Kind::Float},
      {".inf", Value::Kind::Float},        {"-.Inf", Value::Kind::Float},
      {".nan", Value::Kind::Float},        {"~", Value::Kind::Null},
      {"null", Value::Kind::Null},         {"", Value::Kind::Null},
      {"2026-01-01", Value::Kind::String}, {"1_000", Value::Kind::String},
      {"0b101", Value::Kind::String},      {"12:30", Value::Kind::String},
      {"-0x1", Value::Kind::String},       {"1.", Value::Kind::Float},
      {".", Value::Kind::String},          {"+12", Value::Kind::Int},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_plain(c.text).kind(), c.kind) << "'" << c.text << "'";
  }
  // 0x1F is 1*16 + 15 = 31, read back through the unsigned accessor.
  EXPECT_EQ(resolve_plain("0x1F").as_integer().as_u64(), 31u);
  // The largest u64 and INT64_MIN both fit exactly, each through the accessor of its sign.
  EXPECT_EQ(resolve_plain("18446744073709551615").as_integer().as_u64(), 18446744073709551615ull);
  EXPECT_EQ(resolve_plain("-9223372036854775808").as_integer().as_i64(), INT64_MIN);
  // beyond 64 bits an integer reads as a float
  EXPECT_EQ(resolve_plain("18446744073709551616").kind(), Value::Kind::Float);
}

// Quotes keep 123 and true as strings, !!str turns 5 into a string, !!int turns the quoted "7"
// into an integer, a custom tag is kept on the value, and the literal block keeps its final
// newline.
TEST(YamlParse, QuotedAndTaggedScalars) {
  Value v = parse_ok("a: '123'\nb: \"true\"\nc: !!str 5\nd: !!int \"7\"\ne: !Custom x\nf: |\n  text\n");
  EXPECT_EQ(v.find("a")->as_string(), "123");
  EXPECT_EQ(v.find("b")->as_string(), "true");
  EXPECT_EQ(v.find("c")->as_string(), "5");
  EXPECT_EQ(v.find("d")->as_integer().as_u64(), 7u);
  EXPECT_EQ(v.find("e")->tag(), "!Custom");
  EXPECT_EQ(v.find("e")->as_string(), "x");
  EXPECT_EQ(v.find("f")->as_string(), "text\n");
  // A !!int tag on text that is not an integer fails, and the message names the tag.
  EXPECT_NE(parse_error("x: !!int abc").find("!!int"), std::string::npos);
}

TEST(YamlParse, DocumentsAndStructure) {
  EXPECT_TRUE(parse_ok("").is_null());
  EXPECT_TRUE(parse_ok("# only a comment\n").is_null());
  Value v = parse_ok("k: [1, 2]\nm: {a: b}\n");
  ASSERT_TRUE(v.is_mapping());
  EXPECT_EQ(v.as_mapping()[0].first.as_string(), "k");
  EXPECT_EQ(v.find("k")->as_sequence().size(), 2u);
  EXPECT_EQ(v.find("k")->mark().line, 1u);
  EXPECT_EQ(v.find("m")->mark().line, 2u);
  EXPECT_NE(parse_error("a: 1\n---\nb: 2\n").find("more than one document"), std::string::npos);
  EXPECT_NE(parse_error("a: [1, 2\n").find("line"), std::string::npos);
}

TEST(YamlParse, DuplicateKeysAreRefused) {
  EXPECT_EQ(parse_error("a: 1\nb: 2\na: 3\n"), "duplicate entry with key \"a\" at line 3 column 1");
  parse_ok("a: 1\nb: {a: 2}\n");  // the same key in another mapping is fine
  // keys of every kind, equal as values however they are written
  for (const char* doc :
       {"1: a\n2: b\n1: c\n", "x:\n  1: a\n  1: b\n", "0x1F: a\n31: b\n", "-0: a\n0: b\n", "1.5: a\n1.50: b\n",
        "0.0: a\n-0.0: b\n", "true: a\nTrue: b\n", "~: a\nnull: b\n", "? [1, [2]]\n: a\n? [1, [2]]\n: b\n",
        "? {k: [v]}\n: a\n? {k: [v]}\n: b\n", "!t x: a\n!t x: b\n", "? &k [1, 2]\n: a\n? *k\n: b\n",
        "? &k [1, 2]\n: a\n? [1, 2]\n: b\n", "x: &v 1\n*v : b\n1: c\n"}) {
    // Keys count as equal by value: 0x1F and 31, -0 and 0, 1.5 and 1.50, 0.0 and -0.0, true and
    // True, ~ and null, equal nested collections, equal tags, and an alias and its anchor.
    EXPECT_NE(parse_error(doc).find("duplicate entry with key"), std::string::npos) << doc;
  }
  for (const char* doc : {"1: a\n'1': b\n", "1: a\n1.0: b\n", ".nan: a\n.nan: b\n", "!t x: a\nx: b\n",
                          "? [1, 2]\n: a\n? [2, 1]\n: b\n", "? {k: 1}\n: a\n? {k: '1'}\n: b\n", "~: a\n'': b\n"}) {
    // These pairs differ: integer and string, integer 1 and float 1.0, two NaNs, tagged and
    // untagged, sequences in another order, 1 and '1' inside mappings, and null and the empty
    // string.
    parse_ok(doc);
  }
}

TEST(YamlParse, ManyKeysOfEveryKind) {
  // many keys in one mapping, each a different value of its kind
  std::string ints, floats, seqs;
  for (int i = 0; i < 20000; ++i) {
    ints += std::to_string(i) + ": x\n";
    floats += std::to_string(i) + ".5: x\n";
    seqs += "? [" + std::to_string(i) + "]\n: x\n";
  }
  EXPECT_EQ(parse_ok(ints).as_mapping().size(), 20000u);
  EXPECT_EQ(parse_ok(floats).as_mapping().size(), 20000u);
  EXPECT_EQ(parse_ok(seqs).as_mapping().size(), 20000u);
  EXPECT_EQ(parse_error(ints + "19999: y\n"), "duplicate entry with key of another kind at line 20001 column 1");
}

TEST(YamlParse, ErrorsInTheTextPointAtTheFaultyCharacter) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"a: 1\nb: \xFF\n", "invalid leading UTF-8 octet at line 2 column 4"},
      {"a: 1\nb: x\x01y\n", "control characters are not allowed at line 2 column 5"},
      // columns count characters; CR LF, CR and LF each end a line
      {"a: 1\r\nb: [\"\xC3\xA9\", \x07]\n", "control characters are not allowed at line 2 column 10"},
      {"a: 1\rb: 2\n\nc: \xC3(\n", "invalid trailing UTF-8 octet at line 4 column 5"},
      {"\xEF\xBB\xBF"
       "a: \x1B\n",
       "control characters are not allowed at line 1 column 4"},
      {"a: |\n  text\n  more \xED\xA0\x80\n", "invalid Unicode character at line 3 column 8"},
      {"k: v\n# \xC3", "incomplete UTF-8 octet sequence at line 2 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(YamlParse, AliasesExpandToCopiesWithinBounds) {
  Value v = parse_ok("base: &b {x: 1}\nother: *b\n");
  EXPECT_EQ(*v.find("other"), *v.find("base"));
  // a "billion laughs" document must fail instead of exhausting memory
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  // Each of b to k holds ten aliases of the letter before it, so a's ten scalars would become
  // 10^11 by k.
  for (char c = 'b'; c <= 'k'; ++c, ++prev) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  EXPECT_NE(parse_error(bomb).find("repetition limit exceeded"), std::string::npos);
  // 5000 nested flow sequences are refused by depth before any alias is involved.
  EXPECT_NE(parse_error(std::string(5000, '[') + std::string(5000, ']')).find("recursion limit"), std::string::npos);
  EXPECT_NE(parse_error("a: *missing\n").find("line 1"), std::string::npos);
}

// Six levels of ten aliases over one anchored text of `text_size` characters.
std::string alias_tower(std::size_t text_size) {
  std::string doc = "l0: &l0 \"" + std::string(text_size, 'x') + "\"\n";
  for (int level = 1; level <= 6; ++level) {
    doc += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) doc += (i ? ", *l" : "*l") + std::to_string(level - 1);
    doc += "]\n";
  }
  return doc;
}

TEST(YamlParse, AliasExpansionIsBoundedInBytesAndNodes) {
  // ten million copies of a 3,000-character text: refused before anything is copied
  std::string tower = alias_tower(3000);
  ASSERT_LT(tower.size(), 4000u);
  EXPECT_EQ(parse_error(tower),
            "repetition limit exceeded: aliases would add more than 33554432 bytes of text at line 6 column 10");
  // a million copies of one character stay within the byte bound but not within the node bound
  EXPECT_EQ(parse_error(alias_tower(1)),
            "repetition limit exceeded: aliases would add more than 1000000 nodes at line 7 column 45");
  // a custom tag is text too
  std::string tagged = "a: &a !" + std::string(1000, 't') + " x\nb: [";
  for (int i = 0; i < 40000; ++i) tagged += "*a, ";
  tagged += "]\n";
  // Forty thousand copies of a 1001-character tag come to over 40,000,000 bytes, past the byte
  // bound although the scalar itself is one character.
  EXPECT_NE(parse_error(tagged).find("bytes of text"), std::string::npos);
  // aliases may not nest the document deeper than its own bound
  std::string deep = "a: &a " + std::string(250, '[') + std::string(250, ']') + "\nb: " + std::string(10, '[') + "*a" +
                     std::string(10, ']') + "\n";
  // The alias sits ten levels down, column 14 after `b: ` and ten brackets, and its copy would add
  // the anchor's 250 levels.
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 2 column 14");
  std::string chain = "a0: &a0 " + std::string(60, '[') + std::string(60, ']') + "\n";
  for (int i = 1; i < 5; ++i)
    chain += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " " + std::string(60, '[') + "*a" +
             std::to_string(i - 1) + std::string(60, ']') + "\n";
  // Each link nests the previous anchor 60 levels deeper, so a4 reaches about 300 levels although
  // no single line does.
  EXPECT_NE(parse_error(chain).find("recursion limit exceeded"), std::string::npos);
}

TEST(YamlParse, AliasesCopyTheLatestAnchorOfTheirName) {
  Value v = parse_ok(
      "outer: &o {inner: &i [1, &s two], list: [*s, *s]}\n"
      "copies: [*o, *i, *s]\n"
      "again: &s three\n"
      "latest: *s\n"
      "? &k {key: *i}\n"
      ": *k\n");
  const Value& outer = *v.find("outer");
  const auto& copies = v.find("copies")->as_sequence();
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0], outer);
  EXPECT_EQ(copies[1], *outer.find("inner"));
  EXPECT_EQ(copies[2].as_string(), "two");
  // *s inside outer, before the second &s, copies "two".
  EXPECT_EQ(outer.find("list")->as_sequence()[1].as_string(), "two");
  EXPECT_EQ(v.find("latest")->as_string(), "three");
  const auto& [key, value] = v.as_mapping().back();
  // The value *k copies the whole key mapping, so key and value compare equal.
  EXPECT_EQ(key, value);
  EXPECT_EQ(key.find("key")->as_sequence().size(), 2u);
  // a copy keeps the position of the anchored node
  EXPECT_EQ(copies[0].mark().line, 1u);
  // an anchor is known only once its node is complete
  EXPECT_NE(parse_error("a: &a [1, *a]\n").find("unknown anchor"), std::string::npos);
  // An anchor that no alias uses leaves the value as it would be without it.
  EXPECT_EQ(parse_ok("&r [1, 2]\n"), parse_ok("[1, 2]\n"));
}

TEST(YamlParse, PlainDocumentsAreNotBoundedByNodeCount) {
  // 350,000 entries in the shape of copy pairs: over three million nodes, no alias
  std::string doc;
  // Reserves about 60 bytes per entry up front so the 350,000 appends do not keep reallocating.
  doc.reserve(350000 * 60);
  for (int i = 0; i < 350000; ++i) {
    std::string n = std::to_string(i);
    doc += "- from: {uri: file:///in/" + n + "}\n  to: {uri: file:///out/" + n + "}\n";
  }
  // Each entry holds nine nodes, over three million in all, more than the 1,000,000-node alias
  // bound, so that bound counts only nodes copied by aliases.
  Value v = parse_ok(doc);
  ASSERT_EQ(v.as_sequence().size(), 350000u);
  EXPECT_EQ(v.as_sequence().back().find("to")->find("uri")->as_string(), "file:///out/349999");
}

TEST(YamlEmit, QuotesStringsThatWouldReadBackAsAnotherType) {
  const char* must_quote[] = {"",   "123",  "true",  "null",  "~",          "1.5",  "yes", "No",
                              "on", "0x1F", "1_000", "12:30", "2026-01-01", ".inf", "-1"};
  // Besides texts that resolve to another kind, this also quotes yes, No, on, 1_000, 12:30 and the
  // date, which resolve_plain reads as strings, so needs_quotes quotes more than this parser
  // needs.
  for (const char* s : must_quote) EXPECT_TRUE(needs_quotes(s)) << s;
  // Colons not followed by a space, a timestamp with a T and glob characters stay plain.
  const char* plain[] = {"hello", "s3://b/k.csv", "2026-01-02T03:04:05Z", "eyJ2IjoxfQ", "data-*.csv.gz"};
  for (const char* s : plain) EXPECT_FALSE(needs_quotes(s)) << s;
}

TEST(YamlEmit, RoundTripsEveryKindOfValue) {
  Mapping m;
  // Each string is written in a form that must read back unchanged: empty, numeric-looking,
  // key-like, leading indicators, line breaks, edge spaces, quotes, non-ASCII and tabs.
  const char* strings[] = {"",    "123",    "yes", "a: b",      "- x", "#c",    "line\nbreak", " lead", "trail ",
                           "'q'", "\"dq\"", "ünï", "tab\there", "@at", "`tick", "null",        "[x]"};
  int i = 0;
  for (const char* s : strings) m.emplace_back(Value::string("k" + std::to_string(i++)), Value::string(s));
  m.emplace_back(Value::string("int"), Value::integer(-42));
  m.emplace_back(Value::string("big"), Value::unsigned_integer(18446744073709551615ull));
  m.emplace_back(Value::string("float"), Value::floating(2.0));
  m.emplace_back(Value::string("bool"), Value::boolean(false));
  m.emplace_back(Value::string("null"), Value::null());
  m.emplace_back(Value::string("empty_seq"), Value::sequence());
  m.emplace_back(Value::string("empty_map"), Value::mapping());
  m.emplace_back(Value::string("seq"),
                 Value::sequence({Value::mapping({{Value::string("a"), Value::string("1")}}), Value::integer(2)}));
  Value doc = Value::mapping(std::move(m));
  auto text = emit(doc);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("empty_seq: []\n"), std::string::npos);
  EXPECT_NE(text->find("empty_map: {}\n"), std::string::npos);
  // A whole float is written with .0, so it reads back as Float rather than Int.
  EXPECT_NE(text->find("float: 2.0\n"), std::string::npos);
  // rfind from position 0 checks only the start: no document marker begins the text.
  EXPECT_EQ(text->rfind("---", 0), std::string::npos);
  EXPECT_EQ(text->back(), '\n');
  Value back = parse_ok(*text);
  EXPECT_EQ(back, doc) << *text;
}

TEST(YamlEmit, TextThatIsNotUtf8IsWrittenEscapedAndReadsBack) {
  // the bytes of damaged source rows as messages quote them, in keys and values
  const std::string damaged[] = {
      "3\xc0"
      "4",
      "\x80",
      "a,b,\xff",
      "\xe2\x82",
      "esc \x1b[2J \xc0",
      "\xff: \xfe"};
  for (const std::string& bytes : damaged) {
    const Value doc = Value::mapping({{Value::string("error"), Value::string("row: " + bytes)},
                                      {Value::string(bytes), Value::sequence({Value::string(bytes)})}});
    auto text = emit(doc);
    ASSERT_TRUE(text.ok()) << text.error().message;
    const Value back = parse_ok(*text);
    // The value reads back as text::valid_utf8 of the bytes, not as the raw bytes, both inside a
    // longer string and alone.
    EXPECT_EQ(back.find("error")->as_string(), "row: " + qv_common::text::valid_utf8(bytes));
    // The key is looked up by the same converted text, so keys get the same treatment as values.
    const Value* item = back.find(qv_common::text::valid_utf8(bytes));
    ASSERT_NE(item, nullptr) << *text;
    EXPECT_EQ(item->as_sequence().at(0).as_string(), qv_common::text::valid_utf8(bytes));
  }
}

TEST(YamlEmit, AnEventTheWriterRefusesIsReportedOnce) {
  // A tag is not escaped: one that is not UTF-8 fails its event, after
  // earlier events were already handed over, and again in a fresh emitter.
  for (int i = 0; i < 3; ++i) {
    Value tagged = Value::string("x");
    tagged.set_tag("!t\xc0");
    const Value doc = Value::mapping({{Value::string("a"), Value::string("b")}, {Value::string("c"), tagged}});
    auto text = emit(doc);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, "the YAML writer refused the scalar event");
  }
}

TEST(YamlDecode, MessagesNameThePathAndPosition) {
  Value v = parse_ok("pairs:\n  - from: {uri: 5}\n");
  const Value& from = *v.find("pairs")->as_sequence()[0].find("from");
  Path path = Path().field("pairs").index(0).field("from");
  auto fields = Fields::of(from, path, "struct Location");
  ASSERT_TRUE(fields.ok());
  auto missing = fields->require("configs");
  ASSERT_FALSE(missing.ok());
  // The path is printed with . and [index], and the position is that of the mapping `from`, whose
  // { is column 11 of `  - from: {`.
  EXPECT_EQ(missing.error().message, "pairs[0].from: missing field `configs` at line 2 column 11");
  auto uri = read_string(**fields->require("uri"), path.field("uri"));
  // The position now points at the 5 itself, column 17.
  EXPECT_EQ(uri.error().message, "pairs[0].from.uri: invalid type: integer `5`, expected a string at line 2 column 17");
  // An empty path adds no prefix, and a value built in code has no position, so no "at line" is
  // added.
  EXPECT_EQ(invalid_type(Value::sequence(), {}, "a mapping").message, "invalid type: sequence, expected a mapping");
  EXPECT_EQ(unknown_variant(Value::string("none"), Path().field("compress"), {"auto", "gzip"}).message,
            "compress: unknown variant `none`, expected one of `auto`, `gzip`");
  // -1 fails range, not type; 1ull << 32 is one past the largest u32.
  EXPECT_EQ(read_u64(Value::integer(-1), {}).error().message, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u32(Value::unsigned_integer(1ull << 32), {}).error().message,
            "invalid value: integer `4294967296`, expected u32");
  // A float where an integer is wanted is a type error, whatever its value.
  EXPECT_EQ(read_u32(Value::floating(1.5), {}).error().message, "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(read_bool(Value::null(), {}).error().message, "invalid type: unit value, expected a boolean");
}

TEST(YamlDecode, NullAndAbsentFields) {
  Value v = parse_ok("a: null\nb: 1\n");
  auto fields = Fields::of(v, {}, "struct X");
  ASSERT_TRUE(fields.ok());
  // optional gives nullptr both for an explicit null and for an absent key.
  EXPECT_EQ(*fields->optional("a"), nullptr);
  EXPECT_EQ(*fields->optional("zz"), nullptr);
  // get tells the two apart: a present null is a non-null pointer.
  EXPECT_NE(*fields->get("a"), nullptr);  // present, though null
  // The extra true argument lets a null stand for a struct with no fields; by default a null is
  // refused.
  EXPECT_TRUE(Fields::of(Value::null(), {}, "struct X", true).ok());
  EXPECT_FALSE(Fields::of(Value::null(), {}, "struct X").ok());
}
