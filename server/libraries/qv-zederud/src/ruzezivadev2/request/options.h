#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

// The options of one run as the command line gives them.
namespace qv_zederud::ruzezivadev2::request {

// The settings of one copy or find-copy run.
struct TransferOptions {
  std::uint64_t staging_threshold = 256ull << 20;  // bytes
  std::size_t batch_size = 8192;                   // rows
  std::size_t infer_records = 1024;                // records
  std::size_t max_staged = 4;
  std::size_t max_streaming = 8;
  std::filesystem::path response;  // the response file, which no pair may write (none when empty)
};

// The arguments shared by find, find-copy, copy and delete.
struct CmdArgs {
  std::filesystem::path request;   // absolute
  std::filesystem::path response;  // absolute
  std::optional<std::uint64_t> staging_threshold_mb;
  std::optional<std::size_t> max_staged;
  std::optional<std::size_t> max_streaming;

  // Defaults for what was not given.
  TransferOptions options() const;
};

// The largest --staging-threshold-mb whose bytes a 64-bit count holds.
inline constexpr std::uint64_t kMaxStagingThresholdMb = (std::uint64_t{1} << 44) - 1;

enum class CommandKind { Find, FindCopy, Copy, Delete, Samples };

struct Command {
  CommandKind kind = CommandKind::Samples;
  CmdArgs args;  // unused by samples
};

struct TransporterParams {
  Command command;
};

}  // namespace qv_zederud::ruzezivadev2::request
