#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "qv_zederud/error.h"

namespace qv_zederud::ruzezivadev2::cli {

// The working folder joined with the text; an absolute text stays as it is.
std::filesystem::path full_path(std::string_view text);

// --request: resolved ("env:"/"val:"), made absolute, and it must exist.
Result<std::filesystem::path> existing_file(std::string_view value);
// --response: resolved, made absolute, and it must not exist.
Result<std::filesystem::path> non_existing_file(std::string_view value);
// --staging-threshold-mb: an unsigned 64-bit decimal number.
Result<std::uint64_t> parse_mb(std::string_view value);
// --max-staged, --max-streaming: an unsigned count; zero is accepted.
Result<std::size_t> parse_count(std::string_view value);

// The transporter's launcher start: parses the command line and runs the command. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace qv_zederud::ruzezivadev2::cli
