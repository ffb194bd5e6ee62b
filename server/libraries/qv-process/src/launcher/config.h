#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_common/result.h"
#include "qv_common/yaml/value.h"

// Layered configuration of a launcher program. From lowest to highest
// precedence: the defaults, "config.yaml" and "config_<user>.yaml" in the
// configuration folder, "<home>/.plomtrix/<program>.yaml", each --config-file
// (after placeholder substitution), the environment variables prefixed with the
// program name, and standard input. Mappings merge key by key; anything else in
// a later source replaces what came before.
namespace qv_process::launcher {

namespace fs = std::filesystem;

// Bound on each file and on standard input; a larger source fails to load.
inline constexpr std::size_t kMaxConfigBytes = 16 << 20;

// Loads the configuration of `program`, moving into the configuration folder
// (the given one, else the manifest's) for the time of the call. Every failure
// ends the process with a fatal error. The transporter's configuration has no
// fields, so the merged document is all there is to return.
qv_common::yaml::Value load_config(std::string_view program, const std::optional<fs::path>& config_dir,
                                   const std::vector<fs::path>& config_files, bool stdin_config, int stdin_fd = 0);

// Reads one --config-file and substitutes its placeholders: with CONTAINER_ROOT
// set through the full resolver, otherwise only "${env:NAME}" references.
std::string read_and_resolve(const fs::path& path);

// The full placeholder resolution of one file's text; failure is fatal.
std::string resolve_kubernetes(const fs::path& path, std::string_view text);

// The plain pass: each "${env:NAME}" whose variable is set (as text) becomes its
// value; everything else stays as written.
std::string substitute_env_references(std::string_view text);

// The user part of "config_<user>.yaml": the login name with spaces made
// hyphens, or "unknown" without a usable name.
std::string config_user_part(const std::optional<std::string>& login);

// The effective user's login name, when it can be read as text.
std::optional<std::string> login_name();

// The three discovered files of a folder and home folder, in precedence order.
std::vector<fs::path> discovered_files(const fs::path& folder, const fs::path& home, std::string_view program,
                                       std::string_view user);

// Merges `layer` into `base`: mappings key by key, anything else replaced.
void merge(qv_common::yaml::Value& base, qv_common::yaml::Value layer);

// Sources added in precedence order and merged by build().
class ConfigBuilder {
 public:
  void add_value(qv_common::yaml::Value value);
  // A file read when building; a missing file adds nothing, nor one that
  // cannot be looked at (in a folder without search permission), with a notice.
  void add_optional_file(fs::path path);
  void add_yaml_text(std::string text, std::string origin);
  // Variables "<prefix>_<key>" (prefix in any letter case) as string values of
  // the lower-cased key.
  void add_environment(std::string prefix);

  // The merged document, or what failed.
  qv_common::Result<qv_common::yaml::Value, std::string> build() const;

 private:
  struct Source {
    enum class Kind { Value, OptionalFile, Text, Environment } kind;
    qv_common::yaml::Value value;
    fs::path path;
    std::string text;  // YAML text, or the prefix of an environment source
    std::string origin;
  };
  std::vector<Source> sources_;
};

}  // namespace qv_process::launcher
