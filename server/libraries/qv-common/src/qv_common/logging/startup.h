#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_common/fatal.h"
#include "qv_common/log/filter.h"
#include "qv_common/log/fmt.h"
#include "qv_common/logging/config.h"
#include "qv_common/manifest/manifest.h"
#include "qv_common/telemetry/logs.h"

// Starting the logging system: finding "log.yaml", choosing the profile and the
// log folder, and installing the layers once per process.
namespace qv_common::logging {

// The installed logging system. It owns the telemetry log-record provider and
// shuts it down when dropped (a failed shutdown is fatal); the process keeps it
// for its whole life.
class LoggerGuard {
 public:
  explicit LoggerGuard(std::unique_ptr<telemetry::LoggerProvider> provider) : provider_(std::move(provider)) {}
  ~LoggerGuard();
  LoggerGuard(LoggerGuard&&) = default;
  LoggerGuard& operator=(LoggerGuard&&) = delete;

 private:
  std::unique_ptr<telemetry::LoggerProvider> provider_;
};

// What the start-up reads from the process (replaced in tests).
struct Environment {
  std::function<std::optional<std::string>(const char* name)> var;
  // The process arguments without the program name.
  std::function<std::vector<std::string>()> args;
  // The working folder, or the system error text when it cannot be read.
  std::function<Result<std::filesystem::path, std::string>()> current_dir;
  // The manifest "inf" of the working folder, none when it cannot be read.
  std::function<std::optional<manifest::Inf>()> manifest;

  static Environment of_process();
};

// What the look-ups of the start-up decided.
struct StartPlan {
  std::optional<LogProfile> profile;  // none: info level, full lines, file output
  std::optional<std::filesystem::path> log_folder;
  std::shared_ptr<log::Writer> writer;  // the default layer's: "qv.log" in the log folder, or stdout
  LogFormat default_format = LogFormat::Full;
};

// Finds the configuration and decides profile, log folder, writer and format,
// giving a notice for every problem on the way.
StartPlan plan_start(const Environment& environment);

// Plans and, on the first call in the process, installs the logging system
// (concurrent first callers wait for the one that installs). Later calls repeat
// the look-ups and their notices but install nothing.
void start_with();

// The values the start-up hands to `init` besides the profile.
struct InitOptions {
  log::Level default_level = log::Level::Info;
  LogFormat default_format = LogFormat::Full;
  bool without_time = false;
};

struct Output {
  std::optional<std::filesystem::path> log_folder;
  std::shared_ptr<log::Writer> writer;
};

// Builds the filters, decides styling and the progress display, assembles the
// layers and installs them as the process-wide default; a second installation
// is fatal. Returns the guard of the installed system.
LoggerGuard init(const InitOptions& options, const std::optional<LogProfile>& profile, Output output);

// The assembled layers without installing them, and the handle of the global
// filter. `styling` is the "log_with_ansi" decision.
struct BuiltStack {
  std::shared_ptr<log::Stack> stack;
  log::ReloadLayer::Handle global_filter;
};
BuiltStack build_stack(const InitOptions& options, const std::optional<LogProfile>& profile, Output output,
                       bool styling, const log::Clock& clock = log::system_now);

// A filter from the directives of the filter variable (malformed ones skipped),
// then one directive of `level`, then `directives` (malformed ones noticed and
// skipped); later directives replace earlier ones with the same selector.
log::Filter build_default_filter(log::LevelFilter level, const std::vector<std::string>& directives);

// A profile level: "error", "warn", "info", "debug" or "trace" in any letter
// case, or a digit from 1 (error) to 5 (trace).
Result<log::Level, std::string> parse_profile_level(std::string_view text);

// Whether the "log_with_ansi" setting turns styling on (exactly "true").
bool styling_setting();

// The logging system's fatal-error hook: one error event with the message, the
// location and a backtrace; it does not call the hook it replaces.
void fatal_hook(const fatal::FatalInfo& info);
void install_fatal_hook();

// Upper case by Unicode's full mapping for the characters that change ("ß" is
// "SS"); other characters stay.
std::string to_upper(std::string_view utf8);

}  // namespace qv_common::logging
