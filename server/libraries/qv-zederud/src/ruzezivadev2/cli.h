#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "ruzezivadev2/error.h"

namespace qv_zederud::ruzezivadev2 {

namespace fs = std::filesystem;

// The settings of one copy or find-copy run.
struct TransferOptions {
  std::uint64_t staging_threshold = 256ull << 20;  // bytes
  std::size_t batch_size = 8192;                   // rows
  std::size_t infer_records = 1024;                // records
  std::size_t max_staged = 4;
  std::size_t max_streaming = 8;
};

// The arguments shared by find, find-copy, copy and delete.
struct CmdArgs {
  fs::path request;   // absolute
  fs::path response;  // absolute
  std::optional<std::uint64_t> staging_threshold_mb;
  std::optional<std::size_t> max_staged;
  std::optional<std::size_t> max_streaming;

  // Defaults for what was not given; a threshold of 2^44 MB or more saturates.
  TransferOptions options() const;
};

enum class CommandKind { Find, FindCopy, Copy, Delete, Samples };

struct Command {
  CommandKind kind = CommandKind::Samples;
  CmdArgs args;  // unused by samples
};

struct TransporterParams {
  Command command;
};

namespace cli {

// The working folder joined with the text; an absolute text stays as it is.
fs::path full_path(std::string_view text);

// --request: resolved ("env:"/"val:"), made absolute, and it must exist.
Result<fs::path> existing_file(std::string_view value);
// --response: resolved, made absolute, and it must not exist.
Result<fs::path> non_existing_file(std::string_view value);
// --staging-threshold-mb: an unsigned 64-bit decimal number.
Result<std::uint64_t> parse_mb(std::string_view value);
// --max-staged, --max-streaming: an unsigned count; zero is accepted.
Result<std::size_t> parse_count(std::string_view value);

// The transporter's launcher start: parses the command line and runs the command. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace cli
}  // namespace qv_zederud::ruzezivadev2
