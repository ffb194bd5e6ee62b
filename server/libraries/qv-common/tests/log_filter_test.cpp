/*
 * Covers how log directives are parsed (target, span name with field conditions, and level) and
 * how comma lists of them are split. It then checks how a `Filter` built from them decides whether
 * events and callsites are enabled. The last test runs events through a filter and compact-format
 * stack that writes into memory, to show span conditions enabling events nested inside matching
 * spans.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_common/log/log.h"
#include "qv_common/log/filter.h"
#include "qv_common/logging/formats.h"
#include "qv_testing/log.h"

using namespace qv_common;
using log::Level;
using log::LevelFilter;

namespace {

// Adds the directives in their given order. A text that fails to parse records a test failure and
// is skipped, so the remaining directives still form the filter.
log::Filter filter_of(const std::vector<std::string>& directives) {
  log::Filter filter;
  for (const auto& text : directives) {
    auto directive = log::Directive::parse(text);
    EXPECT_TRUE(directive.ok()) << text << ": " << directive.error();
    if (directive.ok()) filter.add_directive(*directive);
  }
  return filter;
}

}  // namespace

TEST(Directive, ParsesEveryPart) {
  // Surrounding spaces are ignored. Inside braces, fields are separated by commas, and a field may
  // carry a value or stand alone.
  auto d = log::Directive::parse(" qv_zederud::io[copy{pair=2, uri}]=DEBUG ");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->target, "qv_zederud::io");
  EXPECT_EQ(d->span, "copy");
  ASSERT_EQ(d->fields.size(), 2u);
  EXPECT_EQ(d->fields[0], (log::FieldMatch{"pair", "2"}));
  // A field written without '=' is stored with no value.
  EXPECT_EQ(d->fields[1], (log::FieldMatch{"uri", std::nullopt}));
  EXPECT_EQ(d->level, LevelFilter::Debug);

  struct Case {
    const char* text;
    std::optional<std::string> target;
    std::optional<std::string> span;
    LevelFilter level;
  };
  // Level words are accepted in any case, and a digit also names a level: "4" gives Debug.
  const Case cases[] = {
      {"info", std::nullopt, std::nullopt, LevelFilter::Info},
      {"OFF", std::nullopt, std::nullopt, LevelFilter::Off},
      {"4", std::nullopt, std::nullopt, LevelFilter::Debug},
      {"qv_common", "qv_common", std::nullopt, LevelFilter::Trace},  // a bare target means everything of it
      {"qv_common=warn", "qv_common", std::nullopt, LevelFilter::Warn},
      {"info=debug", "info", std::nullopt, LevelFilter::Debug},  // a level word before "=" is a target
      {"[load]", std::nullopt, "load", LevelFilter::Trace},
  };
  for (const auto& c : cases) {
    auto parsed = log::Directive::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->target, c.target) << c.text;
    EXPECT_EQ(parsed->span, c.span) << c.text;
    EXPECT_EQ(parsed->level, c.level) << c.text;
  }
}

TEST(Directive, RefusesMalformedText) {
  // Each expected message is looked up as a substring of the error, so the full error may carry
  // more text around it.
  const std::pair<const char*, const char*> cases[] = {
      {"", "the directive is empty"},
      {"qv=loud", "invalid level 'loud': expected off, error, warn, info, debug, trace or a digit from 0 to 5"},
      {"qv=6", "invalid level '6'"},
      {"qv[copy=info", "missing ']'"},
      {"qv[]=info", "empty span conditions"},
      {"qv[copy{pair=}]", "field 'pair' has an empty value"},
      {"qv[copy{}]", "invalid field name ''"},
      {"qv[copy{pair]", "missing '}'"},
      {"qv[copy]x", "unexpected 'x'"},
      {"a b=info", "invalid target 'a b'"},
      {"qv=info extra", "invalid level 'info extra'"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = log::Directive::parse(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_NE(parsed.error().find(message), std::string::npos) << text << " -> " << parsed.error();
  }
}

TEST(Directive, SplitsListsOutsideBrackets) {
  // Commas inside brackets or braces do not split. Empty parts are dropped, while the spaces
  // around a part are kept for `parse` to trim.
  const auto parts = log::split_directives("info, qv[copy{a=1,b=2}]=debug,,x=warn");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "info");
  EXPECT_EQ(parts[1], " qv[copy{a=1,b=2}]=debug");
  EXPECT_EQ(parts[2], "x=warn");
}

TEST(Filter, MostSpecificTargetDecidesAndLaterDirectivesReplace) {
  struct Case {
    std::vector<std::string> directives;
    const char* target;
    Level level;
    bool enabled;
  };
  // Tracing one row: with "qv_zederud::io=error", "qv=trace" and "warn", the target
  // "qv_zederud::io::cloud" matches the first two, and the longer one caps it at error, so Warn is
  // off. "qv" also matches "qv_common", so targets match by leading text and not at "::"
  // boundaries.
  const Case cases[] = {
      {{"info"}, "qv_common::x", Level::Info, true},
      {{"info"}, "qv_common::x", Level::Debug, false},
      {{"info", "qv_zederud=debug"}, "qv_zederud::io", Level::Debug, true},
      {{"info", "qv_zederud=debug"}, "qv_common", Level::Debug, false},
      // the longest matching target wins, whatever the order of the directives
      {{"qv_zederud::io=error", "qv=trace", "warn"}, "qv_zederud::io::cloud", Level::Warn, false},
      {{"qv_zederud::io=error", "qv=trace", "warn"}, "qv_common", Level::Trace, true},
      {{"qv_zederud::io=error", "qv=trace", "warn"}, "other", Level::Warn, true},
      {{"qv_zederud::io=error", "qv=trace", "warn"}, "other", Level::Info, false},
      // a later directive with the same selector replaces the earlier one
      {{"debug", "info"}, "x", Level::Debug, false},
      {{"qv=debug", "qv=warn"}, "qv", Level::Info, false},
      // a bare target enables all of it, and nothing else without a level directive
      {{"qv_zederud"}, "qv_zederud", Level::Trace, true},
      {{"qv_zederud"}, "qv_common", Level::Error, false},
      {{"off"}, "x", Level::Error, false},
      {{}, "x", Level::Error, false},
  };
  // With an empty registry no span is current, so only the target and the level decide.
  const log::Registry no_spans;
  for (const auto& c : cases) {
    log::Filter filter = filter_of(c.directives);
    const log::Metadata metadata{"event", c.target, c.level};
    EXPECT_EQ(filter.enabled(metadata, no_spans), c.enabled)
        << ::testing::PrintToString(c.directives) << " " << c.target << " " << log::level_name(c.level);
    // Callsites whose metadata carries no span condition get a fixed answer: `Always` when
    // enabled, `Never` otherwise.
    const log::Interest expected = c.enabled ? log::Interest::Always : log::Interest::Never;
    EXPECT_EQ(filter.register_callsite(metadata), expected) << ::testing::PrintToString(c.directives);
  }
}

TEST(Filter, LossyListSkipsMalformedParts) {
  log::Filter filter;
  // "qv=loud" and "[oops" are dropped and only "qv_common=debug" survives. That leaves no default
  // level, so "qv" is off even at Error, and the level hint is Debug.
  filter.add_directives_lossy("qv=loud,qv_common=debug,[oops");
  const log::Registry no_spans;
  EXPECT_TRUE(filter.enabled({"event", "qv_common", Level::Debug}, no_spans));
  EXPECT_FALSE(filter.enabled({"event", "qv", Level::Error}, no_spans));
  EXPECT_EQ(filter.max_level_hint(), LevelFilter::Debug);
}

// Events inside spans that a directive with span conditions matches.
TEST(Filter, SpanConditionsEnableEventsInsideMatchingSpans) {
  auto writer = std::make_shared<MemoryWriter>();
  // The filter decides first and the format layer writes the lines it lets through into `writer`
  // in compact form.
  ScopedStack stack(
      layers(std::make_unique<log::Filter>(filter_of({"warn", "qv[copy{pair=2}]=debug"})),
             std::make_unique<log::FormatLayer>(std::make_shared<log::DefaultFields>(),
                                                std::make_unique<logging::CompactFormat>(), writer, false)));
  // Outside any span only "warn" applies, so this debug event is dropped.
  QV_DEBUG("x", "outside");
  {
    // The target "qv::commands" falls under "qv", the span is named "copy", and pair=2 meets the
    // field condition, which enables debug inside it. Trace is still above that level and stays
    // out.
    log::Span copy(Level::Info, "qv::commands", "copy", {{"pair", 2}});
    auto entered = copy.enter();
    QV_DEBUG("x", "in pair 2");
    QV_TRACE("x", "too verbose");
    // Events in this child span still count as inside the matching "copy" span, so debug stays
    // enabled.
    log::Span inner(Level::Warn, "other", "inner");  // enabled by "warn" itself
    auto in_inner = inner.enter();
    QV_DEBUG("x", "in a child of pair 2");
  }
  {
    // pair=3 fails the condition pair=2.
    log::Span copy(Level::Info, "qv::commands", "copy", {{"pair", 3}});
    auto entered = copy.enter();
    QV_DEBUG("x", "in pair 3");
  }
  {
    log::Span copy(Level::Info, "elsewhere", "copy", {{"pair", 2}});  // target not under "qv"
    auto entered = copy.enter();
    QV_DEBUG("x", "in pair 2 of another target");
  }
  // Only the two events inside the matching span reach the writer.
  EXPECT_EQ(writer->lines(), (std::vector<std::string>{"[d] in pair 2\n", "[d] in a child of pair 2\n"}));
}
