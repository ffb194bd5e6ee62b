// The YAML documents the program reads: requests (the YAML layer, the value
// resolution and the four request readers), the logging configuration, the
// instance settings and manifest, and configuration text with placeholders.
#include <cmath>
#include <regex>
#include <string>

#include "qv_common/logging/config.h"
#include "qv_common/manifest/manifest.h"
#include "qv_common/settings/settings.h"
#include "qv_common/yaml/emit.h"
#include "qv_common/yaml/parse.h"
#include "runtime/gateway/resolver/configuration.h"
#include "runtime/gateway/resolver/placeholder.h"
#include "ruzezivadev2/request/documents.h"
#include "ruzezivadev2/request/resolve.h"
#include "target.h"

namespace {

using qv_common::yaml::Value;

std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Value equality where NaN equals NaN.
bool same(const Value& a, const Value& b) {
  // Kind and tag must both agree before any contents are compared, so values that differ only in
  // tag are unequal.
  if (a.kind() != b.kind() || a.tag() != b.tag()) return false;
  switch (a.kind()) {
    case Value::Kind::Float:
      // NaN never compares equal to itself, so two NaNs are matched explicitly; without this any
      // NaN in a document would fail the round trip.
      return (std::isnan(a.as_float()) && std::isnan(b.as_float())) || a.as_float() == b.as_float();
    case Value::Kind::Sequence: {
      const auto& x = a.as_sequence();
      const auto& y = b.as_sequence();
      if (x.size() != y.size()) return false;
      // Elements are compared pairwise and recursively, with the same NaN rule at every depth.
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i])) return false;
      return true;
    }
    case Value::Kind::Mapping: {
      const auto& x = a.as_mapping();
      const auto& y = b.as_mapping();
      if (x.size() != y.size()) return false;
      // Pairs are compared by position, so a mapping that reads back with its keys in another
      // order counts as different.
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same(x[i].first, y[i].first) || !same(x[i].second, y[i].second)) return false;
      return true;
    }
    default: return a == b;
  }
}

// What we write as YAML we must read back as the same value.
void check_emit_round_trip(const Value& value) {
  auto text = qv_common::yaml::emit(value);
  // A value the emitter refuses is skipped; only text that was actually written has to parse back.
  if (!text.ok()) return;
  auto again = qv_common::yaml::parse(*text);
  QV_FUZZ_CHECK(again.ok(), "emitted text does not parse: " + again.error().message + "\n" + *text);
  QV_FUZZ_CHECK(same(value, *again), "emitted text reads back differently:\n" + *text);
}

// The scanner finds what its grammar's expression finds, placeholder for
// placeholder. The expression runs through std::regex, whose backtracking
// recurses per character: short texts only.
void check_same_as_expression(std::string_view text,
                              const std::vector<qv_kubernetes::runtime::gateway::resolver::PlaceholderMatch>& found) {
  namespace resolver = qv_kubernetes::runtime::gateway::resolver;
  if (text.size() > 1024) return;
  static const std::regex expression{std::string(resolver::PlaceholderPattern::kText)};
  const std::string owned(text);
  // i walks the scanner's matches in step with the expression's, so both must list placeholders in
  // the same order.
  std::size_t i = 0;
  for (auto it = std::sregex_iterator(owned.begin(), owned.end(), expression); it != std::sregex_iterator();
       ++it, ++i) {
    const std::smatch& m = *it;
    const std::string where = "placeholder " + std::to_string(i) + " of " + owned;
    QV_FUZZ_CHECK(i < found.size(), "the scanner misses " + where);
    const auto& ours = found[i];
    QV_FUZZ_CHECK(ours.begin == static_cast<std::size_t>(m.position()) &&
                      ours.end == static_cast<std::size_t>(m.position() + m.length()),
                  "the scanner finds another span for " + where);
    // The expected placeholder takes group 1 and whether group 3 took part; its category stays
    // empty unless group 2 matched.
    resolver::Placeholder expected{m.str(1), std::nullopt, m[3].matched};
    if (m[2].matched) expected.category = m.str(2);
    QV_FUZZ_CHECK(ours.placeholder == expected, "the scanner reads " + where + " as " + ours.placeholder.token());
  }
  // Every expression match was paired above, so a shorter count here means the scanner reported
  // extra spans.
  QV_FUZZ_CHECK(i == found.size(), "the scanner finds more than the expression in " + owned);
}

}  // namespace

QV_FUZZ_TARGET(request) {
  namespace read = qv_zederud::ruzezivadev2::request::read;
  // Each stage runs only on what the one before accepted: parse, emit round trip, resolve, then
  // the four readers on one resolved value.
  auto parsed = qv_common::yaml::parse(text_of(data, size));
  if (!parsed.ok()) return;
  check_emit_round_trip(*parsed);
  auto resolved = qv_zederud::ruzezivadev2::request::resolve_yaml(*parsed);
  if (!resolved.ok()) return;
  (void)read::copy_request(*resolved);
  (void)read::find_request(*resolved);
  (void)read::find_copy_request(*resolved);
  (void)read::delete_request(*resolved);
}

// The parser only has to return on any bytes without crashing or tripping a sanitizer; its result
// is dropped.
QV_FUZZ_TARGET(log_config) { (void)qv_common::logging::parse_config(text_of(data, size)); }

QV_FUZZ_TARGET(settings) { (void)qv_common::settings::parse(text_of(data, size)); }

QV_FUZZ_TARGET(manifest) { (void)qv_common::manifest::parse(text_of(data, size)); }

QV_FUZZ_TARGET(placeholders) {
  namespace resolver = qv_kubernetes::runtime::gateway::resolver;
  const std::string_view text = text_of(data, size);
  const auto found = resolver::find_placeholders(text);
  for (const auto& match : found) {
    // begin < end also rules out empty matches.
    QV_FUZZ_CHECK(match.begin < match.end && match.end <= text.size(), "match outside the text");
    // token() rebuilds the text from the parsed fields, and that text must itself scan as one
    // whole placeholder.
    QV_FUZZ_CHECK(resolver::is_whole_placeholder(match.placeholder.token()),
                  "a rebuilt placeholder is no placeholder: " + match.placeholder.token());
  }
  check_same_as_expression(text, found);
  resolver::SystemValues system;
  // materialize then runs over the same text with this one entry set; only crashes and sanitizer
  // reports count from that call.
  system[0] = "system-value";
  (void)resolver::ConfigurationResolver::materialize(text, system);
}
