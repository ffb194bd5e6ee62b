#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

// Instance settings: a flat table of text keys and text values that belongs to
// one server instance folder. A setting is looked up in the environment
// (QV_<KEY>, then QV__<INSTANCE>_<KEY>), in the instance's "settings.yaml"
// (re-read when it changes) and in the built-in template, in that order.
namespace qv_common::settings {

// Keys are lower case; every value is text.
using Settings = std::map<std::string, std::string>;

// Bound on the size of "settings.yaml"; a larger file does not load.
inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// The built-in template of defaults, as YAML text.
extern const std::string_view kTemplate;

// Reads the YAML mapping of a settings file: keys lower-cased, every value a YAML
// string. Anything else (a number, a boolean, null, a list or a mapping as a
// value; a document that is not a mapping) fails the whole text.
std::optional<Settings> parse(std::string_view yaml_text);

// Reads "settings.yaml" of an instance folder. A missing file is an empty table;
// a file that cannot be read or parsed yields nothing.
std::optional<Settings> load(const std::filesystem::path& instance_dir);

// The final name component of a folder as text ("worker1" for "/srv/worker1/"),
// none for a root or a path ending in "..".
std::optional<std::string> final_component(const std::filesystem::path& folder);

// Moves the per-user seed "<home>/.plomtrix/settings_<name>.yaml" to
// "<instance>/settings.yaml" when the seed exists and the target does not.
// A seed that is a symbolic link is moved as a link (not followed). Failures are
// fatal; a move that fails part way leaves the seed where it was.
void move_seed(const std::filesystem::path& instance_dir, const std::filesystem::path& home_dir);

class SettingsManager {
 public:
  using Clock = std::chrono::system_clock;

  // Reads QV_PATH_INSTANCE, moves the seed into the instance folder and loads
  // its settings.
  static std::unique_ptr<SettingsManager> create();

  SettingsManager(Settings table, Clock::time_point loaded, std::optional<std::string> instance_dir);

  // One line "- '<key>': '<value>'" per entry, or "No instance settings specified.".
  std::string table() const;

  // Reloads "settings.yaml" when it is newer than the table; empties the table
  // when the file is gone.
  void init();

  // Steps after the manager exists: QV_<KEY>, QV__<INSTANCE>_<KEY>, the reloaded
  // table, the template.
  std::optional<std::string> lookup(std::string_view key);

  std::optional<std::string> instance_dir() const;

 private:
  void store_instance_dir(const std::string& dir);

  mutable std::shared_mutex state_mutex_;
  Settings table_;
  Clock::time_point loaded_;

  mutable std::shared_mutex instance_mutex_;
  std::optional<std::string> instance_dir_;
};

// The process-wide manager, created on first use.
SettingsManager& MANAGER();

// The built-in template of defaults, read on first use.
const Settings& SETTINGS();

// The value of one setting, or none.
std::optional<std::string> lookup_setting(std::string_view key);

}  // namespace qv_common::settings
