/*
 * Pins the exact bytes of every log line format by sending a fixed sample of spans and events
 * through a filter that lets all levels pass, into a format layer that writes into memory. A fixed
 * clock supplies the timestamps, so each expected line can be compared whole. Other tests cover
 * how outside bytes are escaped, how styling and plain fields differ, a clock with no time, how
 * timestamp fractions are cut, and how the coloured format reads colour settings from the
 * environment.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "qv_common/log/log.h"
#include "qv_common/logging/formats.h"
#include "qv_common/logging/layers.h"
#include "qv_testing/env.h"
#include "qv_testing/log.h"

using namespace qv_common;
using log::Level;
using logging::LogFormat;

namespace {

constexpr const char* kTarget = "qv_zederud::task";

// Three events: one inside two spans with fields of every kind, a warning with
// one field, an error.
void emit_sample() {
  {
    // The info event sits inside an outer span that carries a field and an inner span that has
    // none. Its fields cover a string with a quote, a newline and a backslash, an unsigned number,
    // a bool, and the doubles 2.0 and 0.5.
    log::Span outer(Level::Info, "qv", "outer", {{"id", 1}});
    auto in_outer = outer.enter();
    log::Span inner(Level::Info, "qv", "inner");
    auto in_inner = inner.enter();
    QV_INFO(kTarget, log::Fields{{"file", "a \"b\"\nc\\"}, {"rows", 5u}, {"ok", true}, {"ratio", 2.0}, {"half", 0.5}},
            "copied {}", "x.csv");
  }
  QV_WARN(kTarget, log::Fields{{"n", -1}}, "slow");
  QV_EVENT(Level::Error, kTarget, "failed");
}

// Runs `emit` with `layer` behind a filter that lets everything through.
void run_through(std::unique_ptr<log::Layer> layer, const std::function<void()>& emit) {
  // A single trace-level directive with no target enables every event, so the format alone shapes
  // the output.
  ScopedStack stack(layers(std::make_unique<log::Filter>([] {
                             log::Filter all;
                             all.add_directive(log::Directive::of_level(log::LevelFilter::Trace));
                             return all;
                           }()),
                           std::move(layer)));
  emit();
}

struct Formatted {
  // Every `Formatted` has its own writer, so lines from different runs do not mix.
  std::shared_ptr<MemoryWriter> writer = std::make_shared<MemoryWriter>();
  std::vector<std::string> run(LogFormat format, bool styling, bool with_time, bool default_fields,
                               log::Clock clock = fixed_clock()) {
    // By default `fixed_clock` is used, whose time prints as 2024-05-01T09:30:00.123456Z in the
    // expected lines.
    run_through(logging::make_format_layer(format, writer, styling, with_time, default_fields, std::move(clock)),
                emit_sample);
    return writer->lines();
  }
};

}  // namespace

TEST(LineFormat, EveryFormatByteForByte) {
  ScopedEnv env;
  // The coloured compact format reads this variable to decide on colour, so forcing it keeps the
  // expected escapes the same whether or not the output is a terminal.
  env.set("CLICOLOR_FORCE", "1");
  const std::string fields = R"(copied x.csv file="a \"b\"\nc\\" rows=5 ok=true ratio=2.0 half=0.5)";
  struct Case {
    const char* name;
    LogFormat format;
    bool styling;
    bool with_time;
    bool default_fields;
    std::vector<std::string> expected;
  };
  // Full pads the level to five characters and puts the spans before the target, as
  // outer{id=1}:inner:. Compact writes a one-letter tag with no time, target or spans, even when
  // time is asked for. Compact styling marks only the fields: italic names and a dim '='. CRI
  // prints nine fraction digits, uses stdout for info and stderr for warn and error, and writes no
  // escapes although styling is on.
  const Case cases[] = {
      {"full",
       LogFormat::Full,
       false,
       true,
       true,
       {"2024-05-01T09:30:00.123456Z  INFO outer{id=1}:inner: qv_zederud::task: " + fields + "\n",
        "2024-05-01T09:30:00.123456Z  WARN qv_zederud::task: slow n=-1\n",
        "2024-05-01T09:30:00.123456Z ERROR qv_zederud::task: failed\n"}},
      {"full without time",
       LogFormat::Full,
       false,
       false,
       false,
       {" INFO outer{id=1}:inner: qv_zederud::task: " + fields + "\n", " WARN qv_zederud::task: slow n=-1\n",
        "ERROR qv_zederud::task: failed\n"}},
      {"compact", LogFormat::Compact, false, true, true, {"[i] " + fields + "\n", "[w] slow n=-1\n", "[e] failed\n"}},
      {"compact styled: only the fields",
       LogFormat::Compact,
       true,
       true,
       true,
       {"[i] copied x.csv \x1b[3mfile\x1b[0m\x1b[2m=\x1b[0m\"a \\\"b\\\"\\nc\\\\\" \x1b[3mrows\x1b[0m\x1b[2m=\x1b[0m5 "
        "\x1b[3mok\x1b[0m\x1b[2m=\x1b[0mtrue \x1b[3mratio\x1b[0m\x1b[2m=\x1b[0m2.0 "
        "\x1b[3mhalf\x1b[0m\x1b[2m=\x1b[0m0.5\n",
        "[w] slow \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m-1\n", "[e] failed\n"}},
      {"compact spinner writes compact lines",
       LogFormat::CompactSpinner,
       false,
       true,
       true,
       {"[i] " + fields + "\n", "[w] slow n=-1\n", "[e] failed\n"}},
      {"compact coloured",
       LogFormat::CompactColored,
       false,
       true,
       true,
       {"\x1b[32m" + fields + "\x1b[0m\n", "\x1b[33mslow n=-1\x1b[0m\n", "\x1b[31mfailed\x1b[0m\n"}},
      {"cri",
       LogFormat::Cri,
       true,
       true,
       true,
       {"2024-05-01T09:30:00.123456789Z stdout F " + fields + "\n",
        "2024-05-01T09:30:00.123456789Z stderr F slow n=-1\n", "2024-05-01T09:30:00.123456789Z stderr F failed\n"}},
  };
  for (const auto& c : cases) {
    Formatted formatted;
    EXPECT_EQ(formatted.run(c.format, c.styling, c.with_time, c.default_fields), c.expected) << c.name;
  }
}

TEST(LineFormat, BytesFromOutsideCannotBreakALineOrDriveTheTerminal) {
  // a damaged source row quoted in a message and in a field
  const auto emit = [] {
    // The argument to the message and the field value hold a NUL, an escape, a terminal title
    // sequence, a carriage return and invalid bytes.
    QV_WARN(kTarget, log::Fields{{"row", std::string("a\0\x1b[2J\xff", 7)}}, "bad row {}",
            "\x1b]0;title\x07\r3\xc0"
            "4");
  };
  const std::string fields = R"(bad row \u{1b}]0;title\u{7}\r3\xc04 row="a\0\u{1b}[2J\xff")";
  const std::pair<LogFormat, std::string> cases[] = {
      {LogFormat::Full, " WARN qv_zederud::task: " + fields + "\n"},
      {LogFormat::Compact, "[w] " + fields + "\n"},
      {LogFormat::Cri, "2024-05-01T09:30:00.123456789Z stderr F " + fields + "\n"},
  };
  for (const auto& [format, line] : cases) {
    auto writer = std::make_shared<MemoryWriter>();
    // Time is turned off here, yet the CRI line still starts with its timestamp, while the full
    // line starts with the padded level.
    run_through(logging::make_format_layer(format, writer, false, false, false, fixed_clock()), emit);
    EXPECT_EQ(writer->lines(), std::vector<std::string>{line});
  }
}

TEST(LineFormat, FullStyledAndPlainFields) {
  Formatted styled;
  // In styled full lines the time and target are dim, the level takes its colour (green info,
  // yellow warn, red error), and span names and their braces are bold.
  const auto lines = styled.run(LogFormat::Full, true, true, true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "\x1b[2m2024-05-01T09:30:00.123456Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mqv_zederud::task\x1b[0m\x1b[2m:"
            "\x1b[0m slow \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m-1\n");
  EXPECT_TRUE(
      lines[0].starts_with("\x1b[2m2024-05-01T09:30:00.123456Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[1mouter\x1b[0m"
                           "\x1b[1m{\x1b[0m\x1b[3mid\x1b[0m\x1b[2m=\x1b[0m1\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m"
                           "\x1b[1minner\x1b[0m\x1b[2m:\x1b[0m "))
      << lines[0];
  EXPECT_EQ(lines[2].substr(lines[2].find("\x1b[31m")),
            "\x1b[31mERROR\x1b[0m \x1b[2mqv_zederud::task\x1b[0m\x1b[2m:\x1b[0m failed\n");

  // a sink's full lines style the frame but never the fields
  Formatted plain;
  // With default fields off, the fields are printed plain while the time, level, spans and
  // separators keep their styling.
  const auto sink_lines = plain.run(LogFormat::Full, true, true, false);
  EXPECT_TRUE(sink_lines[1].ends_with("\x1b[2m:\x1b[0m slow n=-1\n")) << sink_lines[1];
  EXPECT_NE(sink_lines[0].find("\x1b[1m{\x1b[0mid=1\x1b[1m}\x1b[0m"), std::string::npos) << sink_lines[0];
}

TEST(LineFormat, UnknownTimeAndOtherLevels) {
  Formatted formatted;
  // A clock that returns no time makes both the full and the CRI formats print "<unknown time>"
  // where the stamp would go.
  const log::Clock broken = [] { return std::optional<log::TimePoint>(); };
  auto full = formatted.run(LogFormat::Full, false, true, true, broken);
  EXPECT_EQ(full[2], "<unknown time> ERROR qv_zederud::task: failed\n");
  Formatted cri;
  EXPECT_EQ(cri.run(LogFormat::Cri, false, true, true, broken)[1], "<unknown time> stderr F slow n=-1\n");

  auto writer = std::make_shared<MemoryWriter>();
  run_through(logging::make_format_layer(LogFormat::Full, writer, false, true, true, fixed_clock()), [] {
    QV_DEBUG("t", "d");
    QV_TRACE("t", "t");
  });
  // This run uses the default clock, which does not matter because compact lines carry no time;
  // debug and trace show as [d] and [t].
  run_through(logging::make_format_layer(LogFormat::Compact, writer, false, true, true), [] {
    QV_DEBUG("t", "d");
    QV_TRACE("t", "t");
  });
  EXPECT_EQ(writer->lines(),
            (std::vector<std::string>{"2024-05-01T09:30:00.123456Z DEBUG t: d\n",
                                      "2024-05-01T09:30:00.123456Z TRACE t: t\n", "[d] d\n", "[t] t\n"}));
}

TEST(LineFormat, TimestampsTruncateTheirFraction) {
  using namespace std::chrono;
  struct Case {
    log::TimePoint time;
    int digits;
    const char* expected;
  };
  // The fraction is cut, not rounded: 59.999999999 seconds at six digits prints .999999 and never
  // rolls over into the next day.
  const Case cases[] = {
      {log::TimePoint{}, 6, "1970-01-01T00:00:00.000000Z"},
      {log::TimePoint(sys_days(year(2024) / February / 29) + 23h + 59min + 59s + 999999999ns), 6,
       "2024-02-29T23:59:59.999999Z"},
      {log::TimePoint(sys_days(year(2024) / February / 29) + 23h + 59min + 59s + 999999999ns), 9,
       "2024-02-29T23:59:59.999999999Z"},
      {log::TimePoint(sys_days(year(2038) / January / 19) + 3h + 14min + 8s + 1000ns), 6,
       "2038-01-19T03:14:08.000001Z"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The stamp is appended to `out`, which starts empty here.
    log::write_timestamp(out, c.time, c.digits);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(LineFormat, ColourFollowsTerminalConventions) {
  struct Case {
    std::optional<std::string> force, no_color, clicolor;
    bool expected;
  };
  // The first row expects no colour when no variable is set, which holds only when standard output
  // is not a terminal.
  if (::isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal";
  // A forcing value of "1" wins over NO_COLOR, while "0" turns colour off, as do NO_COLOR alone
  // and CLICOLOR=0.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"1", std::nullopt, std::nullopt, true},
      {"1", "1", std::nullopt, true},  // forcing wins
      {"0", std::nullopt, std::nullopt, false},
      {std::nullopt, "1", std::nullopt, false},
      {std::nullopt, std::nullopt, "0", false},
  };
  for (const auto& c : cases) {
    // A fresh `ScopedEnv` for each case, together with setting or unsetting all three variables,
    // keeps one row's settings from leaking into the next.
    ScopedEnv env;
    const std::pair<const char*, const std::optional<std::string>*> vars[] = {
        {"CLICOLOR_FORCE", &c.force}, {"NO_COLOR", &c.no_color}, {"CLICOLOR", &c.clicolor}};
    for (const auto& [name, value] : vars) {
      if (*value)
        env.set(name, **value);
      else
        env.unset(name);
    }
    EXPECT_EQ(logging::CompactColoredFormat::colour_output(), c.expected);
  }
}
