#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_common/result.h"

// The logging configuration file "log.yaml": named profiles, each with a level,
// filter directives, the default output and format, and further sinks.
namespace qv_common::logging {

// Line formats, written in "log.yaml" as "full", "compact", "compactcolored",
// "compactspinner", "compactcoloredspinner" and "cri".
enum class LogFormat { Full, Compact, CompactColored, CompactSpinner, CompactColoredSpinner, Cri };

// "stdout" or "file".
enum class LogProfileOutput { Stdout, File };
enum class LogSinkOutput { Stdout, File };

struct LogSinkConfig {
  std::optional<std::string> file;  // relative: under the log folder
  std::vector<std::string> directives;
  LogSinkOutput output = LogSinkOutput::File;
  std::optional<LogFormat> format;  // none: the default layer's format
  std::optional<bool> without_time;
};

struct LogProfile {
  std::string level;
  std::vector<std::string> directives;
  std::vector<LogSinkConfig> sinks;
  LogProfileOutput output = LogProfileOutput::File;
  std::optional<LogFormat> format;  // none: full
};

struct LogConfig {
  std::string profile;
  std::unordered_map<std::string, LogProfile> profiles;
};

// Reads a configuration document; the error is the parser's or decoder's text.
Result<LogConfig, std::string> parse_config(std::string_view text);

// Reads and parses one "log.yaml". A missing file yields nothing silently; a
// file that cannot be read or parsed yields nothing with a notice.
std::optional<LogConfig> load_from_path(const std::filesystem::path& path);

// True without a configuration; otherwise whether it defines exactly that profile.
bool profile_exists(std::string_view name, const std::optional<LogConfig>& config);

}  // namespace qv_common::logging
