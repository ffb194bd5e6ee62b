/*
 * Builds an environment for the companion program "qv_about" from this process's variables plus
 * the build metadata, then spawns it through PATH and waits for it. Metadata keys replace
 * inherited variables of the same name, so the child sees the configured values. A failure to
 * start or to wait is fatal; a non-zero exit or a signal is reported on standard error and ends
 * this process with status 1.
 */
#include "qv_common/about.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "qv_common/fatal.h"
#include "qv_common/files.h"

extern char** environ;

namespace qv_common::about {

void put(BuildMetadata& map, std::string key, std::string value) { map[std::move(key)] = std::move(value); }

void fill_build_metadata(BuildMetadata& map);  // generated at configure time

BuildMetadata build_metadata() {
  BuildMetadata map;
  fill_build_metadata(map);
  return map;
}

void qvabout() {
  BuildMetadata metadata = build_metadata();
  std::vector<std::string> env_text;
  // An inherited entry whose key is also a metadata key is dropped, so each name appears once and
  // the metadata value wins; an entry without '=' uses its whole text as the key.
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto key = entry.substr(0, entry.find('='));
    if (!metadata.contains(std::string(key))) env_text.emplace_back(entry);
  }
  for (const auto& [key, value] : metadata) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  // envp points into the strings of env_text, so env_text must stay alive and unchanged until
  // posix_spawnp returns.
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  char name[] = "qv_about";
  char* argv[] = {name, nullptr};
  // Flushing first keeps this process's buffered output ahead of the child's on a shared stream.
  std::fflush(stdout);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, name, nullptr, nullptr, argv, envp.data());
  if (rc != 0) fatal::fatal(fmt::format("Failed to execute qvabout: {}", files::os_error_text(rc)));
  int status = 0;
  if (files::retry_interrupted([&] { return waitpid(pid, &status, 0); }) < 0)
    fatal::fatal(fmt::format("Failed to execute qvabout: {}", files::os_error_text(errno)));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string rendered;
  if (WIFEXITED(status)) {
    rendered = fmt::format("exit status: {}", WEXITSTATUS(status));
  } else {
    // sigabbrev_np may give null for an unnamed signal; then only the number is shown.
    const char* name = sigabbrev_np(WTERMSIG(status));
    rendered = fmt::format("signal: {}{}{}", WTERMSIG(status), name ? fmt::format(" (SIG{})", name) : "",
                           WCOREDUMP(status) ? " (core dumped)" : "");
  }
  std::fprintf(stderr, "Executing qvabout failed with status: %s\n", rendered.c_str());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace qv_common::about
