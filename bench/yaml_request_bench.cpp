// Time and peak memory of reading a request document (YAML parse, then "env:"/"val:"
// resolution) on generated documents, one case per run (the peak is the process's):
//
//   yaml_request_bench CASE
//
//   plain         350,000 copy pairs without aliases, about 50 MB: must parse
//   int-keys      one mapping of 200,000 integer keys: duplicate checks must stay linear
//   seq-keys      one mapping of 200,000 one-item sequence keys
//   alias-tower   a 3,000-character text aliased ten times on each of six levels
//                 (3 KB of text): must fail at once, in little memory
//   nested-anchors 256 anchors nested in each other around a 10 MB text, never aliased:
//                 no anchor may be copied
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "qv_common/yaml/parse.h"
#include "ruzezivadev2/request/resolve.h"

namespace {

std::string plain() {
  std::string doc;
  for (int i = 0; i < 350000; ++i) {
    const std::string name = fmt::format("exports/region-{:03}/orders-{:07}.csv.gz", i % 977, i);
    doc += fmt::format("- from: {{uri: s3://source-bucket/{}}}\n  to: {{uri: file:///srv/landing/{}}}\n", name, name);
  }
  return doc;
}

std::string keys(const std::function<std::string(int)>& key) {
  std::string doc;
  for (int i = 0; i < 200000; ++i) doc += key(i) + ": x\n";
  return doc;
}

std::string alias_tower() {
  std::string doc = "l0: &l0 \"" + std::string(3000, 'x') + "\"\n";
  for (int level = 1; level <= 6; ++level) {
    doc += fmt::format("l{}: &l{} [", level, level);
    for (int i = 0; i < 10; ++i) doc += fmt::format("{}*l{}", i ? ", " : "", level - 1);
    doc += "]\n";
  }
  return doc;
}

std::string nested_anchors() {
  std::string doc;
  for (int i = 0; i < 255; ++i) doc += fmt::format("&a{} [", i);
  doc += "\"" + std::string(10'000'000, 'x') + "\"";
  doc += std::string(255, ']') + "\n";
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::function<std::string()>> cases = {
      {"plain", plain},
      {"int-keys", [] { return keys([](int i) { return std::to_string(i); }); }},
      {"seq-keys", [] { return keys([](int i) { return fmt::format("? [{}]\n", i); }); }},
      {"alias-tower", alias_tower},
      {"nested-anchors", nested_anchors},
  };
  auto it = argc == 2 ? cases.find(argv[1]) : cases.end();
  if (it == cases.end()) {
    std::fprintf(stderr, "usage: yaml_request_bench plain|int-keys|seq-keys|alias-tower|nested-anchors\n");
    return 2;
  }
  const std::string doc = it->second();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  auto seconds_since = [&start] {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - start).count();
    start = now;
    return s;
  };
  auto parsed = qv_common::yaml::parse(doc);
  const double parse_seconds = seconds_since();
  std::string outcome = parsed.ok() ? "parsed" : "refused: " + parsed.error().message;
  double resolve_seconds = 0;
  if (parsed.ok()) {
    auto resolved = qv_zederud::ruzezivadev2::request::resolve_yaml(*parsed);
    resolve_seconds = seconds_since();
    if (!resolved.ok()) outcome = "not resolved: " + resolved.error().message();
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  fmt::print(
      "{}: {:.1f} MB of text, parse {:.3f} s, resolve {:.3f} s, peak memory {:.0f} MB (text alone: {:.0f} MB), {}\n",
      it->first, doc.size() / 1e6, parse_seconds, resolve_seconds, after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0,
      outcome);
  return 0;
}
