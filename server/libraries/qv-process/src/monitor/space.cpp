#include "monitor/space.h"

#include <sys/stat.h>

#include <vector>

#include <fmt/format.h>

namespace qv_process::monitor {
namespace {

namespace fs = std::filesystem;

bool is_hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Whether the name's extension, as the text after its last dot, is exactly "log";
// a leading dot starts a hidden name, not an extension.
bool has_log_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "log") == 0;
}

// Walks the folders below `root` without recursion (no depth can exhaust the
// stack) and without following links, calling `visit` for every entry that is
// not a folder. Folders that cannot be listed are passed over.
template <class Visit>
void walk(const fs::path& root, bool skip_hidden, Visit visit) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (skip_hidden && is_hidden(name)) continue;
      std::error_code type_ec;
      const auto status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        pending.push_back(it->path());
      } else {
        visit(it->path(), name);
      }
    }
  }
}

std::uint64_t regular_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t followed_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

SpaceValue value_of(const fs::path& path, std::uint64_t size) {
  return SpaceValue{path, size, convert_to_human_gib(size)};
}

}  // namespace

std::string convert_to_human_gib(std::uint64_t bytes) {
  return fmt::format("{:.3f} GiB", static_cast<double>(bytes) / static_cast<double>(1ull << 30));
}

SpaceValue folder_space(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  std::uint64_t size = 0;
  if (!ec && fs::is_regular_file(status)) {
    size = regular_size(path);
  } else if (!ec && fs::is_directory(status)) {
    walk(path, false, [&](const fs::path& file, const std::string&) { size += regular_size(file); });
  }
  return value_of(path, size);
}

SpaceValue filtered_folder_space(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  std::uint64_t size = 0;
  if (!ec && fs::is_directory(status)) {
    walk(path, true, [&](const fs::path& file, const std::string& name) {
      if (has_log_extension(name)) size += followed_size(file);
    });
  } else if (!ec && has_log_extension(path.filename().string())) {
    size = followed_size(path);
  }
  return value_of(path, size);
}

}  // namespace qv_process::monitor
