/*
 * Tests for folder-space measurement, the check frequency read from the environment, the report
 * text and the resources monitor's cycle. Each test builds its own temporary tree of real, sparse
 * or script files, and sets PATH, HOME and the frequency variable through ScopedEnv. The cycle
 * tests pass a pause function that records or blocks instead of sleeping. This lets them see each
 * pause length and control when a cycle ends. The last two tests run the monitor on its own thread
 * and stop it through the jthread's stop request.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "monitor/resources.h"
#include "monitor/space.h"
#include "qv_common/log/log.h"
#include "qv_testing/env.h"
#include "qv_testing/events.h"

using namespace qv_process::monitor;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders, then writes exactly `size` bytes, so the file's length matches
// the size the tests expect.
void write_file(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// A file of the given length that takes no disk space.
void sparse_file(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  // Extending an empty file with resize_file writes no data. A 1610612736-byte file therefore
  // still reports that length while using almost no disk.
  fs::resize_file(path, size);
}

void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  // owner_all includes execute permission, which a PATH lookup needs before it can run the script
  // as a command.
  fs::permissions(path, fs::perms::owner_all);
}

// Runs `measure` as an unprivileged user when the test runs as root, so that
// folder permissions apply to it.
std::uint64_t unprivileged(const std::function<std::uint64_t()>& measure) {
  // A non-root caller already gets permission checks, so it measures in-process.
  if (::geteuid() != 0) return measure();
  int fds[2];
  // If the pipe cannot be made, the result is 0, the same value a failed measurement gives.
  if (::pipe(fds) != 0) return 0;
  // Forking keeps the identity change inside the child. The parent stays root so it can restore
  // folder permissions afterwards.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::uint64_t result = 0;
    // setgid must come before setuid, because once the user is changed the group can no longer be
    // changed. If either call fails, the child sends 0 instead of measuring with root's access.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) result = measure();
    (void)!::write(fds[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(fds[1]);
  // Starts at 0, so a child that writes nothing reads back as a size of 0.
  std::uint64_t result = 0;
  (void)!::read(fds[0], &result, sizeof result);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return result;
}

}  // namespace

// Worked cases. 1610612736 is 1.5 × 2^30. 2^30 − 2^19 is 0.9995 GiB, which rounds to 1.000. 2^40
// is 1024 GiB. The uint64 maximum is about 2^64 / 2^30 = 2^34, which is 17179869184.
TEST(MonitorSpace, HumanSizesInGib) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.000 GiB"},
      {1, "0.000 GiB"},
      {1610612736, "1.500 GiB"},
      {(1ull << 30) - (1ull << 19), "1.000 GiB"},
      {1ull << 40, "1024.000 GiB"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.000 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(convert_to_human_gib(bytes), text) << bytes;
}

TEST(MonitorSpace, FolderSpaceAddsUpFilesWithoutFollowingLinks) {
  TempDir root;
  const fs::path inst = root.path() / "inst";
  write_file(inst / "a", 100);
  write_file(inst / "sub" / "deeper" / "b", 200);
  write_file(inst / ".hidden", 5);
  write_file(root.path() / "outside", 1000);
  fs::create_symlink(root.path() / "outside", inst / "link-to-file");
  fs::create_symlink(root.path(), inst / "link-to-folder");
  fs::create_symlink(inst / "a", root.path() / "link-to-a");

  // inst totals 100 + 200 + 5 = 305: the hidden file counts, while the links to the 1000-byte file
  // and to the root add nothing. A path that is itself a link, a missing path and a device all
  // count 0.
  const std::pair<fs::path, std::uint64_t> cases[] = {
      {inst, 305},
      {inst / "sub", 200},
      {inst / "a", 100},
      {root.path() / "link-to-a", 0},  // a final link is not followed
      {root.path() / "missing", 0},
      {"/dev/null", 0},
  };
  for (const auto& [path, size] : cases) {
    // Each result carries the path exactly as passed and the GiB text of its own size.
    const SpaceValue value = folder_space(path);
    EXPECT_EQ(value.path, path);
    EXPECT_EQ(value.size, size) << path;
    EXPECT_EQ(value.human, convert_to_human_gib(size));
  }
}

// Run unprivileged, folder_space sees readable/a (100) and top.log (10), giving 110. The locked
// folders hold 2000 bytes each but add nothing. locked1 has no permissions and locked2 has write
// only, so neither can be listed. The filtered size is 10 because only top.log is both a log file
// and reachable.
TEST(MonitorSpace, UnreadableFoldersCountZeroAndTheRestIsCounted) {
  TempDir root;
  // Opening the root and inst to everyone lets the unprivileged child reach inst at all.
  fs::permissions(root.path(), fs::perms::all);
  const fs::path inst = root.path() / "inst";
  write_file(inst / "readable" / "a", 100);
  for (const char* name : {"locked1", "locked2"}) {
    write_file(inst / name / "hidden-from-us", 1000);
    write_file(inst / name / "x.log", 1000);
  }
  write_file(inst / "top.log", 10);
  fs::permissions(inst / "readable", fs::perms::all);
  fs::permissions(inst, fs::perms::all);
  fs::permissions(inst / "locked1", fs::perms::none);
  // Write permission without read or search still hides the folder's entries.
  fs::permissions(inst / "locked2", fs::perms::owner_write);
  EXPECT_EQ(unprivileged([&] { return folder_space(inst).size; }), 110u);
  EXPECT_EQ(unprivileged([&] { return filtered_folder_space(inst).size; }), 10u);
  // Gives the locked folders their access back before the temporary tree is removed.
  fs::permissions(inst / "locked1", fs::perms::all);
  fs::permissions(inst / "locked2", fs::perms::all);
}

// 173 = a.log 100 + e.x.log 20 + sub/g.log 3 + h.log 50 (followed to target). Not counted: wrong
// or differently cased extensions (b.txt, c.LOG, d.log.1), hidden names (.log, .old.log), anything
// inside a hidden folder, and the dangling link.
TEST(MonitorSpace, FilteredSpaceCountsOnlyLogFiles) {
  TempDir root;
  const fs::path log = root.path() / "log";
  write_file(log / "a.log", 100);
  write_file(log / "b.txt", 1000);
  write_file(log / "c.LOG", 1000);
  write_file(log / "d.log.1", 1000);
  write_file(log / "e.x.log", 20);
  write_file(log / ".log", 1000);      // a hidden name, not an extension
  write_file(log / ".old.log", 1000);  // hidden entries are skipped
  write_file(log / ".cache" / "f.log", 1000);
  write_file(log / "sub" / "g.log", 3);
  write_file(root.path() / "target", 50);
  fs::create_symlink(root.path() / "target", log / "h.log");  // sizes follow links
  fs::create_symlink(root.path() / "elsewhere", log / "dangling.log");
  EXPECT_EQ(filtered_folder_space(log).size, 173u);
  // A missing folder gives 0.
  EXPECT_EQ(filtered_folder_space(root.path() / "missing").size, 0u);
}

// Only a whole decimal string is accepted, with an optional leading '+', within uint64 range.
// Empty text, a leading space, a suffix, a minus sign, a non-text byte and 2^64 all fall back to
// 900. "0" is accepted as 0.
TEST(MonitorFrequency, ReadFromTheEnvironmentWithADefault) {
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 900},
      {"abc", 900},
      {"-5", 900},
      {"", 900},
      {" 5", 900},
      {"5s", 900},
      {"\xff", 900},
      {"18446744073709551616", 900},
      {"0", 0},
      {"+7", 7},
      {"60", 60},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [text, expected] : cases) {
    ScopedEnv env;
    // Each case either sets the variable or removes it, so the unset case proves the default.
    text ? env.set("QV_RESOURCES_MONITOR_CHECK_FREQUENCY", *text) : env.unset("QV_RESOURCES_MONITOR_CHECK_FREQUENCY");
    EXPECT_EQ(check_frequency(), expected) << text.value_or("<unset>");
  }
}

// Memory figures are bytes shifted down by 20 into mb, with thousands separators. The extra 5
// bytes of process_virtual disappear in that shift. Labels are padded with dots to one width. Each
// space entry gives its label and GiB text, then its path on a line indented by two tabs.
TEST(MonitorReport, TextOfTheDebugEvent) {
  Snapshot s;
  s.pid = 4242;
  s.process_resident = 5ull << 20;
  s.process_virtual = (1234567ull << 20) + 5;
  s.total = 16000ull << 20;
  s.used = 999ull << 20;
  s.free = 1000ull << 20;
  const Space space{{"Instance", {"/srv/inst", 1610612736, "1.500 GiB"}}, {"Storage", {"/srv/s", 0, "0.000 GiB"}}};
  EXPECT_EQ(format_report(s, space),
            "\n· Process:\n\t- PID: 4242"
            "\n· Memory:\n\t- Process Physical Memory: 5 mb\n\t- Process Virtual Memory.: 1,234,567 mb"
            "\n\t- System Total Memory....: 16,000 mb\n\t- System Used Memory.....: 999 mb"
            "\n\t- System Free Memory.....: 1,000 mb"
            "\n· Space:\n\t- Instance: 1.500 GiB\n\t\t/srv/inst\n\t- Storage: 0.000 GiB\n\t\t/srv/s\n");
}

// Live values differ on every run, so only their relations to each other are checked.
TEST(MonitorReport, SnapshotReadsThisProcessAndTheSystem) {
  const Snapshot s = take_snapshot();
  EXPECT_EQ(s.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_GT(s.process_resident, 0u);
  EXPECT_GE(s.process_virtual, s.process_resident);
  EXPECT_GT(s.total, 0u);
  EXPECT_LE(s.used, s.total);
  EXPECT_LE(s.free, s.total);
}

// The instance total is the sparse 1610612736-byte database plus the two 7-byte files, that is
// +14. Entries come in a fixed order. Index 2 is Database, and index 8 is Supervisor Logs, which
// counts only a.log (7), because b.txt is not a log. Index 12 sits under the given home folder and
// index 13 is the given uv folder.
TEST(MonitorReport, InstanceFoldersInOrderAndTheUvCache) {
  TempDir root;
  const fs::path inst = root.path() / "inst";
  sparse_file(inst / "repository" / "database" / "db", 1610612736);
  write_file(inst / "workspace" / "work" / "log" / "a.log", 7);
  write_file(inst / "workspace" / "work" / "log" / "b.txt", 7);
  const Space space = instance_space(inst, root.path() / "home", root.path() / "uv");
  std::vector<std::string> labels;
  for (const auto& [label, value] : space) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Instance", "Repository", "Database", "Storage", "Workspace",
                                              "Init Workers", "Regular Workers", "Ephemeral Workers", "Supervisor Logs",
                                              "Init Workers Logs", "Regular Workers Logs", "Ephemeral Workers Logs",
                                              "Python Virtual Environments", "UV Packages Cache"}));
  EXPECT_EQ(space[0].second.size, 1610612736u + 14);
  EXPECT_EQ(space[2].second, (SpaceValue{inst / "repository" / "database", 1610612736, "1.500 GiB"}));
  EXPECT_EQ(space[8].second, (SpaceValue{inst / "workspace" / "work" / "log", 7, "0.000 GiB"}));
  EXPECT_EQ(space[12].second.path, root.path() / "home" / ".plomtrix" / "environments");
  EXPECT_EQ(space[13].second.path, root.path() / "uv");
  // Without a uv cache folder the last label is dropped, leaving 13 entries.
  EXPECT_EQ(instance_space(inst, root.path(), std::nullopt).size(), 13u);
}

// The first script exits 9 unless called with the arguments "cache dir", so that case also proves
// which arguments are passed. Its output is trimmed of surrounding spaces and the newline. A
// failing exit, output that is not text, and no uv command on the path all give no folder.
TEST(MonitorReport, UvCacheFolderFromTheCommand) {
  TempDir root;
  const fs::path bin = root.path() / "bin";
  struct Case {
    const char* name;
    std::string script;  // empty: no uv on the search path
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"prints a folder", "[ \"$1 $2\" = \"cache dir\" ] || exit 9\nprintf '  /cache/uv \\n'", fs::path("/cache/uv")},
      {"fails", "echo /cache/uv; exit 1", std::nullopt},
      {"prints bytes that are not text", "printf '/cache/\\377'", std::nullopt},
      {"missing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty bin, so a script left by an earlier case is never found.
    fs::remove_all(bin);
    fs::create_directories(bin);
    if (!c.script.empty()) write_script(bin / "uv", c.script);
    ScopedEnv env;
    env.set("PATH", bin.string());
    EXPECT_EQ(uv_cache_dir(), c.expected);
  }
}

TEST(MonitorCycle, ReportsOnlyForAnInstanceAndSleepsTheFrequencyReadEachCycle) {
  TempDir root;
  const fs::path inst = root.path() / "inst";
  sparse_file(inst / "data", 1610612736);
  ScopedEnv env;
  // PATH points to a folder that does not exist, so no uv command is found and the report has no
  // "UV Packages Cache" line.
  env.set("PATH", (root.path() / "no-bin").string());
  // HOME inside the temporary root keeps the environments folder lookup within the test tree.
  env.set("HOME", (root.path() / "home").string());
  CapturedEvents reports("qv_process::monitor::resources");
  std::vector<std::chrono::seconds> pauses;
  auto record = [&](std::chrono::seconds s) { pauses.push_back(s); };

  ResourcesMonitor without(std::nullopt, record);
  for (const char* frequency : {"7", "abc", "-5"}) {
    env.set("QV_RESOURCES_MONITOR_CHECK_FREQUENCY", frequency);
    EXPECT_TRUE(without.cycle());
  }
  EXPECT_TRUE(reports.take().empty());
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{std::chrono::seconds(7), std::chrono::seconds(900),
                                                       std::chrono::seconds(900)}));

  pauses.clear();
  ResourcesMonitor with(inst, record);
  env.set("QV_RESOURCES_MONITOR_CHECK_FREQUENCY", "5");
  with.cycle();
  env.unset("QV_RESOURCES_MONITOR_CHECK_FREQUENCY");
  with.cycle();
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{std::chrono::seconds(5), std::chrono::seconds(900)}));
  std::vector<std::string> messages;
  for (auto& [level, message] : reports.take()) {
    EXPECT_EQ(level, qv_common::log::Level::Debug);
    messages.push_back(std::move(message));
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].starts_with(fmt::format("\n· Process:\n\t- PID: {}\n· Memory:\n", ::getpid())));
  EXPECT_NE(messages[0].find(fmt::format("\n· Space:\n\t- Instance: 1.500 GiB\n\t\t{}\n", inst.string())),
            std::string::npos);
  EXPECT_EQ(messages[0].find("UV Packages Cache"), std::string::npos);
}

// Cycles without a pause would take a whole processor: 0 ends the monitor
// before its next cycle, with nothing taken, reported or paused.
TEST(MonitorCycle, AFrequencyOfZeroTurnsTheMonitorOff) {
  TempDir root;
  ScopedEnv env;
  env.set("PATH", (root.path() / "no-bin").string());
  CapturedEvents reports("qv_process::monitor::resources");
  int pauses = 0;
  ResourcesMonitor monitor(root.path(), [&](std::chrono::seconds) { ++pauses; });
  // "0", "+0" and "000" all parse to zero, and each makes cycle return false.
  for (const char* zero : {"0", "+0", "000"}) {
    env.set("QV_RESOURCES_MONITOR_CHECK_FREQUENCY", zero);
    EXPECT_FALSE(monitor.cycle()) << zero;
  }
  // The frequency is still "000", so the first cycle already returns false and run ends with no
  // pause.
  monitor.run();  // returns at once
  EXPECT_EQ(pauses, 0);
  EXPECT_TRUE(reports.take().empty());
}

// The pause function blocks on the condition variable until the test releases it, which stands in
// for a long pause. spawn must hand back the thread while that first pause is still blocked. The
// test waits up to 30 s for that first cycle.
TEST(MonitorCycle, SpawnNeverBlocksTheCaller) {
  // the monitor's pause lasts until the test ends it; the caller goes on regardless
  struct Parked {
    std::mutex mutex;
    std::condition_variable cv;
    int cycles = 0;
    bool released = false;
  };
  // Shared ownership keeps the state alive for the monitor thread even if the test body leaves
  // early through ASSERT.
  auto parked = std::make_shared<Parked>();
  std::jthread monitor = spawn(std::nullopt, [parked](std::chrono::seconds) {
    std::unique_lock lock(parked->mutex);
    ++parked->cycles;
    parked->cv.notify_all();
    parked->cv.wait(lock, [&] { return parked->released; });
  });
  std::unique_lock lock(parked->mutex);
  ASSERT_TRUE(parked->cv.wait_for(lock, std::chrono::seconds(30), [&] { return parked->cycles == 1; }));
  // The stop is requested before the pause is released. The monitor therefore sees it as soon as
  // the pause returns and must not start a second cycle.
  monitor.request_stop();
  parked->released = true;
  parked->cv.notify_all();
  // The mutex is released before join, because the monitor thread has to take it to leave its
  // wait.
  lock.unlock();
  monitor.join();
  EXPECT_EQ(parked->cycles, 1) << "no cycle after the stop request";
}

// Stopping the monitor cuts its pause (900 s by default) short, so that its
// owner can join it.
TEST(MonitorCycle, StoppingCutsTheDefaultPauseShort) {
  TempDir root;
  ScopedEnv env;
  env.set("PATH", (root.path() / "no-bin").string());
  env.unset("QV_RESOURCES_MONITOR_CHECK_FREQUENCY");
  // This is the real pause, 900 s by default. join only returns quickly if the stop request
  // interrupts that sleep.
  std::jthread monitor = spawn(std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into its first pause
  monitor.request_stop();
  monitor.join();
}
