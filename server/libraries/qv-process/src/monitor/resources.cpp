/*
 * Measures memory and disk use and reports them in a loop. spawn starts a thread that builds a
 * ResourcesMonitor. Each cycle re-reads the frequency from the environment, takes a fresh snapshot
 * from /proc, measures the instance's folders (asking the uv tool for its cache folder), logs the
 * formatted report as a debug event and then calls the sleeper. The sleeper can be swapped in, so
 * tests can run cycles without waiting, and the thread's default sleeper wakes early when a stop
 * is requested.
 */
#include "monitor/resources.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "qv_common/env.h"
#include "qv_common/files.h"
#include "qv_common/log/log.h"
#include "qv_common/text.h"

// The uv child is given this process's environment unchanged.
extern char** environ;

namespace qv_process::monitor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "qv_process::monitor::resources";
constexpr std::uint64_t kDefaultFrequency = 900;
// Upper bound on what is read from uv's standard output.
constexpr std::size_t kMaxUvOutput = 64 * 1024;
// Longer pauses are cut to this (about 136 years), which the clocks can still count.
constexpr std::uint64_t kMaxPause = 1ull << 32;

// "MemTotal:       16318564 kB" -> bytes, for the named line of /proc/meminfo.
std::uint64_t meminfo_bytes(const std::string& meminfo, std::string_view name) {
  // Only a line whose name is followed directly by ':' counts, so "MemTotalX:" is not taken for
  // "MemTotal". The first match returns even if its number fails to parse (then 0), and a name
  // that never appears gives 0. Example: "MemFree: 100 kB" gives 102400.
  std::istringstream lines(meminfo);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::uint64_t kib = 0;
    fields >> kib;
    return kib * 1024;
  }
  return 0;
}

// Whole MiB (bytes >> 20) with a comma every three digits from the right. Example: 3221225472
// bytes is 3072 MiB; for "3072" (size 4) a comma goes before index 1, since (4 - 1) % 3 == 0,
// giving "3,072".
std::string mib(std::uint64_t bytes) {
  const std::string digits = std::to_string(bytes >> 20);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The plain default pause; nothing can cut it short.
void pause_for(std::chrono::seconds seconds) { std::this_thread::sleep_for(seconds); }

// Ends early when `stop` is requested.
void pause_unless_stopped(const std::stop_token& stop, std::chrono::seconds seconds) {
  // The mutex and condition variable are local, so nothing ever notifies them. The always-false
  // predicate makes spurious wakeups wait again, so the wait ends only on a stop request or at the
  // timeout.
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  stopped.wait_for(lock, stop, seconds, [] { return false; });
}

}  // namespace

Snapshot take_snapshot() {
  Snapshot s;
  s.pid = static_cast<std::uint32_t>(::getpid());
  if (auto meminfo = qv_common::files::read_file("/proc/meminfo", 1 << 20); meminfo.ok()) {
    s.total = meminfo_bytes(*meminfo, "MemTotal");
    s.free = meminfo_bytes(*meminfo, "MemFree");
    const std::uint64_t available = meminfo_bytes(*meminfo, "MemAvailable");
    // Used memory is total minus available, kept at 0 instead of wrapping. If MemAvailable is
    // missing, it reads as 0 and used equals total.
    s.used = s.total > available ? s.total - available : 0;
  }
  // The first two fields of statm are the virtual size and the resident size, both counted in
  // pages.
  if (auto statm = qv_common::files::read_file("/proc/self/statm", 4096); statm.ok()) {
    std::istringstream fields(*statm);
    std::uint64_t size_pages = 0, resident_pages = 0;
    if (fields >> size_pages >> resident_pages) {
      const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
      s.process_virtual = size_pages * page;
      s.process_resident = resident_pages * page;
    }
  }
  return s;
}

std::uint64_t check_frequency() {
  auto text = qv_common::env::var("QV_RESOURCES_MONITOR_CHECK_FREQUENCY");
  // A leading '-' is turned down outright. A '+' is removed next because from_chars does not
  // accept it. Non-digit trailing text, an empty remainder ("+") and values past 64 bits all give
  // the default. Example: "+60" gives 60, "60s" gives 900.
  if (!text || text->empty() || text->front() == '-') return kDefaultFrequency;
  std::string_view digits = *text;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return kDefaultFrequency;
  return value;
}

std::optional<fs::path> uv_cache_dir() {
  int out[2];
  // The read end is close-on-exec. dup2 onto descriptor 1 hands the child a copy of the write end
  // without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and error go to /dev/null, so only stdout (the cache folder) reaches the pipe.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char uv[] = "uv", cache[] = "cache", dir[] = "dir";
  char* argv[] = {uv, cache, dir, nullptr};
  pid_t pid = 0;
  // posix_spawnp looks "uv" up on PATH. A nonzero rc means no child exists to wait for.
  const int rc = posix_spawnp(&pid, uv, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  auto text = qv_common::files::read_all(out[0], kMaxUvOutput);
  ::close(out[0]);  // a child still writing gets a broken pipe
  int status = 0;
  // Reaps the child even when reading failed, so no zombie is left behind.
  qv_common::files::retry_interrupted([&] { return ::waitpid(pid, &status, 0); });
  if (!text.ok() || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !qv_common::text::is_utf8(*text))
    return std::nullopt;
  // The printed folder ends with a newline; trimming it off yields the bare path.
  return fs::path(std::string(qv_common::text::trim(*text)));
}

// Each proc folder is listed twice: once at full size and once counting only its log files. The uv
// cache, when known, is added last.
Space instance_space(const fs::path& instance, const fs::path& home, const std::optional<fs::path>& uv_cache) {
  const fs::path repository = instance / "repository";
  const fs::path workspace = instance / "workspace";
  const fs::path proc = workspace / "work" / "proc";
  Space space{
      {"Instance", folder_space(instance)},
      {"Repository", folder_space(repository)},
      {"Database", folder_space(repository / "database")},
      {"Storage", folder_space(repository / "storage")},
      {"Workspace", folder_space(workspace)},
      {"Init Workers", folder_space(proc / "init")},
      {"Regular Workers", folder_space(proc / "regular")},
      {"Ephemeral Workers", folder_space(proc / "ephemeral")},
      {"Supervisor Logs", filtered_folder_space(workspace / "work" / "log")},
      {"Init Workers Logs", filtered_folder_space(proc / "init")},
      {"Regular Workers Logs", filtered_folder_space(proc / "regular")},
      {"Ephemeral Workers Logs", filtered_folder_space(proc / "ephemeral")},
      {"Python Virtual Environments", folder_space(home / ".plomtrix" / "environments")},
  };
  if (uv_cache) space.emplace_back("UV Packages Cache", folder_space(*uv_cache));
  return space;
}

std::string format_report(const Snapshot& s, const Space& space) {
  std::string out = fmt::format("\n· Process:\n\t- PID: {}", s.pid);
  out += fmt::format(
      "\n· Memory:\n\t- Process Physical Memory: {} mb\n\t- Process Virtual Memory.: {} mb\n\t- System Total "
      "Memory....: {} mb\n\t- System Used Memory.....: {} mb\n\t- System Free Memory.....: {} mb",
      mib(s.process_resident), mib(s.process_virtual), mib(s.total), mib(s.used), mib(s.free));
  out += "\n· Space:\n";
  for (const auto& [label, value] : space)
    out += fmt::format("\t- {}: {}\n\t\t{}\n", label, value.human, value.path.string());
  return out;
}

ResourcesMonitor::ResourcesMonitor(std::optional<fs::path> instance_dir, Sleeper sleep)
    : instance_dir_(std::move(instance_dir)),
      sleep_(sleep ? std::move(sleep) : Sleeper(pause_for)),
      snapshot_(take_snapshot()) {}

bool ResourcesMonitor::cycle() {
  // The frequency is read again each cycle, so changing the variable takes effect on the next
  // cycle, and 0 stops the monitor before any work is done.
  const std::uint64_t frequency = check_frequency();
  if (frequency == 0) return false;
  snapshot_ = take_snapshot();
  if (instance_dir_) {
    // This spawns uv once per reporting cycle.
    const Space space = instance_space(*instance_dir_, qv_common::env::get_home_dir(), uv_cache_dir());
    qv_common::log::emit(qv_common::log::Level::Debug, kTarget, format_report(snapshot_, space));
  }
  // Example: a frequency of 2^40 seconds is cut to 2^32.
  sleep_(std::chrono::seconds(std::min(frequency, kMaxPause)));
  return true;
}

void ResourcesMonitor::run() {
  // With the default sleeper this loop ends only when the frequency becomes 0.
  while (cycle()) {
  }
}

std::jthread spawn(std::optional<fs::path> instance_dir, ResourcesMonitor::Sleeper sleep) {
  return std::jthread([instance_dir = std::move(instance_dir), sleep = std::move(sleep)](std::stop_token stop) mutable {
    // The sleeper is built inside the thread because only there is the jthread's stop token
    // available. A sleeper passed in by the caller is not woken by a stop request.
    if (!sleep) sleep = [stop](std::chrono::seconds pause) { pause_unless_stopped(stop, pause); };
    ResourcesMonitor monitor(std::move(instance_dir), std::move(sleep));
    // The stop is checked before each cycle, so a stop that ends a pause early also keeps a new
    // cycle from starting.
    while (!stop.stop_requested() && monitor.cycle()) {
    }
  });
}

}  // namespace qv_process::monitor
