#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "qv_common/base64.h"
#include "ruzezivadev2/find/find.h"
#include "ruzezivadev2/find/lastmod.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;
using qv_common::UtcTime;

namespace {

UtcTime at(std::int64_t seconds) { return UtcTime{seconds, 0}; }

find::FileMeta meta(std::string location, std::int64_t seconds) {
  return find::FileMeta{std::move(location), at(seconds), 1};
}

std::vector<std::string> names(const std::vector<find::Found>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.name);
  return out;
}

}  // namespace

TEST(Wildcard, Matching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"data-*.csv.gz", "data-001.csv.gz", true},
      {"data-*.csv.gz", "data-.csv.gz", true},
      {"data-*.csv.gz", "Data-001.csv.gz", false},
      {"data-*.csv.gz", "data-001.csv.gz.bak", false},
      {"file?.txt", "file1.txt", true},
      {"file?.txt", "file10.txt", false},
      {"file?.txt", "file.txt", false},
      {"*", "anything", true},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"***", "abc", true},
      {"a**b", "ab", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*ab", "aab", true},  // the star must give back the first 'a'
      {"*aab", "aaab", true},
      {"a*a*a", "aaaa", true},
      {"*?", "", false},
      {"?*?", "ab", true},
      {"caf?", "caf\xC3\xA9", true},  // '?' is one character, not one byte
      {"??", "\xC3\xA9", false},
      {"*.CSV", "x.csv", false},
      {"[ab].txt", "[ab].txt", true},  // no character classes
      {"a\\*", "a\\xyz", true},        // no escapes
  };
  for (const auto& c : cases) EXPECT_EQ(find::matches(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(Wildcard, SelectSortsStablyAndSkipsSubfolders) {
  std::optional<find::LastMod> no_cursor;
  auto result =
      find::select("*.csv", {meta("in/c.csv", 30), meta("in/a.csv", 10), meta("in/b.csv", 10), meta("in/x.txt", 5)},
                   no_cursor, std::nullopt);
  EXPECT_EQ(names(result.accepted), (std::vector<std::string>{"a.csv", "b.csv", "c.csv"}));
  EXPECT_TRUE(result.processed.empty());
  auto limited = find::select("*.csv", {meta("c.csv", 3), meta("a.csv", 1), meta("b.csv", 2)}, no_cursor, 2);
  EXPECT_EQ(names(limited.accepted), (std::vector<std::string>{"a.csv", "b.csv"}));
}

TEST(Cursor, WalkOverTwoRunsWithMaxFiles) {
  std::vector<find::FileMeta> listing{meta("d/f1", 10), meta("d/f2", 20), meta("d/f3", 30), meta("d/f4", 40),
                                      meta("d/f5", 50)};
  std::optional<find::LastMod> cursor = find::LastMod{at(0), {}};
  auto first = find::select("f*", listing, cursor, 2);
  EXPECT_EQ(names(first.accepted), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_TRUE(first.processed.empty());
  EXPECT_EQ(cursor->entries.at("f*"), (find::LastModEntry{at(20), {"f2"}}));

  // the cursor goes through its text form between runs
  auto text = cursor->encode();
  ASSERT_TRUE(text.ok());
  std::optional<find::LastMod> next = *find::LastMod::decode(*text);
  auto second = find::select("f*", listing, next, 2);
  EXPECT_EQ(names(second.accepted), (std::vector<std::string>{"f3", "f4"}));
  EXPECT_EQ(names(second.processed), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(next->entries.at("f*"), (find::LastModEntry{at(40), {"f4"}}));
}

TEST(Cursor, TiesInitialAndOtherPatterns) {
  // two files at the entry's time: only the unseen one is accepted, and both are then listed
  std::optional<find::LastMod> cursor =
      find::LastMod{at(0), {{"*.csv", find::LastModEntry{at(10), {"a.csv"}}}, {"other", {at(99), {"z"}}}}};
  auto r = find::select("*.csv", {meta("a.csv", 10), meta("b.csv", 10)}, cursor, std::nullopt);
  EXPECT_EQ(names(r.accepted), (std::vector<std::string>{"b.csv"}));
  EXPECT_EQ(names(r.processed), (std::vector<std::string>{"a.csv"}));
  EXPECT_EQ(cursor->entries.at("*.csv").names, (std::vector<std::string>{"a.csv", "b.csv"}));
  EXPECT_EQ(cursor->entries.at("other"), (find::LastModEntry{at(99), {"z"}}));  // carried along untouched

  // a newer file resets the names; a later file with that same time is appended
  auto r2 = find::select("*.csv", {meta("c.csv", 20), meta("d.csv", 20)}, cursor, std::nullopt);
  EXPECT_EQ(names(r2.accepted), (std::vector<std::string>{"c.csv", "d.csv"}));
  EXPECT_EQ(cursor->entries.at("*.csv"), (find::LastModEntry{at(20), {"c.csv", "d.csv"}}));

  // with initial T and no entry: a file exactly at T is accepted, one just before is in neither list
  std::optional<find::LastMod> fresh = find::LastMod{UtcTime{100, 0}, {}};
  auto r3 = find::select("*", {meta("old", 99), meta("edge", 100)}, fresh, std::nullopt);
  EXPECT_EQ(names(r3.accepted), (std::vector<std::string>{"edge"}));
  EXPECT_TRUE(r3.processed.empty());
  auto r4 = find::select("*", {meta("old", 99), meta("edge", 100)}, fresh, std::nullopt);
  EXPECT_TRUE(r4.accepted.empty());
  EXPECT_EQ(names(r4.processed), (std::vector<std::string>{"edge"}));
}

TEST(Cursor, OnlyFilesRecordedAsCopiedInTheirVersionArePurgeable) {
  // the previous run copied a and b; since then b was overwritten with another
  // size at the same time, late.csv arrived with an older time, new.csv is new
  const find::LastModEntry entry{at(100), {"b.csv"}, {{"a.csv", 1, at(50), "\"e\""}, {"b.csv", 1, at(100), ""}}};
  const std::vector<find::FileMeta> listing{meta("in/a.csv", 50), find::FileMeta{"in/b.csv", at(100), 2},
                                            meta("in/late.csv", 60), meta("in/new.csv", 200)};
  struct Case {
    bool purging;
    std::vector<std::string> accepted;
    std::vector<std::string> processed;
  };
  for (const Case& c : {Case{true, {"late.csv", "b.csv", "new.csv"}, {"a.csv"}},
                        Case{false, {"b.csv", "new.csv"}, {"a.csv", "late.csv"}}}) {
    std::optional<find::LastMod> cursor = find::LastMod{at(0), {{find::entry_key("F", "*.csv"), entry}}};
    auto r = find::select("*.csv", listing, cursor, std::nullopt, {}, find::Walk{"F", c.purging, std::nullopt});
    EXPECT_EQ(names(r.accepted), c.accepted) << c.purging;
    EXPECT_EQ(names(r.processed), c.processed) << c.purging;
    // only a keeps its record, with the entity tag the purge asks for
    ASSERT_TRUE(r.processed[0].copied.has_value());
    EXPECT_EQ(r.processed[0].copied->etag, "\"e\"");
    if (!c.purging) {
      EXPECT_FALSE(r.processed[1].copied.has_value());
    }
    EXPECT_EQ(cursor->entries.at(r.key).lastmod, at(200));

    // with max_files the walk stops taking files, but a purge still finds a
    std::optional<find::LastMod> limited = find::LastMod{at(0), {{find::entry_key("F", "*.csv"), entry}}};
    auto one = find::select("*.csv", listing, limited, 0, {}, find::Walk{"F", c.purging, std::nullopt});
    EXPECT_TRUE(one.accepted.empty());
    const std::vector<std::string> purgeable =
        c.purging ? std::vector<std::string>{"a.csv"} : std::vector<std::string>{};
    EXPECT_EQ(names(one.processed), purgeable);
  }
}

TEST(Cursor, AFileDatedInTheFutureDoesNotMoveTheEntryPastTheClock) {
  const UtcTime now = at(1000);
  const std::int64_t bound = 1000 + find::kClockAllowanceSeconds;
  std::optional<find::LastMod> cursor = find::LastMod{at(0), {}};
  const find::Walk walk{"F", false, now};
  auto first = find::select("*", {meta("x", 900), meta("ahead", bound + 1), meta("edge", bound)}, cursor, std::nullopt,
                            {}, walk);
  EXPECT_EQ(names(first.accepted), (std::vector<std::string>{"x", "edge", "ahead"}));
  EXPECT_EQ(cursor->entries.at(first.key), (find::LastModEntry{at(bound), {"edge"}}));
  // a file that arrives later with a time before the future one is still found
  auto second = find::select("*", {meta("x", 900), meta("ahead", bound + 1), meta("edge", bound), meta("y", bound)},
                             cursor, std::nullopt, {}, walk);
  EXPECT_EQ(names(second.accepted), (std::vector<std::string>{"y", "ahead"}));
}

TEST(Cursor, EntriesBelongToTheirFolder) {
  const find::LastModEntry entry{at(100), {"a.csv"}, {{"a.csv", 1, at(100), ""}}};
  // the entry of folder A neither hides nor purges the files of folder B
  std::optional<find::LastMod> cursor = find::LastMod{at(0), {{find::entry_key("A", "*.csv"), entry}}};
  auto r = find::select("*.csv", {meta("a.csv", 100)}, cursor, std::nullopt, {}, find::Walk{"B", true, std::nullopt});
  EXPECT_EQ(names(r.accepted), (std::vector<std::string>{"a.csv"}));
  EXPECT_TRUE(r.processed.empty());
  EXPECT_EQ(cursor->entries.at(find::entry_key("A", "*.csv")), entry);  // carried along untouched

  // a cursor of the first version, keyed by the pattern alone, still finds
  // the new files, and records nothing that a purge could delete
  for (bool purging : {false, true}) {
    std::optional<find::LastMod> old = find::LastMod{at(0), {{"*.csv", find::LastModEntry{at(100), {"a.csv"}}}}};
    auto o = find::select("*.csv", {meta("a.csv", 100), meta("n.csv", 150)}, old, std::nullopt, {},
                          find::Walk{"B", purging, std::nullopt});
    const std::vector<std::string> taken =
        purging ? std::vector<std::string>{"a.csv", "n.csv"} : std::vector<std::string>{"n.csv"};
    EXPECT_EQ(names(o.accepted), taken);
    for (const auto& p : o.processed) EXPECT_FALSE(p.copied.has_value());
    EXPECT_EQ(old->entries.at(find::entry_key("B", "*.csv")), (find::LastModEntry{at(150), {"n.csv"}}));
  }
}

TEST(Cursor, AnEntryUnderTheFolderAsFormerlyWrittenServesTheFolder) {
  // written when the folder was keyed by its endpoint's text: it keeps its
  // mark and its copies (the purge may delete them) and moves to the new key
  const find::LastModEntry entry{at(100), {"a.csv"}, {{"a.csv", 1, at(100), ""}}};
  std::optional<find::LastMod> cursor = find::LastMod{at(0), {{find::entry_key("s3 http://h:1/ b", "*.csv"), entry}}};
  auto r = find::select("*.csv", {meta("a.csv", 100), meta("n.csv", 150)}, cursor, std::nullopt, {},
                        find::Walk{"s3 http://h:1 b", true, std::nullopt, "s3 http://h:1/ b"});
  EXPECT_EQ(names(r.accepted), (std::vector<std::string>{"n.csv"}));
  ASSERT_EQ(r.processed.size(), 1u);
  EXPECT_TRUE(r.processed[0].copied.has_value());
  EXPECT_EQ(cursor->entries.count(find::entry_key("s3 http://h:1/ b", "*.csv")), 0u);
  EXPECT_EQ(cursor->entries.at(find::entry_key("s3 http://h:1 b", "*.csv")).lastmod, at(150));
}

TEST(CursorText, RoundTripAndStrictDecoding) {
  find::LastMod cursor{UtcTime{1767225600, 5'000'000},
                       {{"data-*.csv", find::LastModEntry{UtcTime{1767225700, 1}, {"a", "b"}}}}};
  auto text = cursor.encode();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find('='), std::string::npos);
  EXPECT_EQ(*find::LastMod::decode(*text), cursor);
  EXPECT_EQ(qv_common::base64::decode_unpadded(*text).value(),
            R"({"version":2,"initial":"2026-01-01T00:00:00.005Z",)"
            R"("entries":{"data-*.csv":{"lastmod":"2026-01-01T00:01:40.000000001Z","names":["a","b"]}}})");

  // the copies that the purge may delete, with and without an entity tag
  cursor.entries["s3 e a in/*.csv"] =
      find::LastModEntry{UtcTime{1767225700, 0},
                         {"b"},
                         {{"a", 12, UtcTime{1767225600, 0}, "\"e1\""}, {"b", 0, UtcTime{1767225700, 0}, ""}}};
  auto copies = cursor.encode();
  ASSERT_TRUE(copies.ok());
  EXPECT_EQ(*find::LastMod::decode(*copies), cursor);
  EXPECT_NE(qv_common::base64::decode_unpadded(*copies)->find(
                R"("copied":[{"name":"a","size":12,"modified":"2026-01-01T00:00:00Z","etag":"\"e1\""},)"
                R"({"name":"b","size":0,"modified":"2026-01-01T00:01:40Z"}])"),
            std::string::npos);

  // arrays in place of objects are accepted when reading
  auto arrays =
      qv_common::base64::encode_unpadded(R"(["2026-01-01T00:00:00Z",{"p":["2026-01-02T00:00:00+01:00",["x"]]}])");
  auto decoded = find::LastMod::decode(arrays);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(qv_common::format_rfc3339(decoded->entries.at("p").lastmod), "2026-01-01T23:00:00Z");

  const std::string bad[] = {
      *text + "=",     // padding
      "eyJ2IjoxfQ==",  // padded
      "eyJ2IjoxfR",    // non-zero trailing bits
      "e",             // impossible length
      "ey!2IjoxfQ",    // not base64
      "eyJ2IjoxfQ",    // {"v":1}: not a cursor
      qv_common::base64::encode_unpadded(R"({"initial":"2026-01-01T00:00:00Z"})"),
      qv_common::base64::encode_unpadded(R"({"initial":"nope","entries":{}})"),
      qv_common::base64::encode_unpadded(
          R"({"initial":"2026-01-01T00:00:00Z","entries":{"p":{"lastmod":"2026-01-01T00:00:00Z"}}})"),
      qv_common::base64::encode_unpadded(R"({"initial":"2026-01-01T00:00:00Z","entries":{}} trailing)"),
      qv_common::base64::encode_unpadded(R"({"version":3,"initial":"2026-01-01T00:00:00Z","entries":{}})"),
      qv_common::base64::encode_unpadded(R"({"version":2,"initial":"2026-01-01T00:00:00Z","entries":{"p":)"
                                         R"({"lastmod":"2026-01-01T00:00:00Z","names":[],"copied":[{"name":"a"}]}}})"),
      qv_common::base64::encode_unpadded(R"({"version":2,"initial":"2026-01-01T00:00:00Z","entries":{"p":)"
                                         R"({"lastmod":"2026-01-01T00:00:00Z","names":[],"copied":[{"name":"a",)"
                                         R"("size":-1,"modified":"2026-01-01T00:00:00Z"}]}}})"),
  };
  for (const auto& t : bad) {
    auto r = find::LastMod::decode(t);
    ASSERT_FALSE(r.ok()) << t;
    EXPECT_EQ(r.error().message().rfind("invalid lastmod cursor: ", 0), 0u) << r.error().message();
  }
}

TEST(CursorText, DuplicateKeysAndDeepNestingAreRefused) {
  const std::string deep = std::string(5'000'000, '[') + std::string(5'000'000, ']');
  const std::pair<std::string, std::string> cases[] = {
      // the later value would win: a second "initial" of 2030 would blind the cursor
      {R"({"initial":"2026-01-01T00:00:00Z","entries":{},"initial":"2030-01-01T00:00:00Z"})",
       "duplicate key 'initial'"},
      {R"({"initial":"2026-01-01T00:00:00Z","entries":{"p":{"lastmod":"2026-01-01T00:00:00Z","names":[],)"
       R"("names":["x"]}}})",
       "duplicate key 'names'"},
      {R"({"initial":"2026-01-01T00:00:00Z","entries":{"p":["2026-01-01T00:00:00Z",[]],"p":[]}})", "duplicate key 'p'"},
      {R"({"initial":"2026-01-01T00:00:00Z","entries":{},"x":)" + deep + "}", "nested deeper than 16 levels"},
      {R"({"initial":"2026-01-01T00:00:00Z","entries":{},"x":[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]})",
       "nested deeper than 16 levels"},
  };
  for (const auto& [json, message] : cases) {
    auto r = find::LastMod::decode(qv_common::base64::encode_unpadded(json));
    ASSERT_FALSE(r.ok()) << json.substr(0, 200);
    EXPECT_EQ(r.error().message(), "invalid lastmod cursor: " + message);
  }
  // the same key in two objects, and sixteen levels, are fine
  auto r = find::LastMod::decode(qv_common::base64::encode_unpadded(
      R"({"initial":"2026-01-01T00:00:00Z","entries":{"p":{"lastmod":"2026-01-01T00:00:00Z","names":[]},)"
      R"("q":{"lastmod":"2026-01-01T00:00:00Z","names":[]}},"x":[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]})"));
  EXPECT_TRUE(r.ok()) << r.error().message();
}

TEST(CursorText, MakeCursor) {
  EXPECT_FALSE(find::make_cursor(std::nullopt, std::nullopt)->has_value());
  EXPECT_EQ(find::make_cursor(at(5), std::nullopt)->value(), (find::LastMod{at(5), {}}));
  auto text = find::LastMod{at(7), {}}.encode().value();
  EXPECT_EQ(find::make_cursor(at(5), text)->value().initial, at(7));  // initial_lastmod ignored
  EXPECT_FALSE(find::make_cursor(at(5), std::string("@@")).ok());
}

TEST(Names, DirUriAndStripOneExt) {
  // the query and fragment stay after the path, whatever they hold
  const std::pair<const char*, const char*> dirs[] = {
      {"s3://b/in/x.csv", "s3://b/in/"},
      {"noslash", "noslash/"},
      {"s3://b/in/", "s3://b/in/"},
      {"az://c/in/*.csv?sv=1&se=2026-01-01T00:00:00Z&sig=a/b%2Bc",
       "az://c/in/?sv=1&se=2026-01-01T00:00:00Z&sig=a/b%2Bc"},
      {"az://c/x.csv#frag/ment", "az://c/#frag/ment"},
      {"noslash?q=/x", "noslash/?q=/x"},
  };
  for (const auto& [uri, dir] : dirs) EXPECT_EQ(find::dir_uri(uri), dir) << uri;
  const std::pair<const char*, const char*> folders[] = {
      {"az://c/out", "az://c/out/"},
      {"az://c/out/", "az://c/out/"},
      {"az://c/out?sv=1&sig=x/y", "az://c/out/?sv=1&sig=x/y"},
      {"az://c/out/?sig=x&x=1", "az://c/out/?sig=x&x=1"},
  };
  for (const auto& [uri, folder] : folders) EXPECT_EQ(find::folder_uri(uri), folder) << uri;
  const std::vector<std::string_view> formats{"parquet", "pq",   "csv", "json", "jsonl",
                                              "ndjson",  "avro", "log", "txt",  "xlsx"};
  const std::vector<std::string_view> codecs{"br", "bz2", "gz", "z", "lz4", "xz", "zlib", "zstd"};
  EXPECT_EQ(find::strip_one_ext("data.CSV", formats), "data");
  EXPECT_EQ(find::strip_one_ext("archive.tar.gz", codecs), "archive.tar");
  EXPECT_EQ(find::strip_one_ext("noext", codecs), "noext");
  EXPECT_EQ(find::strip_one_ext(".gz", codecs), "");
  EXPECT_EQ(find::strip_one_ext("data.csv.bak", formats), "data.csv.bak");
}

// Runs over more files than one cursor can record, with long names (ten of
// each time, which the entry names too): each run takes what its records fit in
// the cursor's bound, writes a cursor the next run reads, and the runs
// together take every file once. (A bound of 1 MiB stands for the real one;
// bench/cursor_bound runs the real one through the program.)
TEST(CursorBound, EveryCursorARunWritesIsReadByTheNext) {
  constexpr std::size_t kBound = std::size_t{1} << 20;
  constexpr std::size_t kFiles = 3'000;
  std::vector<find::FileMeta> listing;
  for (std::size_t i = 0; i < kFiles; ++i)
    listing.push_back(find::FileMeta{fmt::format("in/{:0>250}", fmt::format("\"{}\\", i)), at(100 + i / 10), 1});
  std::optional<find::LastMod> cursor = find::LastMod{at(0), {}};
  std::set<std::string> taken;
  std::size_t runs = 0;
  for (bool purging : {false, true, true, true, true}) {
    const find::FindResult found =
        find::select("*", listing, cursor, std::nullopt, {}, find::Walk{"folder", purging, std::nullopt, "", kBound});
    // the cursor as a run leaves it: its copies recorded with the longest tag
    std::vector<find::CopiedVersion> record;
    for (const auto& match : found.accepted) {
      EXPECT_TRUE(taken.insert(match.name).second) << "taken twice: " << match.name;
      record.push_back(
          find::CopiedVersion{match.name, match.meta.size, match.meta.last_modified, std::string(126, 't')});
    }
    if (purging) {  // the purge deleted what earlier runs copied
      std::set<std::string> purged;
      for (const auto& match : found.processed) {
        if (match.copied) purged.insert(match.meta.location);
      }
      std::erase_if(listing, [&](const find::FileMeta& file) { return purged.count(file.location) > 0; });
    } else {  // without purge the copies at the entry's time stay recorded
      for (const auto& match : found.processed) {
        if (match.copied) record.push_back(*match.copied);
      }
    }
    cursor->entries.at(found.key).copied = std::move(record);
    const std::string text = cursor->encode().value();
    EXPECT_LE(text.size(), kBound);
    auto back = find::LastMod::decode(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    cursor = std::move(back).value();
    ++runs;
    if (taken.size() == kFiles) break;
    if (!found.accepted.empty()) {
      EXPECT_GT(text.size(), kBound / 2);  // not too careful either
    }
  }
  EXPECT_EQ(taken.size(), kFiles);
  EXPECT_GE(runs, 3u);
  EXPECT_TRUE(find::recordable_tag(std::string(126, 't')));
  EXPECT_FALSE(find::recordable_tag(std::string(127, 't')));
  EXPECT_FALSE(find::recordable_tag(std::string(64, '"')));
}
