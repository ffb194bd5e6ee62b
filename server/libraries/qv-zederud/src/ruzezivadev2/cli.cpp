/*
 * Builds the command line: define registers five subcommands with CLI11, and each subcommand's
 * option texts are kept raw. After parsing, finish resolves and checks the texts of the one parsed
 * subcommand into TransporterParams, stopping at the first failure. run picks Arrow's allocator
 * first, then hands the argument vector to the launcher, whose callback runs run_commands on the
 * finished params.
 */
#include "ruzezivadev2/cli.h"

#include <array>
#include <charconv>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "launcher/cli.h"
#include "qv_common/env.h"
#include "qv_common/text.h"
#include "qv_zederud/codecs.h"
#include "ruzezivadev2/arrow_memory.h"
#include "ruzezivadev2/body.h"
#include "ruzezivadev2/request/options.h"
#include "ruzezivadev2/request/resolve.h"

namespace qv_zederud::ruzezivadev2::cli {

namespace fs = std::filesystem;

namespace {

// Accepts one leading '+' and then decimal digits only, and the whole text must be used. For
// example, "+12" gives 12, while "", "-1", " 7", "12MB" and a value past T's range all give
// nullopt.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Uses symlink_status, so a link is not followed and a dangling link counts as present. Any error
// reported while checking makes the result false.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// The footer is split here so that the codec names, taken from the codec table at define time, go
// between the two halves.
constexpr std::string_view kHelpBeforeCodecs =
    "A location is `{ uri, configs }`. `configs` accepts friendly keys per provider\n"
    "(each maps to the blobstore canonical key):\n"
    "  s3:    access_key_id, secret_access_key, session_token, region, endpoint,\n"
    "         allow_http, anonymous|skip_signature   (required: creds + region/endpoint)\n"
    "  azure: account_name, account_key, sas_token, endpoint, allow_http\n"
    "         (required: account_name + account_key|sas_token)\n"
    "  gcs:   service_account_key, service_account, allow_http\n"
    "         (required: service_account_key|service_account)\n"
    "  file:  no config keys.\n"
    "\n"
    "FORMATS (copy / find-copy): set both source_format and target_format to convert;\n"
    "omit both for a pure byte move. Each is `{ format: <fmt> }` (or, for csv,\n"
    "`{ format: csv, options: { has_header: <bool>, delimiter: <char> } }`).\n"
    "  read:  parquet | csv | ndjson | avro | text     write: parquet | csv | ndjson | avro\n"
    "CODECS: decompress (on read) / compress (on write) are orthogonal to format:\n";
// The codecs' request names go between the two.
constexpr std::string_view kHelpAfterCodecs =
    "\n"
    "VALUE RESOLUTION (uri + every config value):\n"
    "  env:<VAR>   environment variable VAR (errors if unset)\n"
    "  val:<VALUE> literal VALUE (escape hatch)\n"
    "  <VALUE>     verbatim\n";

struct SubcommandSpec {
  const char* name;
  const char* about;
  request::CommandKind kind;
};

// Index i of this table is also the index of the subcommand's RawArgs in raw_, and finish relies
// on that pairing.
constexpr std::array<SubcommandSpec, 5> kSubcommands{{
    {"find", "List files matching a wildcard filename (with lastmod offset support)", request::CommandKind::Find},
    {"find-copy", "Find files and copy/convert them into a destination folder", request::CommandKind::FindCopy},
    {"copy", "Copy/convert an explicit list of (from, to) files", request::CommandKind::Copy},
    {"delete", "Delete a list of files (a file that cannot be deleted is recorded)", request::CommandKind::Delete},
    {"samples", "Print sample request/response files for each operation", request::CommandKind::Samples},
}};

// The raw texts of one subcommand's options, parsed by the value parsers afterwards.
struct RawArgs {
  // The app pointer is the subcommand's CLI11 app; finish asks it whether this subcommand was the
  // one parsed.
  CLI::App* app = nullptr;
  // CLI11 stores each given option here as plain text. The texts may use env: or val:, so they are
  // resolved and parsed only in finish.
  std::string request, response, mb, staged, streaming;
  // count() on these pointers tells a given option from an omitted one. They stay null for
  // samples, which defines no options.
  CLI::Option* request_opt = nullptr;
  CLI::Option* response_opt = nullptr;
  CLI::Option* mb_opt = nullptr;
  CLI::Option* staged_opt = nullptr;
  CLI::Option* streaming_opt = nullptr;
};

class TransporterCommandLine : public qv_process::launcher::ProgramParams {
 public:
  std::string program_name() const override { return "qv-ruzezivadev2"; }

  void define(CLI::App& app) override {
    for (std::size_t i = 0; i < kSubcommands.size(); ++i) {
      const auto& spec = kSubcommands[i];
      RawArgs& raw = raw_[i];
      raw.app = app.add_subcommand(spec.name, spec.about);
      // samples takes no options, so finish never reaches the null option pointers of its row.
      if (spec.kind == request::CommandKind::Samples) continue;
      raw.request_opt =
          raw.app->add_option("--request", raw.request, "Request YAML file")->option_text("REQUEST")->required();
      raw.response_opt = raw.app->add_option("--response", raw.response, "Response YAML file to write")
                             ->option_text("RESPONSE")
                             ->required();
      raw.mb_opt = raw.app
                       ->add_option("--staging-threshold-mb", raw.mb,
                                    "Files at/above this size (MB) are staged (download \u2192 local convert \u2192 "
                                    "upload) for resilience instead of converted in-memory. Default: 256. Accepts "
                                    "env:/val:.")
                       ->option_text("MB");
      raw.staged_opt =
          raw.app
              ->add_option("--max-staged", raw.staged, "Max staged file jobs in flight. Default: 4. Accepts env:/val:.")
              ->option_text("MAX_STAGED");
      raw.streaming_opt = raw.app
                              ->add_option("--max-streaming", raw.streaming,
                                           "Max streaming file jobs in flight (admitted even when staged is full). "
                                           "Default: 8. Accepts env:/val:.")
                              ->option_text("MAX_STREAMING");
    }
    // after the subcommands, which would inherit it
    app.footer(fmt::format("{}  {}\n{}", kHelpBeforeCodecs, fmt::join(codec_request_names(), " | "), kHelpAfterCodecs));
  }

  // Only the subcommand CLI11 parsed is handled, and its kind is recorded first. An omitted option
  // leaves its default in args. Options are checked in a fixed order (request, response,
  // threshold, staged, streaming), so the first bad one is the one reported, such as "invalid
  // value 'x' for '--max-staged <MAX_STAGED>': ...".
  std::optional<UsageError> finish(CLI::App&) override {
    for (std::size_t i = 0; i < kSubcommands.size(); ++i) {
      RawArgs& raw = raw_[i];
      if (!raw.app->parsed()) continue;
      params_.command.kind = kSubcommands[i].kind;
      if (kSubcommands[i].kind == request::CommandKind::Samples) return std::nullopt;
      request::CmdArgs& args = params_.command.args;
      std::optional<UsageError> failure;
      auto parse = [&](CLI::Option* opt, const std::string& text, std::string_view shown, auto parser, auto& out) {
        // Once one option has failed, the rest are skipped, so exactly one usage error is
        // returned.
        if (failure || opt->count() == 0) return;
        // UTF-8 is checked before the value is resolved, so an environment lookup never sees
        // invalid text.
        if (!qv_common::text::is_utf8(text)) {
          failure = UsageError{"invalid UTF-8 was detected in one or more arguments", ""};
          return;
        }
        auto parsed = parser(text);
        if (!parsed.ok()) {
          failure =
              UsageError{fmt::format("invalid value '{}' for '{}': {}", text, shown, parsed.error().message()), ""};
          return;
        }
        out = std::move(parsed).value();
      };
      // The request file must already exist, and the response file must not exist yet.
      parse(raw.request_opt, raw.request, "--request <REQUEST>", existing_file, args.request);
      parse(raw.response_opt, raw.response, "--response <RESPONSE>", non_existing_file, args.response);
      parse(raw.mb_opt, raw.mb, "--staging-threshold-mb <MB>", parse_mb, args.staging_threshold_mb);
      parse(raw.staged_opt, raw.staged, "--max-staged <MAX_STAGED>", parse_count, args.max_staged);
      parse(raw.streaming_opt, raw.streaming, "--max-streaming <MAX_STREAMING>", parse_count, args.max_streaming);
      return failure;
    }
    // No subcommand was parsed, so params_ keeps its defaults.
    return std::nullopt;
  }

  const request::TransporterParams& params() const { return params_; }

 private:
  std::array<RawArgs, kSubcommands.size()> raw_;
  request::TransporterParams params_;
};

}  // namespace

// A relative text is joined to the working directory. An absolute text replaces it entirely, as
// filesystem path joining does, so "/tmp/r.yaml" stays as it is and "r.yaml" becomes <cwd>/r.yaml.
fs::path full_path(std::string_view text) { return qv_common::env::get_current_dir() / fs::path(text); }

// env: and val: are resolved first. The error names the resolved text rather than the full path.
Result<fs::path> existing_file(std::string_view value) {
  QV_TRY(std::string resolved, request::resolve_value(value));
  fs::path path = full_path(resolved);
  if (!entry_exists(path)) return TransporterError::RequestFileNotFound{resolved};
  return path;
}

Result<fs::path> non_existing_file(std::string_view value) {
  QV_TRY(std::string resolved, request::resolve_value(value));
  fs::path path = full_path(resolved);
  if (entry_exists(path)) return TransporterError::ResponseFileExists{resolved};
  return path;
}

// For example, "val:300" resolves to "300" and gives 300. A number above kMaxStagingThresholdMb is
// refused with a reason, while a non-number is refused without one.
Result<std::uint64_t> parse_mb(std::string_view value) {
  QV_TRY(std::string resolved, request::resolve_value(value));
  auto parsed = parse_unsigned<std::uint64_t>(resolved);
  if (!parsed) return TransporterError::InvalidOption{"staging-threshold-mb", resolved};
  if (*parsed > request::kMaxStagingThresholdMb)
    return TransporterError::InvalidOption{
        "staging-threshold-mb", resolved,
        fmt::format("more than {} MB, the most bytes a count holds", request::kMaxStagingThresholdMb)};
  return *parsed;
}

// There is no upper bound, and zero is accepted. The option name in the error covers both flags,
// since the same parser serves them.
Result<std::size_t> parse_count(std::string_view value) {
  QV_TRY(std::string resolved, request::resolve_value(value));
  auto parsed = parse_unsigned<std::size_t>(resolved);
  if (!parsed) return TransporterError::InvalidOption{"max-staged/max-streaming", resolved};
  return *parsed;
}

// The allocator must be chosen before anything allocates through Arrow. command_line is static, so
// the callback, which captures nothing, can reach it and read its params after parsing.
void run(int argc, char** argv) {
  arrow_memory::choose_allocator();
  static TransporterCommandLine command_line;
  qv_process::launcher::exec_async(argc, argv, std::nullopt, std::nullopt, command_line,
                                   [] { return run_commands(command_line.params()); });
}

}  // namespace qv_zederud::ruzezivadev2::cli
