/*
 * Parses filter directives and decides from them which events and spans are enabled.
 * Directive::parse splits one directive into target, span name, field conditions and level;
 * split_directives and add_directives_lossy feed a whole list into a Filter. Directives without
 * span conditions are kept sorted by target length, so the first prefix match is the most
 * specific. Directives with span conditions are checked against the calling thread's span context
 * on each call.
 */
#include "qv_common/log/filter.h"

#include <algorithm>

#include <fmt/format.h>

namespace qv_common::log {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool is_field_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
}

Result<LevelFilter, std::string> parse_level(std::string_view text) {
  if (auto level = parse_level_filter(text)) return *level;
  return fmt::format("invalid level '{}': expected off, error, warn, info, debug, trace or a digit from 0 to 5", text);
}

// The `<=` bound makes empty text, or text with a trailing comma, yield an empty item, which fails
// the name check. Example: "file=a, x" gives file, which must render as a, and x, which only has
// to be present.
Result<std::vector<FieldMatch>, std::string> parse_fields(std::string_view text) {
  std::vector<FieldMatch> fields;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = trim(text.substr(start, comma - start));
    const std::size_t eq = item.find('=');
    FieldMatch field{std::string(trim(item.substr(0, eq))), std::nullopt};
    if (!is_field_name(field.name)) return fmt::format("invalid field name '{}'", field.name);
    if (eq != std::string_view::npos) {
      const std::string_view value = trim(item.substr(eq + 1));
      if (value.empty()) return fmt::format("field '{}' has an empty value", field.name);
      field.value = std::string(value);
    }
    fields.push_back(std::move(field));
    start = comma + 1;
  }
  return fields;
}

// More specific first: a longer target before a shorter one, any target before none.
bool more_specific(const Directive& a, const Directive& b) {
  // A missing target counts as length -1, so a directive without a target sorts after every
  // directive with one.
  const auto length = [](const Directive& d) { return d.target ? static_cast<long>(d.target->size()) : -1L; };
  return length(a) > length(b);
}

}  // namespace

Result<Directive, std::string> Directive::parse(std::string_view raw) {
  const std::string_view text = trim(raw);
  if (text.empty()) return std::string("the directive is empty");
  // A bare level word such as "warn" becomes a level-only directive. It is checked first because
  // it would otherwise parse as a target that has the default level.
  if (auto level = parse_level_filter(text)) return of_level(*level);
  Directive directive;
  // For qv_common[load{file=a}]=debug, pos finds '[' at 9, so the target is qv_common. Inside is
  // load{file=a} with its brace at 4, so the name is load, and the field text, taken from 5
  // without the closing brace, is file=a.
  std::size_t pos = text.find_first_of("[=");
  const std::string_view target = text.substr(0, pos);
  if (target.find_first_of(" \t]{},") != std::string_view::npos) return fmt::format("invalid target '{}'", target);
  if (!target.empty()) directive.target = std::string(target);
  if (pos != std::string_view::npos && text[pos] == '[') {
    const std::size_t close = text.find(']', pos);
    if (close == std::string_view::npos) return std::string("missing ']' after the span conditions");
    const std::string_view inside = text.substr(pos + 1, close - pos - 1);
    const std::size_t brace = inside.find('{');
    const std::string_view name = trim(inside.substr(0, brace));
    if (name.find_first_of("{}[=,") != std::string_view::npos) return fmt::format("invalid span name '{}'", name);
    if (!name.empty()) directive.span = std::string(name);
    if (brace != std::string_view::npos) {
      if (inside.back() != '}') return std::string("missing '}' after the field conditions");
      auto fields = parse_fields(inside.substr(brace + 1, inside.size() - brace - 2));
      if (!fields.ok()) return std::move(fields).error();
      directive.fields = std::move(fields).value();
    }
    if (!directive.has_span_conditions()) return std::string("empty span conditions '[]'");
    pos = close + 1;
  }
  // A directive with a target or span conditions but no "=level", such as "qv_zederud", keeps the
  // default level Trace.
  if (pos >= text.size()) {
    if (!directive.target && !directive.has_span_conditions()) return std::string("the directive is empty");
    return directive;
  }
  if (text[pos] != '=') return fmt::format("unexpected '{}' after the span conditions", text.substr(pos));
  auto level = parse_level(trim(text.substr(pos + 1)));
  if (!level.ok()) return std::move(level).error();
  directive.level = *level;
  return directive;
}

bool Directive::same_selector(const Directive& other) const {
  return target == other.target && span == other.span && fields == other.fields;
}

std::vector<std::string_view> split_directives(std::string_view text) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  // The loop runs one position past the end with a virtual comma, so the last part is emitted even
  // while a bracket is still open. Example: "a[s{x=1,y=2}]=debug,b=info" splits into two parts,
  // because its inner comma sits at depth 2.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    if (c == ',' && (depth == 0 || i == text.size())) {
      if (!trim(text.substr(start, i - start)).empty()) parts.push_back(text.substr(start, i - start));
      start = i + 1;
      depth = 0;
    }
  }
  return parts;
}

void Filter::add_directive(Directive directive) {
  // A replacement keeps its position, because statics are ordered only by target length and equal
  // selectors have equal targets.
  auto& list = directive.has_span_conditions() ? dynamics_ : statics_;
  auto same = std::find_if(list.begin(), list.end(), [&](const Directive& d) { return d.same_selector(directive); });
  if (same != list.end()) {
    *same = std::move(directive);
    return;
  }
  if (&list == &dynamics_) {
    list.push_back(std::move(directive));
    return;
  }
  // Keeps statics sorted by descending target length. Two targets of equal length that are both
  // prefixes of one target are the same string, so their relative order never decides a result.
  auto at = std::upper_bound(list.begin(), list.end(), directive, more_specific);
  list.insert(at, std::move(directive));
}

void Filter::add_directives_lossy(std::string_view text) {
  for (std::string_view part : split_directives(text))
    if (auto directive = Directive::parse(part); directive.ok()) add_directive(std::move(directive).value());
}

// With qv_zederud=debug and info, the target qv_zederud::task gets debug and qv_common gets info.
// With no matching directive the result is none.
std::optional<LevelFilter> Filter::static_level(std::string_view target) const {
  for (const Directive& d : statics_)
    if (!d.target || target.starts_with(*d.target)) return d.level;
  return std::nullopt;
}

bool Filter::span_matches(const Directive& directive, const SpanData& span) const {
  if (directive.span && *directive.span != span.name) return false;
  if (directive.target && !std::string_view(span.target).starts_with(*directive.target)) return false;
  // Values are compared in their display form: a text field a matches the condition a, not its
  // quoted debug form, and the number 1 matches 1.
  std::string rendered;
  for (const FieldMatch& match : directive.fields) {
    auto field =
        std::find_if(span.fields.begin(), span.fields.end(), [&](const Field& f) { return f.name == match.name; });
    if (field == span.fields.end()) return false;
    if (!match.value) continue;
    rendered.clear();
    field->value.write_display(rendered);
    if (rendered != *match.value) return false;
  }
  return true;
}

bool Filter::enabled(const Metadata& metadata, const Registry& spans) {
  // Static directives are tried first, so an event enabled by its target never walks the span
  // context.
  if (auto level = static_level(metadata.target); level && enables(*level, metadata.level)) return true;
  for (const Directive& d : dynamics_) {
    if (metadata.kind == Kind::Span && (!d.span || *d.span == metadata.name) &&
        (!d.target || metadata.target.starts_with(*d.target)))
      return true;  // the span must exist for its fields to be matched
    if (!enables(d.level, metadata.level)) continue;
    bool inside = false;
    spans.visit_scope([&](const SpanData& span) { inside = inside || span_matches(d, span); });
    if (inside) return true;
  }
  return false;
}

Interest Filter::register_callsite(const Metadata& metadata) {
  // Always lets subscriber_for skip the enabled check. Sometimes is returned when a dynamic
  // directive could enable this level, or when the callsite creates spans, because the answer then
  // depends on the span context.
  if (auto level = static_level(metadata.target); level && enables(*level, metadata.level)) return Interest::Always;
  for (const Directive& d : dynamics_)
    if (enables(d.level, metadata.level) || metadata.kind == Kind::Span) return Interest::Sometimes;
  return Interest::Never;
}

std::optional<LevelFilter> Filter::max_level_hint() {
  // With no directives the hint is Off, which matches a filter that enables nothing.
  LevelFilter most = LevelFilter::Off;
  for (const auto* list : {&statics_, &dynamics_})
    for (const Directive& d : *list) most = std::max(most, d.level);
  return most;
}

}  // namespace qv_common::log
