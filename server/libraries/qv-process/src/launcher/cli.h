#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv_common/result.h"
#include "qv_common/status.h"

namespace CLI {
class App;
}

namespace qv_process::launcher {

namespace fs = std::filesystem;

// The value of --config.
enum class ConfigArg { Default, Current };

// The launcher's own options, shared by the platform's server programs.
struct LauncherOptions {
  std::optional<ConfigArg> config;
  bool stdin_config = false;
  std::vector<fs::path> config_file;
  std::optional<fs::path> log_config;
};

// What a program contributes to the launcher's command line.
class ProgramParams {
 public:
  virtual ~ProgramParams() = default;
  // The program name shown in the configuration banner.
  virtual std::string program_name() const = 0;
  // Adds the program's subcommands and options to the definition.
  virtual void define(CLI::App& app) = 0;
  // Runs the value parsers on what was parsed (still in the parsing folder).
  // A failure is a usage error: the text to print and the usage line of the
  // subcommand at fault.
  struct UsageError {
    std::string message;
    std::string usage;
  };
  virtual std::optional<UsageError> finish(CLI::App& app) = 0;
};

using Body = std::function<qv_common::ExitStatus()>;

// Starts the launcher: records the arguments, starts the resource monitor,
// parses the command line in the configuration folder, then prints the
// configuration or loads it and runs the body. Ends the process.
[[noreturn]] void exec_async(int argc, char** argv, std::optional<fs::path> config_dir,
                             std::optional<fs::path> instance_dir, ProgramParams& params, const Body& body);

// Parses the command line into the launcher options and the program's params.
// Ends the process on a usage error, on help and on version requests.
LauncherOptions cli_parse(int argc, char** argv, std::optional<fs::path> config_dir, ProgramParams& params);

// The configuration banner of a program without configuration.
std::string config_banner(std::string_view label, std::string_view program);

// Ends the process with the status's exit code (stdio flushed first).
[[noreturn]] void exit(qv_common::ExitStatus status);
[[noreturn]] void exit_code(int code);

}  // namespace qv_process::launcher
