/*
 * Parses the launcher's command line with CLI11 and runs a server program. exec_async logs the
 * arguments and starts the resource monitor thread. It then calls cli_parse and either prints a
 * configuration banner, or loads the configuration and runs the body, and ends the process through
 * exit. cli_parse parses inside the configuration folder and lets the ProgramParams add its
 * subcommands. It turns each parse failure into a usage error on stderr with exit code 2, and
 * moves back to the remembered folder before returning. Every exit goes through _exit after
 * flushing stdio, so static destructors do not run.
 */
#include "launcher/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "launcher/config.h"
#include "launcher/folders.h"
#include "monitor/resources.h"
#include "qv_common/about.h"
#include "qv_common/env.h"
#include "qv_common/fatal.h"
#include "qv_common/log/log.h"
#include "qv_common/text.h"

namespace qv_process::launcher {
namespace {

constexpr std::string_view kTarget = "qv_process::launcher::cli";
// Used in the version text, and as the program name when argc is 0.
constexpr std::string_view kCommandName = "qv-process";

// A path in quoted debug form: "\"/a/b\"".
std::string debug_path(const fs::path& p) { return qv_common::text::quoted(p.string()); }

// Joins every argument, the program name included, with single spaces, so {"qv-process", "run"} is
// traced as "qv-process run".
void log_parameters(int argc, char** argv) {
  std::string joined;
  for (int i = 0; i < argc; ++i) {
    if (i) joined += ' ';
    joined += argv[i];
  }
  qv_common::log::trace(kTarget, "Using args: '{}'", joined);
}

// Flushes stdout first so that earlier output comes before the error. Both texts pass through
// printable, and the process ends with code 2, so this never returns.
[[noreturn]] void usage_error(std::string_view message, std::string_view usage) {
  std::fflush(stdout);
  std::string text = fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n",
                                 qv_common::text::printable(message), qv_common::text::printable(usage));
  std::fwrite(text.data(), 1, text.size(), stderr);
  exit_code(2);
}

// "Usage: program sub [OPTIONS] --request <REQUEST> ...": the required options spelled out.
std::string subcommand_usage(std::string_view program, const CLI::App& sub) {
  // Only required options are listed, in the order CLI11 returns them. A subcommand "run" with a
  // required "--request" gives "Usage: qv-process run [OPTIONS] --request <REQUEST>".
  std::string usage = fmt::format("Usage: {} {} [OPTIONS]", program, sub.get_name());
  for (const auto* opt : sub.get_options()) {
    if (opt->get_required()) usage += fmt::format(" {} <{}>", opt->get_name(), opt->get_option_text());
  }
  return usage;
}

// Without a filter, get_subcommands lists the subcommands that were parsed, and the loop keeps the
// last one. When none was parsed, the generic top-level usage is returned.
std::string usage_of(const CLI::App& app, std::string_view program) {
  const CLI::App* sub = nullptr;
  for (const auto* s : app.get_subcommands()) sub = s;
  if (!sub) return fmt::format("Usage: {} [OPTIONS] <COMMAND>", program);
  return subcommand_usage(program, *sub);
}

// A subcommand's help shows the usage line of its usage errors.
class SubcommandUsage final : public CLI::Formatter {
 public:
  explicit SubcommandUsage(std::string program) : program_(std::move(program)) {}
  std::string make_usage(const CLI::App* app, std::string name) const override {
    // Only the top-level app has no parent and keeps CLI11's own usage line. Subcommands show the
    // same line that subcommand_usage gives their usage errors.
    if (app->get_parent() == nullptr) return CLI::Formatter::make_usage(app, std::move(name));
    return subcommand_usage(program_, *app) + "\n";
  }

 private:
  std::string program_;
};

// The message of a command line without a known subcommand: the word given in
// its place, if any, and the subcommands there are.
std::string subcommand_error(const CLI::App& app, const std::string& fallback) {
  // The always-true filter makes get_subcommands list every defined subcommand, not only parsed
  // ones. The names are joined with ", ".
  std::string names;
  for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    names += (names.empty() ? "" : ", ") + sub->get_name();
  // The first leftover word without a leading dash is taken as the misspelled subcommand. With
  // subcommands run and check, "qv-process rnu" gives "unrecognized subcommand 'rnu'" plus
  // "[subcommands: run, check]". With no such word, the fallback text is used.
  for (const std::string& word : app.remaining()) {
    if (word.starts_with('-')) continue;
    return fmt::format("unrecognized subcommand '{}'\n  [subcommands: {}]", word, names);
  }
  return fmt::format("{}\n  [subcommands: {}]", fallback, names);
}

// The message of an argument nothing took: the first such option on the
// command line (the value a misspelled option was given is left over too),
// else the first such word; none when every argument was taken.
std::optional<std::string> unexpected_argument(const CLI::App& app, int argc, char** argv) {
  // remaining(true) also gathers the leftovers of subcommands. Walking argv keeps command-line
  // order, and an option wins over a word. For "run --reqest x" the leftovers are "--reqest" and
  // "x", and "--reqest" is named.
  const std::vector<std::string> left = app.remaining(true);
  if (left.empty()) return std::nullopt;
  std::optional<std::string_view> word;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (std::find(left.begin(), left.end(), arg) == left.end()) continue;
    if (arg.starts_with('-')) return fmt::format("unexpected argument '{}' found", arg);
    if (!word) word = arg;
  }
  // When no argv entry matches a leftover exactly, the first leftover is named.
  return fmt::format("unexpected argument '{}' found", word.value_or(left.front()));
}

// The version is the project's, as the build configured it.
std::string version_text() {
  // Always uses kCommandName, not the invoked name.
  return fmt::format("{} {}", kCommandName, qv_common::about::build_metadata().at("QV_VERSION"));
}

}  // namespace

std::string config_banner(std::string_view label, std::string_view program) {
  // The rule is '#' followed by 44 dashes. It frames the single fixed line, and the banner starts
  // and ends with blank lines.
  const std::string rule = "#" + std::string(44, '-');
  return fmt::format("\n# {} configuration for {}\n{}\n# This command does not have configuration\n{}\n\n", label,
                     program, rule, rule);
}

void exit_code(int code) {
  // _exit does not flush stdio buffers, so pending output would be lost without these two flushes.
  std::fflush(stdout);
  std::fflush(stderr);
  // Work left on the pools may still run; leave without static destructors, which would wait for it.
  _exit(code);
}

// Maps the status to its numeric code through qv_common::exit_code.
void exit(qv_common::ExitStatus status) { exit_code(qv_common::exit_code(status)); }

LauncherOptions cli_parse(int argc, char** argv, std::optional<fs::path> config_dir, ProgramParams& params) {
  const auto remembered = obtain_current_dir();
  // An explicit config_dir wins; otherwise the folder comes from obtain_config_dir.
  const auto folder = config_dir ? config_dir : obtain_config_dir();
  (void)move_to_dir(folder);  // parsing then happens where we are

  // The basename of argv[0] keeps usage and help lines in the form the user typed.
  const std::string program = argc > 0 ? fs::path(argv[0]).filename().string() : std::string(kCommandName);
  CLI::App app{"", program};
  app.formatter(std::make_shared<SubcommandUsage>(program));  // subcommands take it over when added
  app.set_version_flag("-V,--version", version_text());
  // Exactly one subcommand must be given; none or two raises a CLI11 parse error.
  app.require_subcommand(1);

  LauncherOptions options;
  std::string config_value;
  std::vector<std::string> config_files;
  std::string log_config;
  // The option pointers are kept so that their counts can be checked after parsing.
  auto* config_opt =
      app.add_option("--config", config_value, "Print the current or default configuration")->option_text("CONFIG");
  app.add_flag("--stdin-config", options.stdin_config, "Whether to ingest additional config from stdin");
  // expected(1) takes one value per occurrence, and TakeAll keeps every occurrence in command-line
  // order, which is the order the files are later applied in.
  auto* files_opt =
      app.add_option("--config-file", config_files,
                     "Path to a YAML configuration file. Repeatable; the files are applied as the highest-precedence "
                     "YAML sources in the given order (each later file overriding earlier ones), after the discovered "
                     "files and before env vars and stdin.")
          ->option_text("CONFIG_FILE")
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* log_opt =
      app.add_option("-c,--log-config", log_config, "Path to a logging config YAML.")->option_text("LOG_CONFIG");
  // Must come before the add_work loop, so that the program's subcommands receive "--work" as
  // well.
  params.define(app);
  // The work folder, which only the logging start-up reads (from the process
  // arguments, as their first "--work" and the argument after it). Taken here
  // before and after the subcommand, so the command line does not refuse it.
  std::vector<std::string> work;
  // Each occurrence appends its value to work, wherever it appears; the count and the value are
  // checked after parsing.
  const auto add_work = [&work](CLI::App& where) {
    where
        .add_option_function<std::vector<std::string>>(
            "--work",
            [&work](const std::vector<std::string>& values) { work.insert(work.end(), values.begin(), values.end()); },
            "Work folder: the log files go to its folder 'log'")
        ->option_text("WORK")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  add_work(app);
  for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) add_work(*sub);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Shows the help of the parsed subcommand when there is one, else the top-level help.
    std::string help = app.help();
    for (const auto* sub : app.get_subcommands()) help = sub->help();
    std::fwrite(help.data(), 1, help.size(), stdout);
    exit_code(0);
  } catch (const CLI::CallForAllHelp&) {
    std::string help = app.help("", CLI::AppFormatMode::All);
    std::fwrite(help.data(), 1, help.size(), stdout);
    exit_code(0);
  } catch (const CLI::CallForVersion&) {
    std::printf("%s\n", version_text().c_str());
    exit_code(0);
  } catch (const CLI::RequiredError& e) {
    // A misspelled required option is named before the option it leaves missing.
    if (app.get_subcommands().empty()) usage_error(subcommand_error(app, e.what()), usage_of(app, program));
    // Otherwise a leftover argument is named before the missing option, since it is likely its
    // misspelling.
    usage_error(unexpected_argument(app, argc, argv).value_or(e.what()), usage_of(app, program));
  } catch (const CLI::ExtrasError& e) {
    usage_error(unexpected_argument(app, argc, argv).value_or(e.what()), usage_of(app, program));
  } catch (const CLI::ParseError& e) {
    usage_error(e.what(), usage_of(app, program));
  }

  // The value is checked by hand, so only "default" and "current" are accepted, with the possible
  // values listed on error.
  if (config_opt->count() > 0) {
    if (config_value == "default") {
      options.config = ConfigArg::Default;
    } else if (config_value == "current") {
      options.config = ConfigArg::Current;
    } else {
      usage_error(fmt::format("invalid value '{}' for '--config <CONFIG>'\n  [possible values: default, current]",
                              config_value),
                  usage_of(app, program));
    }
  }
  // An empty value, as in --config-file "", is refused rather than turned into an empty path.
  for (const auto& file : config_files) {
    if (file.empty())
      usage_error("a value is required for '--config-file <CONFIG_FILE>' but none was supplied",
                  usage_of(app, program));
    options.config_file.emplace_back(file);
  }
  (void)files_opt;
  if (log_opt->count() > 0) {
    if (log_config.empty())
      usage_error("a value is required for '--log-config <LOG_CONFIG>' but none was supplied", usage_of(app, program));
    options.log_config = log_config;
  }
  // CLI11 would accept the "=" form, but the logging start-up reads only "--work" followed by a
  // separate argument, so the joined form is refused.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--work="))
      usage_error("'--work=<WORK>' is not read: write '--work <WORK>'", usage_of(app, program));
  }
  // Counts values from the top level and the subcommand together; "--work a" given before and
  // after the subcommand is refused.
  if (work.size() > 1)
    usage_error("the argument '--work <WORK>' cannot be used multiple times", usage_of(app, program));
  if (!work.empty() && work.front().empty())
    usage_error("a value is required for '--work <WORK>' but none was supplied", usage_of(app, program));
  if (!work.empty() && !qv_common::text::is_utf8(work.front()))
    usage_error("invalid UTF-8 was detected in one or more arguments", usage_of(app, program));
  // Runs before moving back, so relative paths in the program's values are read against the
  // configuration folder. An empty usage from the program falls back to the generic one.
  if (auto failure = params.finish(app))
    usage_error(failure->message, failure->usage.empty() ? usage_of(app, program) : failure->usage);

  // Failing to restore the folder is fatal, because the caller would otherwise run in the
  // configuration folder.
  if (auto back = move_to_dir(remembered); !back.ok())
    qv_common::fatal::fatal(fmt::format("Fatal error moving back to current dir: {}", back.error()));
  return options;
}

void exec_async(int argc, char** argv, std::optional<fs::path> config_dir, std::optional<fs::path> instance_dir,
                ProgramParams& params, const Body& body) {
  log_parameters(argc, argv);
  qv_common::log::trace(kTarget, "Starting @ folder: '{}'", debug_path(qv_common::env::get_current_dir()));
  // Started before parsing, so it is already running when a parse error or help request ends the
  // process.
  std::jthread monitor = monitor::spawn(instance_dir);

  LauncherOptions options = cli_parse(argc, argv, config_dir, params);
  qv_common::ExitStatus status = qv_common::ExitStatus::Success;
  // "--config default" prints the banner without loading any source. "--config current" loads
  // first, so a broken source fails before the banner. Otherwise the body runs on the loaded
  // configuration.
  if (options.config == ConfigArg::Default) {
    std::fputs(config_banner("Default", params.program_name()).c_str(), stdout);
  } else if (options.config == ConfigArg::Current) {
    load_config(params.program_name(), config_dir, options.config_file, options.stdin_config);
    std::fputs(config_banner("Current", params.program_name()).c_str(), stdout);
  } else {
    load_config(params.program_name(), config_dir, options.config_file, options.stdin_config);
    status = body();
  }
  // _exit skips the jthread destructor, so the monitor is stopped and joined explicitly before
  // leaving.
  monitor.request_stop();
  monitor.join();
  exit(status);
}

}  // namespace qv_process::launcher
