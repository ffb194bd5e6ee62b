/*
 * Runs the logging start-up. plan_start reads the manifest, the configuration and environment
 * variables through an Environment, and chooses the profile, log folder, default writer and
 * format. start_with installs the result once through init, which assembles the stack with
 * build_stack and sets it as the global default. The stack holds a reloadable global filter, then
 * the sensitive guard, then the fan-out to the default output and the sinks. Every read from the
 * process goes through Environment, so it can be substituted. Also holds the fatal-error hook and
 * the upper-casing used for per-worker profile variables.
 */
#include "qv_common/logging/startup.h"

#include <execinfo.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "qv_common/env.h"
#include "qv_common/files.h"
#include "qv_common/log/log.h"
#include "qv_common/logging/formats.h"
#include "qv_common/logging/layers.h"
#include "qv_common/logging/notice.h"
#include "qv_common/logging/writer.h"
#include "qv_common/settings/settings.h"
#include "qv_common/text.h"

namespace qv_common::logging {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "qv_common::logging";

// The argument after the first "--work" (the program name not counted); none
// when it is missing or not UTF-8. "--work=x" is not this option.
std::optional<std::string> work_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only the first "--work" counts. If its next argument is missing or not UTF-8, the search
    // stops rather than trying a later "--work".
    if (args[i] != "--work") continue;
    if (i + 1 < args.size() && text::is_utf8(args[i + 1])) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> process_args() {
  // Arguments come NUL-separated from /proc/self/cmdline, read up to 16 MiB (16 << 20 bytes); a
  // failed read gives no arguments.
  auto text = files::read_file("/proc/self/cmdline", 16u << 20);
  std::vector<std::string> args;
  if (!text.ok()) return args;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // "prog\0--work\0/w\0" yields prog, --work, /w. The trailing NUL empties rest and ends the
    // loop, while text without one still keeps its last piece through the npos branch.
    const std::size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Drops the program name, as Environment::args promises.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string profile_name(const std::optional<manifest::Inf>& inf, const std::optional<LogConfig>& config,
                         const Environment& environment) {
  if (inf) {
    // A worker named "ingest" looks up QV_LOG_PROFILE_INGEST. A value naming an undefined profile
    // gets a notice, and the search goes on.
    const std::string variable = "QV_LOG_PROFILE_" + to_upper(inf->name);
    if (auto value = environment.var(variable.c_str())) {
      if (profile_exists(*value, config)) return *value;
      bootstrap_notice(fmt::format("Worker-specific log profile '{}' is not defined.", *value));
    }
  }
  if (auto value = environment.var("QV_LOG_PROFILE")) {
    if (profile_exists(*value, config)) return *value;
    bootstrap_notice(fmt::format("Ignoring QV_LOG_PROFILE '{}' because it is not defined.", *value));
  }
  // "production" wins over the file's own "profile" field when both are defined.
  if (profile_exists("production", config)) return "production";
  // Reached only with a configuration present, because profile_exists returns true for
  // "production" above when there is none.
  if (profile_exists(config->profile, config)) return config->profile;
  // A file whose own profile field names nothing defined also ends here; plan_start then finds no
  // such profile and uses none.
  return "production";
}

// The folder the log folder goes under, before it is made absolute.
std::optional<fs::path> log_base(const std::optional<manifest::Inf>& inf, const Environment& environment) {
  // Order: the manifest's work folder, the --work argument, QV_URI_WORK, and, under pytest, the
  // relative "target/qvudf".
  if (inf) return inf->work / ".";
  if (auto work = work_argument(environment.args())) return fs::path(*work) / ".";
  if (auto work = environment.var("QV_URI_WORK")) return fs::path(*work) / ".";
  if (environment.var("PYTEST_CURRENT_TEST")) return fs::path("target") / "qvudf";
  return std::nullopt;
}

std::optional<fs::path> log_folder_of(const std::optional<fs::path>& base, const Environment& environment) {
  if (!base) return std::nullopt;
  // An absolute base such as "/srv/w/." becomes "/srv/w/./log". A relative base is joined to the
  // working folder, and a failure to read that folder means no log folder.
  if (base->native().starts_with('/')) return *base / "log";
  auto current = environment.current_dir();
  if (!current.ok()) {
    bootstrap_notice(
        fmt::format("Failed to resolve absolute log path for '{}': {}.", base->string(),
                    env::EnvironmentError(env::EnvironmentError::Kind::FileSystem, current.error()).message()));
    return std::nullopt;
  }
  return *current / *base / "log";
}

bool is_spinner(LogFormat format) {
  return format == LogFormat::CompactSpinner || format == LogFormat::CompactColoredSpinner;
}

// The shared progress display, created on first use.
std::shared_ptr<ProgressDisplay> progress_display() {
  // Function-local static: one display per process, created on first call and shared by every
  // spinner writer.
  static const auto display = std::make_shared<ProgressDisplay>();
  return display;
}

std::string backtrace_text() {
  void* frames[64];
  // At most 64 frames are captured. When symbol names cannot be produced, each frame is printed as
  // its raw address.
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += '\n';
    text += symbols ? symbols[i] : fmt::format("{}", frames[i]);
  }
  std::free(symbols);
  return text;
}

}  // namespace

Environment Environment::of_process() {
  return Environment{[](const char* name) -> std::optional<std::string> {
                       const char* value = std::getenv(name);
                       return value ? std::optional<std::string>(value) : std::nullopt;
                     },
                     process_args,
                     []() -> Result<fs::path, std::string> {
                       std::error_code ec;
                       fs::path current = fs::current_path(ec);
                       if (ec) return files::os_error_text(ec.value());
                       return current;
                     },
                     []() -> std::optional<manifest::Inf> {
                       auto inf = manifest::read();
                       // A manifest that cannot be read counts as no manifest, so plan_start then
                       // skips the manifest's configuration folder.
                       return inf.ok() ? std::optional<manifest::Inf>(std::move(inf).value()) : std::nullopt;
                     }};
}

StartPlan plan_start(const Environment& environment) {
  StartPlan plan;
  const std::optional<manifest::Inf> inf = environment.manifest();
  std::optional<LogConfig> config;
  // The manifest's configuration folder comes first. QV_LOG_CONFIG is read only when that produced
  // no configuration, including when the file is missing or broken.
  if (inf) config = load_from_path(inf->config / "log.yaml");
  if (!config) {
    if (auto path = environment.var("QV_LOG_CONFIG")) config = load_from_path(*path);
  }
  const std::string name = profile_name(inf, config, environment);
  if (config) {
    // A chosen name missing from the profiles leaves plan.profile empty, for example the
    // "production" fallback with a file that lacks it.
    if (auto it = config->profiles.find(name); it != config->profiles.end()) plan.profile = it->second;
  }
  plan.log_folder = log_folder_of(log_base(inf, environment), environment);
  // A stdout profile always writes to stdout. Otherwise "qv.log" in the log folder is used,
  // falling back to stdout with a notice when there is no folder.
  if (plan.profile && plan.profile->output == LogProfileOutput::Stdout) {
    plan.writer = stdout_writer();
  } else if (!plan.log_folder) {
    bootstrap_notice("Log directory not resolved for file output; defaulting to stdout.");
    plan.writer = stdout_writer();
  } else {
    plan.writer = make_file_writer(*plan.log_folder / "qv.log");
  }
  // The format is Full unless the chosen profile names one; sinks that give no format inherit it.
  if (plan.profile && plan.profile->format) plan.default_format = *plan.profile->format;
  return plan;
}

void start_with() {
  // Fills the switch only if nothing filled it before, so an earlier false keeps notices silent.
  fill_notice_switch(true);
  // Planning runs on every call, so its notices repeat; only the installation below happens once.
  StartPlan plan = plan_start(Environment::of_process());
  // Held for the life of the process: its provider is shut down and freed at exit.
  static std::optional<LoggerGuard> guard;
  static std::once_flag installed;
  std::call_once(installed, [&] {
    InitOptions options;
    options.default_format = plan.default_format;
    guard.emplace(init(options, plan.profile, Output{plan.log_folder, std::move(plan.writer)}));
  });
}

Result<log::Level, std::string> parse_profile_level(std::string_view text) {
  // Off is rejected even where the filter parser accepts it; an accepted value is turned into a
  // Level by a plain cast.
  if (auto level = log::parse_level_filter(text); level && *level != log::LevelFilter::Off)
    return static_cast<log::Level>(*level);
  return fmt::format("invalid level '{}': expected error, warn, info, debug, trace or a digit from 1 to 5", text);
}

log::Filter build_default_filter(log::LevelFilter level, const std::vector<std::string>& directives) {
  log::Filter filter;
  // Directives from the filter variable go first, so the level and the profile directives added
  // later replace any with the same selector.
  if (const char* from_environment = std::getenv(log::kFilterEnvVar)) filter.add_directives_lossy(from_environment);
  filter.add_directive(log::Directive::of_level(level));
  add_directives_noticed(filter, directives);
  return filter;
}

bool styling_setting() {
  settings::MANAGER();
  const auto value = settings::lookup_setting("log_with_ansi");
  // Any other value, or a missing setting, means no styling.
  return value && *value == "true";
}

BuiltStack build_stack(const InitOptions& options, const std::optional<LogProfile>& profile, Output output,
                       bool styling, const log::Clock& clock) {
  log::Filter default_filter;
  log::Filter global_filter;
  if (!profile) {
    // Without a profile, both filters come from the option's level and the filter variable alone.
    default_filter = build_default_filter(log::filter_of(options.default_level), {});
    global_filter = build_default_filter(log::filter_of(options.default_level), {});
  } else {
    auto level = parse_profile_level(profile->level);
    default_filter =
        build_default_filter(level.ok() ? log::filter_of(*level) : log::LevelFilter::Info, profile->directives);
    // Sinks with directives of their own must see everything their filters may want.
    log::LevelFilter global_level = log::LevelFilter::Trace;
    const bool sink_directives = std::any_of(profile->sinks.begin(), profile->sinks.end(),
                                             [](const LogSinkConfig& sink) { return !sink.directives.empty(); });
    if (!sink_directives && level.ok()) {
      // Profile level "warn" with no sink directives gives a global Warn. If any sink has
      // directives, the global level stays Trace.
      global_level = log::filter_of(*level);
    } else if (!sink_directives) {
      bootstrap_notice(
          fmt::format("Unable to parse log level '{}': {}. Falling back to INFO.", profile->level, level.error()));
      global_level = log::LevelFilter::Info;
    }
    global_filter = build_default_filter(global_level, profile->directives);
  }

  std::shared_ptr<log::Writer> writer = std::move(output.writer);
  // A spinner default format replaces the planned writer, so the default output goes to the shared
  // progress display instead of "qv.log" or stdout.
  if (is_spinner(options.default_format)) writer = std::make_shared<ProgressWriter>(progress_display());

  auto sinks = build_sinks(profile ? profile->sinks : std::vector<LogSinkConfig>{}, output.log_folder, styling,
                           options.default_format, clock);
  auto default_layer =
      make_format_layer(options.default_format, std::move(writer), styling, !options.without_time, true, clock);

  auto reload = std::make_unique<log::ReloadLayer>(std::make_unique<log::Filter>(std::move(global_filter)));
  // The handle is taken before the reload layer moves into the list.
  auto handle = reload->handle();
  std::vector<std::unique_ptr<log::Layer>> layers;
  layers.push_back(std::move(reload));
  layers.push_back(std::make_unique<SensitiveFilterLayer>());
  layers.push_back(
      std::make_unique<MultiWriterLayer>(std::move(default_filter), std::move(sinks), std::move(default_layer)));
  return BuiltStack{std::make_shared<log::Stack>(std::move(layers)), std::move(handle)};
}

LoggerGuard init(const InitOptions& options, const std::optional<LogProfile>& profile, Output output) {
  BuiltStack built = build_stack(options, profile, std::move(output), styling_setting());
  // A second installation fails set_global_default and ends the process through fatal.
  if (auto installed = log::set_global_default(built.stack); !installed.ok()) fatal::fatal(installed.error());
  // The handle stays for the life of the process, although nothing in this
  // program replaces the global filter.
  static const log::ReloadLayer::Handle kept_handle = built.global_filter;
  (void)kept_handle;
  return LoggerGuard(telemetry::make_stdout_provider(stdout_writer()));
}

LoggerGuard::~LoggerGuard() {
  // A moved-from guard holds no provider, so moving a guard never shuts the provider down twice.
  if (!provider_) return;
  if (auto done = provider_->shutdown(); !done.ok()) fatal::fatal("Error shutting down the logging system");
}

void fatal_hook(const fatal::FatalInfo& info) {
  // A fatal error inside the logging system itself must not log again.
  if (log::dispatching()) {
    fatal::default_hook(info);
    return;
  }
  log::emit(log::Level::Error, kTarget, "A fatal error occurred",
            {{"message", info.message}, {"location", info.location}, {"backtrace", backtrace_text()}});
}

void install_fatal_hook() { fatal::set_hook(fatal_hook); }

std::string to_upper(std::string_view utf8) {
  // Created once. When the C.UTF-8 locale is unavailable, the null result leaves non-ASCII
  // characters unchanged.
  static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      // ASCII is upper-cased by arithmetic without the locale.
      out += static_cast<char>(lead >= 'a' && lead <= 'z' ? lead - 'a' + 'A' : lead);
      ++i;
      continue;
    }
    // The lead byte sets the length: 0xF0 and above is 4, 0xE0 and above is 3, otherwise 2. For
    // "é" (0xC3 0xA9), 0xC3 & 0x1F = 0x03, so c = 0x03 << 6 | 0x29 = 0xE9.
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    char32_t c = lead & (0x3f >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    // A sequence cut off at the end decodes from the bytes present; i then passes the end and the
    // loop stops.
    i += length;
    // "ß" upper-cases to two letters, which towupper_l cannot return, so it is written by hand.
    if (c == U'\u00df') {
      out += "SS";
      continue;
    }
    text::append_utf8(out, unicode ? static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), unicode)) : c);
  }
  return out;
}

}  // namespace qv_common::logging
