/*
 * Builds a program's configuration by merging YAML layers in a fixed order, with later layers
 * overriding earlier ones. The layers are an empty mapping, the discovered files in the
 * configuration and home folders, explicit --config-file files with placeholders resolved,
 * prefixed environment variables, and optionally standard input. ConfigBuilder only records
 * sources; build reads and merges them in the order they were added. load_config works inside the
 * configuration folder and moves back afterwards. Each failure is reported on stderr and as a log
 * event, then ends the process through fatal.
 */
#include "launcher/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "launcher/folders.h"
#include "qv_common/env.h"
#include "qv_common/fatal.h"
#include "qv_common/files.h"
#include "qv_common/log/log.h"
#include "qv_common/text.h"
#include "qv_common/yaml/parse.h"
#include "runtime/gateway/resolver/configuration.h"

// The POSIX environment list, walked directly by the Environment source.
extern char** environ;

namespace qv_process::launcher {
namespace {

using qv_common::yaml::Value;
namespace log = qv_common::log;

constexpr std::string_view kTarget = "qv_process::launcher::config";

void event(log::Level level, std::string message, std::vector<log::Field> fields = {}) {
  // Logging may not be set up yet during configuration loading, so events are dropped when there
  // is no sink.
  if (log::has_sink()) log::emit(level, kTarget, std::move(message), std::move(fields));
}

// A line on standard error (logging is not set up yet) and the same as an event.
void report(log::Level level, std::string_view prefix, std::string message) {
  // Flushing stdout first keeps earlier output ahead of the message on a shared terminal.
  std::fflush(stdout);
  const std::string line = std::string(prefix) + qv_common::text::printable(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  event(level, std::move(message));
}

// The cause of a fatal failure, since the fatal message is fixed text.
void report_failure(std::string message) { report(log::Level::Error, "", std::move(message)); }

// Accepts only ASCII letters, digits and '-'. An empty name has no characters to reject and
// passes.
bool valid_program_name(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Compares ASCII-lowercased text, so "QV_PROCESS_PORT" starts with "qv_process_".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         qv_common::text::ascii_lower(text.substr(0, prefix.size())) == qv_common::text::ascii_lower(prefix);
}

// A source's document, which must be a mapping (or empty).
qv_common::Result<Value, std::string> parse_source(std::string_view text, std::string_view origin) {
  // An empty document parses as null and is accepted. Scalars and sequences at the top level are
  // refused, with the origin in the message.
  auto doc = qv_common::yaml::parse(text);
  if (!doc.ok()) return fmt::format("{}: {}", origin, doc.error().message);
  if (!doc->is_null() && !doc->is_mapping())
    return fmt::format("{}: the configuration must be a mapping of keys to values", origin);
  return std::move(*doc);
}

}  // namespace

// Mappings merge key by key and recurse into shared keys, while new keys are appended, keeping
// order. Any other pair is replaced wholesale by the layer. For example, base {a: {x: 1, y: 2}}
// with layer {a: {y: 3}, b: 4} gives {a: {x: 1, y: 3}, b: 4}.
void merge(Value& base, Value layer) {
  if (!base.is_mapping() || !layer.is_mapping()) {
    base = std::move(layer);
    return;
  }
  auto& entries = base.as_mapping();
  for (auto& [key, value] : layer.as_mapping()) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == entries.end()) {
      entries.emplace_back(std::move(key), std::move(value));
    } else {
      merge(it->second, std::move(value));
    }
  }
}

// Source fields are kind, value, path, text and origin, and each kind fills only its own. The
// Environment kind reuses text for its prefix.
void ConfigBuilder::add_value(Value value) { sources_.push_back({Source::Kind::Value, std::move(value), {}, {}, {}}); }

void ConfigBuilder::add_optional_file(fs::path path) {
  sources_.push_back({Source::Kind::OptionalFile, {}, std::move(path), {}, {}});
}

void ConfigBuilder::add_yaml_text(std::string text, std::string origin) {
  sources_.push_back({Source::Kind::Text, {}, {}, std::move(text), std::move(origin)});
}

void ConfigBuilder::add_environment(std::string prefix) {
  sources_.push_back({Source::Kind::Environment, {}, {}, std::move(prefix), "the environment"});
}

qv_common::Result<Value, std::string> ConfigBuilder::build() const {
  Value merged = Value::mapping();
  // Sources are applied in the order they were added, so a later source overrides an earlier one
  // key by key.
  for (const auto& source : sources_) {
    switch (source.kind) {
      case Source::Kind::Value: merge(merged, source.value); break;
      case Source::Kind::OptionalFile: {
        auto text = qv_common::files::read_file(source.path, kMaxConfigBytes);
        if (!text.ok()) {
          // A missing file, or a path component that is not a folder, is skipped without a word.
          if (text.error().code == ENOENT || text.error().code == ENOTDIR) break;
          // In a folder the user may not enter (another's home folder) the file
          // may or may not be: it is left out, saying so.
          if (struct stat st{};
              text.error().code == EACCES && ::stat(source.path.c_str(), &st) != 0 && errno == EACCES) {
            // If stat also fails with EACCES, even the file's existence cannot be known, so it is
            // skipped with a warning. An unreadable file that stat can see is an error.
            report(log::Level::Warn, "[config] ",
                   fmt::format("Skipping configuration file '{}', which cannot be looked at: {}", source.path.string(),
                               qv_common::files::os_error_text(EACCES)));
            break;
          }
          return fmt::format("{}: {}", source.path.string(), text.error().message());
        }
        // Checked before parsing, so invalid bytes give this message rather than a YAML error.
        if (!qv_common::text::is_utf8(*text)) return fmt::format("{}: not valid UTF-8 text", source.path.string());
        auto doc = parse_source(*text, source.path.string());
        if (!doc.ok()) return std::move(doc).error();
        merge(merged, std::move(*doc));
        break;
      }
      case Source::Kind::Text: {
        auto doc = parse_source(source.text, source.origin);
        if (!doc.ok()) return std::move(doc).error();
        merge(merged, std::move(*doc));
        break;
      }
      case Source::Kind::Environment: {
        const std::string prefix = source.text + "_";
        Value layer = Value::mapping();
        for (char** e = environ; *e != nullptr; ++e) {
          const std::string_view entry(*e);
          const auto equals = entry.find('=');
          if (equals == std::string_view::npos) continue;
          const std::string_view name = entry.substr(0, equals);
          // The name must be longer than the prefix, so a bare "QV_PROCESS_" is ignored.
          if (name.size() <= prefix.size() || !starts_with_ignoring_case(name, prefix)) continue;
          const std::string_view value = entry.substr(equals + 1);
          if (!qv_common::text::is_utf8(name) || !qv_common::text::is_utf8(value))
            return fmt::format("environment variable {} is not valid UTF-8 text", name);
          // The rest of the name, lowercased, becomes a top-level key whose value is always a
          // string. With prefix "qv_process", QV_PROCESS_LOG_LEVEL=debug gives {log_level:
          // "debug"}. Names differing only in case meet on one key, and the later environ entry
          // wins.
          merge(layer, Value::mapping({{Value::string(qv_common::text::ascii_lower(name.substr(prefix.size()))),
                                        Value::string(std::string(value))}}));
        }
        merge(merged, std::move(layer));
        break;
      }
    }
  }
  return merged;
}

// Replaces each "${env:NAME}" with the variable's value. An unset variable keeps the reference
// verbatim, and an unclosed reference ends the scan with the rest copied as is. With HOME=/h,
// "a${env:HOME}b" becomes "a/hb".
std::string substitute_env_references(std::string_view text) {
  constexpr std::string_view kOpen = "${env:";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, pos);
    // With no opening marker, close is set to npos too, so the loop ends.
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + kOpen.size());
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string name(text.substr(open + kOpen.size(), close - open - kOpen.size()));
    if (auto value = qv_common::env::var(name)) {
      out += *value;
    } else {
      out.append(text.substr(open, close + 1 - open));
    }
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// Failure ends the process after reporting the file and the resolver's reason.
std::string resolve_kubernetes(const fs::path& path, std::string_view text) {
  namespace resolver = qv_kubernetes::runtime::gateway::resolver;
  // this program supplies no system values
  auto resolved = resolver::ConfigurationResolver::materialize(text, resolver::SystemValues{});
  if (!resolved.ok()) {
    report_failure(
        fmt::format("Failed to resolve placeholders in config file '{}': {}", path.string(), resolved.error().debug()));
    qv_common::fatal::fatal("Exiting due to configuration placeholder resolution failure.");
  }
  return std::move(*resolved);
}

std::string read_and_resolve(const fs::path& path) {
  auto text = qv_common::files::read_file(path, kMaxConfigBytes);
  // Invalid UTF-8 is turned into an EILSEQ read error, so both problems take the same fatal path.
  if (text.ok() && !qv_common::text::is_utf8(*text)) text = qv_common::files::ReadError{EILSEQ, kMaxConfigBytes};
  if (!text.ok()) {
    report_failure(fmt::format("Failed to read config file '{}': {}", path.string(), text.error().message()));
    qv_common::fatal::fatal("Exiting due to configuration read failure.");
  }
  // With CONTAINER_ROOT set, the gateway resolver handles placeholders instead of the ${env:...}
  // substitution.
  if (qv_common::env::var("CONTAINER_ROOT")) return resolve_kubernetes(path, *text);
  return substitute_env_references(*text);
}

std::string config_user_part(const std::optional<std::string>& login) {
  // An absent or empty login becomes "unknown", and spaces become dashes, so "a b" gives "a-b".
  if (!login || login->empty()) return "unknown";
  std::string out = *login;
  for (char& c : out)
    if (c == ' ') c = '-';
  return out;
}

std::optional<std::string> login_name() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // Starts from the sysconf hint, or 16384 when it gives none, and doubles on ERANGE until the
  // buffer reaches 1 MiB.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Looks up the effective user. Lookup failures, empty names and non-UTF-8 names all give
    // nullopt.
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    std::string name = found->pw_name;
    if (name.empty() || !qv_common::text::is_utf8(name)) return std::nullopt;
    return name;
  }
}

std::vector<fs::path> discovered_files(const fs::path& folder, const fs::path& home, std::string_view program,
                                       std::string_view user) {
  auto with_yaml = [](fs::path path) { return path.replace_extension("yaml"); };
  // Yields folder/config.yaml, folder/config_<user>.yaml and home/.plomtrix/<program>.yaml, in
  // that order, so the user file overrides the shared one and the home file overrides both.
  return {with_yaml(folder / "config"), with_yaml(folder / fmt::format("config_{}", user)),
          with_yaml(home / ".plomtrix" / std::string(program))};
}

Value load_config(std::string_view program, const std::optional<fs::path>& config_dir,
                  const std::vector<fs::path>& config_files, bool stdin_config, int stdin_fd) {
  event(log::Level::Info, "process.launcher: loading config",
        {{"config", std::string(program)}, {"stdin", stdin_config ? "true" : "false"}});
  const auto remembered = obtain_current_dir();
  (void)move_to_dir(config_dir ? config_dir : obtain_config_dir());  // loading goes on where we are

  if (!valid_program_name(program))
    qv_common::fatal::fatal(
        fmt::format("Invalid config name, must be an alphanumeric word, it may have '-' dashes: {}", program));

  ConfigBuilder builder;
  // An empty mapping is the base, so a configuration with no sources is still a mapping.
  builder.add_value(Value::mapping());  // the defaults of a configuration without fields
  for (const auto& path : discovered_files(qv_common::env::get_current_dir(), qv_common::env::get_home_dir(), program,
                                           config_user_part(login_name()))) {
    // A non-UTF-8 path ends the process before any file is read.
    if (!qv_common::text::is_utf8(path.native()))
      qv_common::fatal::fatal(fmt::format("Configuration file path is not valid UTF-8: {}", path.native()));
    builder.add_optional_file(path);
  }
  for (const auto& path : config_files) {
    event(log::Level::Info, fmt::format("Loading configuration from explicit file: {}", path.string()));
    // Explicit files are read and resolved now, and a failure is fatal. They are added after the
    // discovered files, so they override them.
    builder.add_yaml_text(read_and_resolve(path), path.string());
  }
  // Dashes become underscores, so "qv-process" reads variables starting with "QV_PROCESS_" in any
  // case.
  std::string prefix(program);
  for (char& c : prefix)
    if (c == '-') c = '_';
  builder.add_environment(prefix);

  if (stdin_config) {
    event(log::Level::Info, "Reading from stdin as an additional source of configuration");
    // Standard input is read up to kMaxConfigBytes and added last, so it overrides every other
    // source.
    auto text = qv_common::files::read_all(stdin_fd, kMaxConfigBytes);
    if (text.ok() && !qv_common::text::is_utf8(*text)) text = qv_common::files::ReadError{EILSEQ, kMaxConfigBytes};
    if (!text.ok()) {
      report_failure(fmt::format("Failed to read stdin config: {}", text.error().message()));
      qv_common::fatal::fatal("Exiting due to configuration ingestion failure.");
    }
    builder.add_yaml_text(std::move(*text), "standard input");
  }

  auto merged = builder.build();
  // Any source error from build is reported with its origin, then ends the process.
  if (!merged.ok()) {
    report_failure(fmt::format("Failed to build config: {}", merged.error()));
    qv_common::fatal::fatal("Exiting due to configuration builder failure.");
  }
  // the configuration has no fields: any mapping deserialises

  if (auto back = move_to_dir(remembered); !back.ok())
    qv_common::fatal::fatal(fmt::format("Fatal error moving back to current dir: {}", back.error()));
  event(log::Level::Debug, "process.launcher: config loaded", {{"config", "NoConfig"}});
  return std::move(*merged);
}

}  // namespace qv_process::launcher
