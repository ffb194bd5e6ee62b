/*
 * Keeps the process's instance settings, a table of lower-cased text keys read from settings.yaml
 * in the folder named by QV_PATH_INSTANCE. Environment variables take priority over that table,
 * and the built-in template is the fallback. create first moves a per-user seed file into the
 * instance folder, by rename or by copy and unlink across devices, and never replaces an existing
 * file. Every lookup calls init, which re-reads the file when its mtime is newer than the last
 * load and empties the table when the file is gone. state_mutex_ guards the table and load time;
 * instance_mutex_ guards the remembered folder.
 */
#include "qv_common/settings/settings.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "qv_common/env.h"
#include "qv_common/fatal.h"
#include "qv_common/files.h"
#include "qv_common/log/log.h"
#include "qv_common/random.h"
#include "qv_common/text.h"
#include "qv_common/yaml/parse.h"

namespace qv_common::settings {

// Every value is quoted because parse refuses any non-string value. SETTINGS falls back to an
// empty table when this text fails to parse.
const std::string_view kTemplate =
    "# Settings of this server instance, shared by every program run in it.\n"
    "# Every value is text. Quote values that YAML would read as something\n"
    "# else (true, 10, 1.5, null), or the whole file will not load.\n"
    "# The environment variables QV_<KEY> and QV__<INSTANCE>_<KEY> win over\n"
    "# this file.\n"
    "\n"
    "# Whether log lines carry terminal escape codes (colours). Only \"true\"\n"
    "# turns them on; \"false\", any other value or no value mean off.\n"
    "log_with_ansi: \"false\"\n"
    "\n"
    "# How ephemeral worker runs log their environment variables:\n"
    "# \"none\" does not log them (the meaning when unset), \"name\" logs the\n"
    "# names only, \"value\" logs names and values.\n"
    "env_log_mode: \"name\"\n";

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "qv_common::settings";
constexpr const char* kInstanceVar = "QV_PATH_INSTANCE";
constexpr std::string_view kFileName = "settings.yaml";

// A scalar mapping key as text; collections and null are not keys of a settings table.
std::optional<std::string> key_text(const yaml::Value& key) {
  // Integers go through to_string, so a key 10 becomes "10". Any other kind yields nothing, and
  // that fails the whole parse.
  switch (key.kind()) {
    case yaml::Value::Kind::String: return key.as_string();
    case yaml::Value::Kind::Bool: return std::string(key.as_bool() ? "true" : "false");
    case yaml::Value::Kind::Int: return key.as_integer().to_string();
    default: return std::nullopt;
  }
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  // lstat, so a dangling symbolic link still counts as present.
  return ::lstat(path.c_str(), &st) == 0;
}

[[noreturn]] void relocation_failed(int err) {
  fatal::fatal(fmt::format("Unable to relocate instance settings seed: {}", files::os_error_text(err)));
}

// Creates `to` without replacing anything: EEXIST when it is already there.
int link_into_place(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the check and the move one step. EINVAL or ENOSYS mean the kernel or
  // file system does not offer it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // the file system cannot refuse to replace: check, then rename
  if (entry_exists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Copies the seed's content and permissions into a hidden sibling of the target,
// then puts the copy in place. Returns 0, EEXIST when the target appeared
// meanwhile, or the error; the seed is untouched either way.
int copy_into_place(const fs::path& seed, const fs::path& target) {
  struct stat st {};
  if (::lstat(seed.c_str(), &st) != 0) return errno;
  // A seed that is a link is recreated as a link with the same target text, not copied through.
  // symlink gives EEXIST when the target exists, just as link_into_place does.
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> link(static_cast<std::size_t>(st.st_size) + 1);
    const ssize_t n = ::readlink(seed.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    return ::symlink(std::string(link.data(), static_cast<std::size_t>(n)).c_str(), target.c_str()) == 0 ? 0 : errno;
  }
  const int in = files::retry_interrupted([&] { return ::open(seed.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
  if (in < 0) return errno;
  // The copy is a hidden sibling with 32 random characters in its name. It sits on the target's
  // file system for the final rename, and O_EXCL never meets a leftover file.
  const fs::path temp = target.parent_path() / fmt::format(".{}.{}", target.filename().string(), random::password());
  const int out = files::retry_interrupted(
      [&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); });
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = files::retry_interrupted([&] { return ::read(in, buffer, sizeof buffer); });
    // A read of 0 is end of file and ends the copy with err still 0.
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    err = files::write_fully(out, std::string_view(buffer, static_cast<std::size_t>(n)));
    if (err != 0) break;
  }
  // The temporary starts at 0600 and gets the seed's mode only after the content is written. The
  // mask 07777 keeps the permission and special bits and drops the file type.
  if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
  // fsync runs before the rename, so the file that appears at the target has its content on disk.
  if (err == 0 && files::retry_interrupted([&] { return ::fsync(out); }) != 0) err = errno;
  ::close(in);
  // A close error is recorded only when nothing failed earlier, so the first error is the one
  // returned.
  if (::close(out) != 0 && err == 0) err = errno;
  if (err == 0) err = link_into_place(temp, target);
  // Any failure, including EEXIST from the rename, removes the temporary file and leaves the seed.
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

// Moves `seed` to `target` (whose folder exists) without replacing a target
// that appeared meanwhile; across devices by copying and then removing the seed.
void move_file(const fs::path& seed, const fs::path& target) {
  int err = link_into_place(seed, target);
  // EXDEV means seed and target are on different file systems. It is the only error that falls
  // back to copying.
  if (err == EXDEV) {
    log::info(kTarget, "Detected a cross-device link! Falling back to copy + remove.");
    err = copy_into_place(seed, target);
    // The seed is unlinked only after its copy is in place. An EEXIST from the copy leaves the
    // seed too.
    if (err == 0 && ::unlink(seed.c_str()) != 0) err = errno;
  }
  // EEXIST is not fatal: a target that appeared meanwhile is kept, and the seed stays where it
  // was.
  if (err != 0 && err != EEXIST) relocation_failed(err);
}

std::optional<std::string> instance_from_env() { return env::var_lossy(kInstanceVar); }

std::optional<SettingsManager::Clock::time_point> modification_time(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  // st_mtim's seconds and nanoseconds are cast to the clock's duration, so the mtime compares
  // directly with loaded_.
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return SettingsManager::Clock::time_point(std::chrono::duration_cast<SettingsManager::Clock::duration>(since_epoch));
}

void emit(log::Level level, std::string message) {
  // Without a sink the message is dropped instead of emitted.
  if (log::has_sink()) log::emit(level, kTarget, std::move(message));
}

}  // namespace

std::optional<Settings> parse(std::string_view yaml_text) {
  auto doc = yaml::parse(yaml_text);
  if (!doc.ok()) return std::nullopt;
  Settings out;
  // A null document is an empty table; a document that does not parse yields nothing.
  if (doc->is_null()) return out;
  if (!doc->is_mapping()) return std::nullopt;
  for (const auto& [key, value] : doc->as_mapping()) {
    auto name = key_text(key);
    // A tagged value is refused even when it is a string. Keys differing only in case, such as
    // "Port" and "port", share one entry, and the later one wins.
    if (!name || !value.is_string() || !value.tag().empty()) return std::nullopt;
    out[text::ascii_lower(*name)] = value.as_string();
  }
  return out;
}

std::optional<Settings> load(const fs::path& instance_dir) {
  auto text = files::read_file(instance_dir / kFileName, kMaxSettingsBytes);
  if (!text.ok()) {
    const int code = text.error().code;
    // ENOTDIR covers an instance path that runs through a file. Both codes mean the file is
    // absent, not broken.
    if (code == ENOENT || code == ENOTDIR) return Settings{};  // an optional source
    return std::nullopt;
  }
  return parse(*text);
}

std::optional<std::string> final_component(const fs::path& folder) {
  std::optional<std::string> last;
  for (const auto& part : folder) {
    const std::string name = part.string();
    // Root parts, "." and the empty part left by a trailing separator are skipped. "/srv/worker1/"
    // therefore ends at "worker1", while "/srv/.." ends at "..", which yields nothing.
    if (name.empty() || name == "." || part == folder.root_path() || part == folder.root_directory()) continue;
    last = name;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

void move_seed(const fs::path& instance_dir, const fs::path& home_dir) {
  auto name = final_component(instance_dir);
  if (!name) return;
  const fs::path seed = home_dir / ".plomtrix" / fmt::format("settings_{}.yaml", *name);
  const fs::path target = instance_dir / kFileName;
  // Nothing moves when there is no seed or the target already exists, even as a dangling link.
  if (!entry_exists(seed) || entry_exists(target)) return;
  std::error_code ec;
  fs::create_directories(instance_dir, ec);
  if (ec) fatal::fatal(fmt::format("Unable to prepare instance settings seed: {}", files::os_error_text(ec.value())));
  move_file(seed, target);
}

std::unique_ptr<SettingsManager> SettingsManager::create() {
  // The environment is read again after move_seed. loaded_ starts at Clock::now(), so init reloads
  // only a file modified after creation.
  if (auto dir = instance_from_env()) move_seed(*dir, env::get_home_dir());
  auto dir = instance_from_env();
  Settings table;
  if (dir) table = load(*dir).value_or(Settings{});
  return std::make_unique<SettingsManager>(std::move(table), Clock::now(), std::move(dir));
}

SettingsManager::SettingsManager(Settings table, Clock::time_point loaded, std::optional<std::string> instance_dir)
    : table_(std::move(table)), loaded_(loaded), instance_dir_(std::move(instance_dir)) {}

std::string SettingsManager::table() const {
  std::shared_lock lock(state_mutex_);
  if (table_.empty()) return "No instance settings specified.";
  std::string out;
  for (const auto& [key, value] : table_) {
    if (!out.empty()) out += '\n';
    out += fmt::format("- '{}': '{}'", key, value);
  }
  return out;
}

std::optional<std::string> SettingsManager::instance_dir() const {
  std::shared_lock lock(instance_mutex_);
  return instance_dir_;
}

void SettingsManager::store_instance_dir(const std::string& dir) {
  std::unique_lock lock(instance_mutex_);
  // Only the first folder is kept; later calls never replace it.
  if (!instance_dir_) instance_dir_ = dir;
}

void SettingsManager::init() {
  auto dir = instance_dir();
  // With no remembered folder, the environment is asked again, so a QV_PATH_INSTANCE set after
  // create still takes effect.
  if (!dir) dir = instance_from_env();
  if (!dir) return;
  const fs::path file = fs::path(*dir) / kFileName;
  std::error_code ec;
  // An error from exists counts as "missing" and clears the table below.
  if (fs::exists(file, ec)) {
    auto modified = modification_time(file);
    // A file that vanished between the two checks keeps the current table.
    if (!modified) return;
    Clock::time_point loaded;
    {
      std::shared_lock lock(state_mutex_);
      loaded = loaded_;
    }
    // loaded_ becomes the file's mtime, not the current time, so any later write with a newer
    // mtime is picked up.
    if (*modified > loaded) {
      if (auto fresh = load(*dir)) {
        {
          std::unique_lock lock(state_mutex_);
          table_ = std::move(*fresh);
          loaded_ = *modified;
        }
        // table() takes its own shared lock. It runs only after the unique lock is released, since
        // shared_mutex cannot be locked twice by one thread.
        emit(log::Level::Debug, fmt::format("Loaded new instance settings. Current settings:\n{}", table()));
      } else {
        // loaded_ stays unchanged here, so every later lookup tries the read again until it
        // succeeds.
        emit(log::Level::Warn,
             fmt::format("Failed loading new instance settings. Keeping the current ones. Current settings:\n{}",
                         table()));
      }
      store_instance_dir(*dir);
    }
    return;
  }
  {
    std::unique_lock lock(state_mutex_);
    // A missing file empties the table, so lookups fall back to the template, not to the last
    // loaded values.
    table_.clear();
  }
  store_instance_dir(*dir);
}

std::optional<std::string> SettingsManager::lookup(std::string_view key) {
  // For key "log_with_ansi" and instance "/srv/worker1", this checks QV_LOG_WITH_ANSI first and
  // then QV__WORKER1_LOG_WITH_ANSI.
  if (auto value = env::var("QV_" + text::ascii_upper(key))) return value;
  if (auto dir = instance_from_env()) {
    if (auto name = final_component(*dir)) {
      if (auto value = env::var(fmt::format("QV__{}_{}", text::ascii_upper(*name), text::ascii_upper(key))))
        return value;
    }
  }
  // Every lookup that reaches the table first runs init, and so stats settings.yaml each time.
  init();
  const std::string lower = text::ascii_lower(key);
  {
    std::shared_lock lock(state_mutex_);
    if (auto it = table_.find(lower); it != table_.end()) return it->second;
  }
  const Settings& defaults = SETTINGS();
  // The template's keys were lower-cased by parse, so the lower-cased key matches them.
  if (auto it = defaults.find(lower); it != defaults.end()) return it->second;
  return std::nullopt;
}

SettingsManager& MANAGER() {
  // never destroyed: threads may still look settings up while the process exits
  static SettingsManager* const manager = SettingsManager::create().release();
  return *manager;
}

const Settings& SETTINGS() {
  // A template that fails to parse gives empty defaults instead of an error.
  static const Settings defaults = parse(kTemplate).value_or(Settings{});
  return defaults;
}

std::optional<std::string> lookup_setting(std::string_view key) { return MANAGER().lookup(key); }

}  // namespace qv_common::settings
