#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Disk space taken by the folders of a server instance.
namespace qv_process::monitor {

// What one measured place holds: its path, its size in bytes and that size for people.
struct SpaceValue {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::string human;

  bool operator==(const SpaceValue&) const = default;
};

// Labelled measurements, in the order they were taken.
using Space = std::vector<std::pair<std::string, SpaceValue>>;

// The size of what `path` names, a final symbolic link not followed: a file's
// length, or the total length of the files below a folder (links inside are not
// followed either). Anything else, and whatever cannot be read, counts 0.
SpaceValue folder_space(const std::filesystem::path& path);

// The total size of the files named "*.log" below `path` (links followed for the
// size, not walked into); hidden entries are skipped and unreadable ones count 0.
SpaceValue filtered_folder_space(const std::filesystem::path& path);

// Bytes in GiB with three decimals: "1.500 GiB".
std::string convert_to_human_gib(std::uint64_t bytes);

}  // namespace qv_process::monitor
