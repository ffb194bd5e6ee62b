/*
 * Tests the logging layers end to end. Each test builds a stack in which a sensitive-data filter
 * sits in front of a multi-writer layer, which feeds one default format layer and zero or more
 * sink layers. Events are emitted through the QV_ macros while the stack is in force, and the test
 * then compares what each writer received. Memory writers collect the default output as lines.
 * gtest's capture of standard output and standard error checks sinks that write to those streams,
 * and the notices the logging code prints. The file-writer tests cover folder creation, appending,
 * refusal of links, FIFOs and devices, and whole lines under concurrent writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_common/log/log.h"
#include "qv_common/logging/layers.h"
#include "qv_common/logging/writer.h"
#include "qv_testing/env.h"
#include "qv_testing/log.h"

using namespace qv_common;
using log::Level;
using logging::LogFormat;
using logging::LogSinkConfig;
using logging::LogSinkOutput;

namespace {

// Reads the file as binary, so expected text is compared byte for byte, line endings included.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Holds one level-only directive. The same helper builds both the default layer's filter and the
// sinks' filters in these tests.
log::Filter level_filter(log::LevelFilter level) {
  log::Filter filter;
  filter.add_directive(log::Directive::of_level(level));
  return filter;
}

// The logging system's layers over one default layer writing compact lines to
// `default_writer` under `default_filter`.
std::unique_ptr<ScopedStack> system_stack(std::shared_ptr<log::Writer> default_writer, log::Filter default_filter,
                                          std::vector<logging::SinkLayer> sinks) {
  // The sensitive filter is the outer layer, so a marked event or span is refused before the
  // multi-writer hands it to any output. The default layer writes Full lines, and the expected
  // lines below show them without a timestamp.
  return std::make_unique<ScopedStack>(
      layers(std::make_unique<logging::SensitiveFilterLayer>(),
             std::make_unique<logging::MultiWriterLayer>(
                 std::move(default_filter), std::move(sinks),
                 logging::make_format_layer(LogFormat::Full, std::move(default_writer), false, false, true))));
}

}  // namespace

// A marked event is dropped for every output. A span created with a marked field is disabled, yet
// events inside it still go out, just without the span's context. A marked value recorded later on
// an enabled span is left out while later clean values still show, so the default writer and the
// sink receive the same three lines.
TEST(SensitiveFilter, MarkedEventsAndSpansReachNoOutput) {
  auto main = std::make_shared<MemoryWriter>();
  auto sink = std::make_shared<MemoryWriter>();
  std::vector<logging::SinkLayer> sinks;
  sinks.push_back(
      {level_filter(log::LevelFilter::Trace), logging::make_format_layer(LogFormat::Full, sink, false, false, false)});
  auto stack = system_stack(main, level_filter(log::LevelFilter::Trace), std::move(sinks));

  // The marker causes a drop wherever it appears: in the message, or inside a field value after
  // other text, as in the second event.
  QV_INFO("t", "token @@SENSITIVE@@abc");
  QV_INFO("t", log::Fields{{"user", "ann"}, {"secret", "x@@SENSITIVE@@hunter2"}}, "login");
  QV_INFO("t", log::Fields{{"n", 5}}, "kept");
  {
    log::Span login(Level::Info, "t", "login", {{"password", "@@SENSITIVE@@hunter2"}});
    // Disabled because one of its creation fields carries the marker. Entering it is still allowed
    // but adds nothing to the events inside it.
    EXPECT_TRUE(login.is_disabled());
    auto entered = login.enter();
    QV_INFO("t", "inside a refused span");
  }
  {
    log::Span session(Level::Info, "t", "session", {{"user", "ann"}});
    auto entered = session.enter();
    // Only this recorded field is dropped. The step recorded next still appears in the span's
    // braces, after the creation field.
    session.record({{"token", "@@SENSITIVE@@hunter2"}});
    session.record({{"step", 2}});
    QV_INFO("t", "inside a clean span");
  }
  // Both writers must hold exactly these lines, in this order, and nothing from the dropped
  // events.
  const std::vector<std::string> expected = {" INFO t: kept n=5\n", " INFO t: inside a refused span\n",
                                             " INFO session{user=\"ann\" step=2}: t: inside a clean span\n"};
  EXPECT_EQ(main->lines(), expected);
  EXPECT_EQ(sink->lines(), expected);
}

// Each output applies only its own filter. The stdout sink's single directive lets qv_zederud and
// its sub-targets through down to debug, and neither qv_common event passes it. The file sink
// lists no directives, so info and warn pass but debug does not. The default layer, filtered at
// Warn, keeps only the warning.
TEST(MultiWriter, EachOutputWritesWhatItsFilterEnables) {
  TempDir dir;
  std::vector<LogSinkConfig> configs(2);
  configs[0].output = LogSinkOutput::Stdout;
  configs[0].directives = {"qv_zederud=debug"};
  configs[0].format = LogFormat::Compact;
  configs[1].file = "sink.log";
  configs[1].format = LogFormat::Compact;
  auto main = std::make_shared<MemoryWriter>();
  // Capture starts before the sinks are built and is read only after the block has destroyed the
  // stack.
  testing::internal::CaptureStdout();
  {
    auto sinks = logging::build_sinks(configs, dir.path(), false, LogFormat::Full);
    auto stack = system_stack(main, level_filter(log::LevelFilter::Warn), std::move(sinks));
    QV_DEBUG("qv_zederud::io", "debug of zederud");
    QV_INFO("qv_common::settings", "info of common");
    QV_WARN("qv_zederud::task", "warning of zederud");
    QV_DEBUG("qv_common", "debug of common");
  }
  // In the Compact format each line is a bracketed one-letter level tag followed by the message.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[d] debug of zederud\n[w] warning of zederud\n");
  EXPECT_EQ(read_file(dir.path() / "sink.log"), "[i] info of common\n[w] warning of zederud\n");
  EXPECT_EQ(main->lines(), (std::vector<std::string>{" WARN qv_zederud::task: warning of zederud\n"}));
}

// Each case builds one sink from a config and checks its notice on standard error, its standard
// output and any file it wrote. The default layer is filtered Off, so only the sink writes
// anything. fixed_clock makes timestamps constant, so Cri and Full lines can be compared exactly.
TEST(Sinks, WritersFormatsStylingAndNotices) {
  TempDir dir;
  const auto absolute = (dir.path() / "abs" / "absolute.log").string();
  struct Case {
    const char* name;
    LogSinkConfig config;
    std::optional<std::filesystem::path> log_folder;
    bool styling;
    std::string notice;       // on standard error, empty for none
    std::string stdout_text;  // what the sink wrote to standard output
    std::string file;         // the file the sink wrote, relative to the temporary folder
    std::string file_text;
  };
  // Each config lists file, directives, output, format and without_time, in that order. A file
  // sink falls back to standard output with a notice when it has no file, or when its relative
  // file has no folder to resolve against. An absolute path needs no folder, and its missing
  // parent is created. A format left unset takes Full, the default passed to build_sinks. Styling
  // reaches a stdout sink but never a file.
  const Case cases[] = {
      {"file sink without a file",
       {std::nullopt, {}, LogSinkOutput::File, LogFormat::Compact, std::nullopt},
       dir.path(),
       false,
       "[logging] File sink declared without 'file'; defaulting to stdout.\n",
       "[i] hello n=1\n[w] careful\n",
       "",
       ""},
      {"relative file without a log folder",
       {"rel.log", {}, LogSinkOutput::File, LogFormat::Compact, std::nullopt},
       std::nullopt,
       false,
       "[logging] Could not resolve directory for sink 'rel.log'; defaulting to stdout.\n",
       "[i] hello n=1\n[w] careful\n",
       "",
       ""},
      {"absolute file, no log folder needed",
       {absolute, {}, LogSinkOutput::File, LogFormat::Compact, std::nullopt},
       std::nullopt,
       false,
       "",
       "",
       "abs/absolute.log",
       "[i] hello n=1\n[w] careful\n"},
      {"stdout ignores the file",
       {"ignored.log", {}, LogSinkOutput::Stdout, LogFormat::Cri, std::nullopt},
       dir.path(),
       false,
       "",
       "2024-05-01T09:30:00.123456789Z stdout F hello n=1\n"
       "2024-05-01T09:30:00.123456789Z stderr F careful\n",
       "",
       ""},
      {"cri in a file says stderr for warnings",
       {"cri.log", {"warn"}, LogSinkOutput::File, LogFormat::Cri, std::nullopt},
       dir.path(),
       false,
       "",
       "",
       "cri.log",
       "2024-05-01T09:30:00.123456789Z stderr F careful\n"},
      {"malformed directive is skipped",
       {"bad.log", {"qv=loud", "t=warn"}, LogSinkOutput::File, LogFormat::Compact, std::nullopt},
       dir.path(),
       false,
       "[logging] Unable to parse log directive 'qv=loud': invalid level 'loud': expected off, error, warn, info, "
       "debug, trace or a digit from 0 to 5. Ignoring directive.\n",
       "",
       "bad.log",
       "[w] careful\n"},
      {"spinner format writes plain compact lines",
       {"spin.log", {}, LogSinkOutput::File, LogFormat::CompactSpinner, std::nullopt},
       dir.path(),
       true,
       "",
       "",
       "spin.log",
       "[i] hello n=1\n[w] careful\n"},
      {"styling reaches a stdout sink",
       {std::nullopt, {}, LogSinkOutput::Stdout, LogFormat::Compact, std::nullopt},
       dir.path(),
       true,
       "",
       "[i] hello \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1\n[w] careful\n",
       "",
       ""},
      {"no escape codes in a file sink",
       {"plain.log", {}, LogSinkOutput::File, std::nullopt, std::nullopt},
       dir.path(),
       true,
       "",
       "",
       "plain.log",
       "2024-05-01T09:30:00.123456Z  INFO t: hello n=1\n2024-05-01T09:30:00.123456Z  WARN t: careful\n"},
      {"full without time",
       {"notime.log", {}, LogSinkOutput::File, LogFormat::Full, true},
       dir.path(),
       false,
       "",
       "",
       "notime.log",
       " INFO t: hello n=1\n WARN t: careful\n"},
  };
  // Every case captures both streams and builds its own sink. Each case that writes a file uses
  // its own name in the shared folder, so no case reads another's output.
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
      auto sinks = logging::build_sinks({c.config}, c.log_folder, c.styling, LogFormat::Full, fixed_clock());
      auto stack =
          system_stack(std::make_shared<MemoryWriter>(), level_filter(log::LevelFilter::Off), std::move(sinks));
      // A sink without directives lets info and above through, so this debug event appears in no
      // case's expected text.
      QV_DEBUG("t", "too verbose");
      QV_INFO("t", log::Fields{{"n", 1}}, "hello");
      QV_WARN("t", "careful");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdout_text) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notice) << c.name;
    // Cases that fall back to standard output name no file, so there is nothing on disk to
    // compare.
    if (!c.file.empty()) {
      EXPECT_EQ(read_file(dir.path() / c.file), c.file_text) << c.name;
    }
  }
}

// The file already holds a line before two writers, opened one after the other, each add one.
// Seeing all three lines in order proves the writer appends and never truncates.
TEST(FileWriter, CreatesFoldersAppendsAndNeverTruncates) {
  TempDir dir;
  const auto path = dir.path() / "a" / "b" / "qv.log";
  {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "earlier run\n";
  }
  for (const char* line : {"one\n", "two\n"}) {
    auto writer = logging::make_file_writer(path);
    // The result must be a real file writer, not the stdout fallback that a failed open returns.
    ASSERT_NE(dynamic_cast<logging::FileWriter*>(writer.get()), nullptr);
    ASSERT_TRUE(writer->write(line).ok());
  }
  EXPECT_EQ(read_file(path), "earlier run\none\ntwo\n");

  // a new file is 0666 less the creation mask
  const auto fresh = dir.path() / "new" / "deep" / "qv.log";
  // With mask 027 a new file gets 0666 & ~027 = 0640: the group loses write and others lose
  // everything. The mask is restored as soon as the writer has created its file.
  const mode_t old_mask = ::umask(027);
  auto writer = logging::make_file_writer(fresh);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// For each path that cannot serve as a regular log file, make_file_writer must print exactly one
// notice and hand back the shared stdout writer.
TEST(FileWriter, FallsBackToStandardOutputWithANotice) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "a file where a folder should be";
  std::filesystem::create_directories(dir.path() / "folder.log");
  // a link where the log file goes is not followed, to a file or to nothing
  std::ofstream(dir.path() / "victim") << "kept\n";
  // One link points to an existing file and the other to a name that does not exist. Both must be
  // refused without being followed.
  std::filesystem::create_symlink(dir.path() / "victim", dir.path() / "linked.log");
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.log");
  // Builds the refusal text for a link. It is the same whether the link's target exists or not.
  const auto refused_link = [&](const char* name) {
    return "[logging] Unable to open log file '" + (dir.path() / name).string() +
           "': Too many levels of symbolic links (os error 40). Defaulting to stdout.\n";
  };
  struct Case {
    std::filesystem::path path;
    std::string notice;
  };
  std::vector<Case> cases = {
      {dir.path() / "plain" / "log" / "qv.log", "[logging] Failed to create log directory '" +
                                                    (dir.path() / "plain" / "log").string() +
                                                    "': Not a directory (os error 20). Defaulting to stdout.\n"},
      {dir.path() / "folder.log", "[logging] Unable to open log file '" + (dir.path() / "folder.log").string() +
                                      "': Is a directory (os error 21). Defaulting to stdout.\n"},
      {dir.path() / "linked.log", refused_link("linked.log")},
      {dir.path() / "dangling.log", refused_link("dangling.log")},
  };
  // nor a FIFO, whose open would wait for a reader, nor a device
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.log").c_str(), 0600), 0);
  // Builds the text for a path that exists but is not a regular file. The notice names the kind of
  // file it found.
  const auto refused_type = [&](const char* name, const char* type) {
    return "[logging] Unable to open log file '" + (dir.path() / name).string() + "': not a regular file but " + type +
           ". Defaulting to stdout.\n";
  };
  // Opening a FIFO for writing could block until a reader appears, so it must be refused before
  // any open.
  cases.push_back({dir.path() / "fifo.log", refused_type("fifo.log", "a FIFO")});
  // the null device, where one may be made (root outside a container)
  if (::mknod((dir.path() / "null.log").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
    cases.push_back({dir.path() / "null.log", refused_type("null.log", "a character device")});
  // Each case captures standard error separately, so a notice belongs to its own path.
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto writer = logging::make_file_writer(c.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notice);
    // Compares pointers: the fallback must be the one shared stdout writer itself.
    EXPECT_EQ(writer, logging::stdout_writer());
  }
  // Shows neither link was followed: the target keeps its text, and the dangling link's target was
  // never created.
  EXPECT_EQ(read_file(dir.path() / "victim"), "kept\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

// Lines written at once by many threads stay whole: each line is one write.
TEST(FileWriter, ConcurrentLinesNeverInterleave) {
  // 8 threads times 10,000 events gives the 80,000 lines counted at the end.
  constexpr int kThreads = 8;
  constexpr int kEvents = 10'000;
  TempDir dir;
  const auto path = dir.path() / "log" / "qv.log";
  // Default layer only, with a file writer and an info filter. It is shared because every thread
  // installs the same stack as its own default.
  auto stack = std::make_shared<log::Stack>(
      layers(std::make_unique<logging::SensitiveFilterLayer>(),
             std::make_unique<logging::MultiWriterLayer>(
                 level_filter(log::LevelFilter::Info), std::vector<logging::SinkLayer>{},
                 logging::make_format_layer(LogFormat::Full, logging::make_file_writer(path), false, true, true))));
  // Adds 150 characters to every line, so a line written in several pieces would be caught mixing
  // with others.
  const std::string padding(150, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Installs the stack for this thread only. The entered worker span then tags each of the
      // thread's events with its number.
      log::DefaultGuard guard(stack);
      log::Span worker(Level::Info, "bench", "worker", {{"thread", t}});
      auto entered = worker.enter();
      for (int i = 0; i < kEvents; ++i) QV_INFO("qv::threads", log::Fields{{"pad", padding}}, "event {} {}", t, i);
    });
  }
  for (auto& thread : threads) thread.join();

  std::ifstream in(path);
  std::string line;
  // operator[] starts a thread's entry at zero on first use, matching the first event number.
  std::map<int, int> next;  // per thread, the next expected event number
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    int t = -1, i = -1;
    // The thread and event numbers come from the message. The whole line is then checked against
    // the text those numbers predict.
    const auto at = line.find(": event ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, ": event %d %d", &t, &i), 2) << line;
    const std::string expected = "  INFO worker{thread=" + std::to_string(t) + "}: qv::threads: event " +
                                 std::to_string(t) + " " + std::to_string(i) + " pad=\"" + padding + "\"";
    // Skips the first 27 characters, where the timestamp sits. Everything after it must match
    // exactly, so a torn or merged line fails.
    ASSERT_EQ(line.substr(27), expected);
    // A thread's events must appear in the order that thread emitted them. Threads may still
    // interleave with one another line by line.
    ASSERT_EQ(i, next[t]++) << "thread " << t << " out of order";
  }
  // No line may be lost or split: the count and every per-thread counter must come out exact.
  EXPECT_EQ(count, kThreads * kEvents);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEvents);
}
