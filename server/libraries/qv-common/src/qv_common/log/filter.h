#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_common/log/layer.h"
#include "qv_common/result.h"

// Level filters made of directives.
//
// A directive is `target[span{field=value,...}]=level`, every part optional:
//   info                        everything at info and above
//   qv_zederud=debug            targets starting with "qv_zederud" at debug
//   qv_zederud                  the same at trace
//   [copy]=trace                events inside a span named "copy"
//   qv_common[load{file=a}]=debug
//                               events inside spans named "load" of qv_common
//                               targets whose field "file" renders as a
// A level is off, error, warn, info, debug or trace in any letter case, or a
// digit from 0 (off) to 5 (trace). An event is enabled when the most specific
// directive without span conditions that matches its target lets its level
// through, or when it happens inside a span that a directive with span
// conditions matches and that directive lets its level through.
namespace qv_common::log {

// The variable whose comma-separated directives the standard filters start with.
inline constexpr const char* kFilterEnvVar = "QV_LOG_FILTER";

struct FieldMatch {
  std::string name;
  std::optional<std::string> value;  // none: the field only has to be present
  bool operator==(const FieldMatch&) const = default;
};

struct Directive {
  std::optional<std::string> target;
  std::optional<std::string> span;
  std::vector<FieldMatch> fields;
  LevelFilter level = LevelFilter::Trace;

  static Result<Directive, std::string> parse(std::string_view text);
  // A directive that carries only a level.
  static Directive of_level(LevelFilter level) {
    Directive directive;
    directive.level = level;
    return directive;
  }
  bool has_span_conditions() const { return span.has_value() || !fields.empty(); }
  // Same target, span and field conditions: the later of two such directives wins.
  bool same_selector(const Directive& other) const;
};

// Splits a directive list at the commas outside brackets and braces.
std::vector<std::string_view> split_directives(std::string_view text);

class Filter final : public Layer {
 public:
  // A filter without directives enables nothing.
  Filter() = default;

  // Adds a directive, replacing an earlier one with the same selector.
  void add_directive(Directive directive);
  // Adds the well-formed directives of a comma-separated list and skips the rest.
  void add_directives_lossy(std::string_view text);

  // Whether an event or span with this description is enabled in the calling
  // thread's span context.
  bool enabled(const Metadata& metadata, const Registry& spans) override;
  Interest register_callsite(const Metadata& metadata) override;
  std::optional<LevelFilter> max_level_hint() override;

 private:
  // The level the most specific matching directive without span conditions gives.
  std::optional<LevelFilter> static_level(std::string_view target) const;
  bool span_matches(const Directive& directive, const SpanData& span) const;

  std::vector<Directive> statics_;   // most specific first
  std::vector<Directive> dynamics_;  // with span conditions
};

}  // namespace qv_common::log
