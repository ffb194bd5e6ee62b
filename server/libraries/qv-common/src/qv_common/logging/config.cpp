/*
 * Decodes the logging YAML into a LogConfig: the name of the active profile and a map of named
 * profiles. Each profile has a level, directives, sinks, an output and a format. Every reader
 * returns a Decoded value, and the first error stops decoding. At the top level only that error's
 * message is kept. load_from_path reads the file with a size cap and parses it. A missing file
 * yields no config silently; other failures print a notice and also yield none, so callers fall
 * back to defaults.
 */
#include "qv_common/logging/config.h"

#include <cerrno>

#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/logging/notice.h"
#include "qv_common/yaml/decode.h"
#include "qv_common/yaml/parse.h"

namespace qv_common::logging {
namespace {

using yaml::Decoded;
using yaml::Path;
using yaml::Value;

template <class E>
Decoded<E> read_word(const Value& value, const Path& path, std::initializer_list<std::string_view> words) {
  if (!value.is_string()) return yaml::invalid_type(value, path, "a string");
  std::size_t index = 0;
  for (std::string_view word : words) {
    // A word's position in the list becomes the enum value: "compact" is 1. The list order must
    // match the enum's order.
    if (value.as_string() == word) return static_cast<E>(index);
    ++index;
  }
  // Any other string fails, with the allowed words passed along for the error.
  return yaml::unknown_variant(value, path, words);
}

Decoded<LogFormat> read_format(const Value& value, const Path& path) {
  return read_word<LogFormat>(value, path,
                              {"full", "compact", "compactcolored", "compactspinner", "compactcoloredspinner", "cri"});
}

template <class E>
Decoded<E> read_output(const Value& value, const Path& path) {
  return read_word<E>(value, path, {"stdout", "file"});
}

Decoded<std::vector<std::string>> read_texts(const Value& value, const Path& path) {
  return yaml::read_sequence<std::string>(value, path, yaml::read_string);
}

// A reader of T turned into a reader of an optional T.
template <class T>
auto optional_of(Decoded<T> (*read)(const Value&, const Path&)) {
  return [read](const Value& value, const Path& path) -> Decoded<std::optional<T>> {
    auto read_value = read(value, path);
    // Errors pass through unchanged; a value read successfully becomes an engaged optional.
    if (!read_value.ok()) return read_value.error();
    return std::optional<T>(std::move(read_value).value());
  };
}

enum class Key {
  Required,   // absent fails
  Defaulted,  // absent keeps the default; null is a value of the wrong kind
  Optional,   // absent or null: none
};

// Stores the value under `key` into `out` when it is given.
template <class T, class Read>
std::optional<yaml::DecodeError> read_key(const yaml::Fields& fields, std::string_view key, Key kind, Read read,
                                          T& out) {
  // Required uses require, Optional uses optional, and Defaulted uses get.
  auto found = kind == Key::Required   ? fields.require(key)
               : kind == Key::Optional ? fields.optional(key)
                                       : fields.get(key);
  if (!found.ok()) return found.error();
  // A null pointer means nothing to store, and out keeps its prior value: a default for Defaulted
  // keys, nullopt for Optional ones.
  if (*found == nullptr) return std::nullopt;
  // The path is extended with the key, so errors name the key that failed.
  auto value = read(**found, fields.path().field(key));
  if (!value.ok()) return value.error();
  out = std::move(value).value();
  return std::nullopt;
}

// A level as text; YAML users write its number unquoted (`level: 4`), which
// reads as the same text.
Decoded<std::string> read_level(const Value& value, const Path& path) {
  // `level: 4` parses as an integer and becomes the text "4"; a quoted "4" reads the same.
  if (value.kind() == Value::Kind::Int) return value.as_integer().to_string();
  return yaml::read_string(value, path);
}

Decoded<LogSinkConfig> read_sink(const Value& value, const Path& path) {
  auto fields = yaml::Fields::of(value, path, "struct LogSinkConfig");
  if (!fields.ok()) return fields.error();
  LogSinkConfig sink;
  // Keys are read in this order, so when several are wrong, the first one here is the one
  // reported.
  if (auto e = read_key(*fields, "file", Key::Optional, optional_of(yaml::read_string), sink.file)) return *e;
  if (auto e = read_key(*fields, "directives", Key::Defaulted, read_texts, sink.directives)) return *e;
  if (auto e = read_key(*fields, "output", Key::Defaulted, read_output<LogSinkOutput>, sink.output)) return *e;
  if (auto e = read_key(*fields, "format", Key::Optional, optional_of(read_format), sink.format)) return *e;
  if (auto e = read_key(*fields, "without_time", Key::Optional, optional_of(yaml::read_bool), sink.without_time))
    return *e;
  return sink;
}

Decoded<LogProfile> read_profile(const Value& value, const Path& path) {
  auto fields = yaml::Fields::of(value, path, "struct LogProfile");
  if (!fields.ok()) return fields.error();
  LogProfile profile;
  // Adapts read_sink to read_sequence, giving each list element its own path.
  const auto read_sinks = [](const Value& v, const Path& p) {
    return yaml::read_sequence<LogSinkConfig>(v, p, read_sink);
  };
  // level and directives must be present; sinks and output keep their defaults when absent; format
  // may be absent or null.
  if (auto e = read_key(*fields, "level", Key::Required, read_level, profile.level)) return *e;
  if (auto e = read_key(*fields, "directives", Key::Required, read_texts, profile.directives)) return *e;
  if (auto e = read_key(*fields, "sinks", Key::Defaulted, read_sinks, profile.sinks)) return *e;
  if (auto e = read_key(*fields, "output", Key::Defaulted, read_output<LogProfileOutput>, profile.output)) return *e;
  if (auto e = read_key(*fields, "format", Key::Optional, optional_of(read_format), profile.format)) return *e;
  return profile;
}

Decoded<std::unordered_map<std::string, LogProfile>> read_profiles(const Value& value, const Path& path) {
  if (!value.is_mapping()) return yaml::invalid_type(value, path, "a map");
  std::unordered_map<std::string, LogProfile> profiles;
  for (const auto& [key, item] : value.as_mapping()) {
    // A key that is not a string fails the whole map.
    auto name = yaml::read_string(key, path);
    if (!name.ok()) return name.error();
    auto profile = read_profile(item, path.field(*name));
    if (!profile.ok()) return profile.error();
    profiles.emplace(*name, std::move(profile).value());  // the parser refuses duplicate keys
  }
  return profiles;
}

// A configuration file larger than this is refused rather than read.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

}  // namespace

Result<LogConfig, std::string> parse_config(std::string_view text) {
  auto document = yaml::parse(text);
  if (!document.ok()) return document.error().message;
  // An empty path stands for the document root.
  auto fields = yaml::Fields::of(*document, {}, "struct LogConfig");
  if (!fields.ok()) return fields.error().message;
  LogConfig config;
  if (auto e = read_key(*fields, "profile", Key::Required, yaml::read_string, config.profile)) return e->message;
  // Both keys are required; an error in any profile fails the whole configuration.
  if (auto e = read_key(*fields, "profiles", Key::Required, read_profiles, config.profiles)) return e->message;
  return config;
}

std::optional<LogConfig> load_from_path(const std::filesystem::path& path) {
  auto text = files::read_file(path, kMaxConfigBytes);
  if (!text.ok()) {
    // A missing file is expected and falls back without a notice; any other read error is
    // reported.
    if (text.error().code != ENOENT)
      bootstrap_notice(fmt::format("Failed to read log configuration file '{}': {}. Falling back to defaults.",
                                   path.string(), text.error().message()));
    return std::nullopt;
  }
  auto config = parse_config(*text);
  if (!config.ok()) {
    bootstrap_notice(fmt::format("Failed to parse log configuration file '{}': {}. Falling back to defaults.",
                                 path.string(), config.error()));
    return std::nullopt;
  }
  return std::move(config).value();
}

bool profile_exists(std::string_view name, const std::optional<LogConfig>& config) {
  // With no configuration every name is accepted; with one, only listed profile names are.
  return !config || config->profiles.contains(std::string(name));
}

}  // namespace qv_common::logging
