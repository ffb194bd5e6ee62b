// Logging throughput: events per second through the full line format into a
// file, and the cost of a disabled event, next to spdlog's file sink when it is
// installed (Debian's libspdlog-dev) and to plain buffered writes of the same
// lines. Usage: log_bench [events]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "qv_common/logging/layers.h"
#include "qv_common/logging/writer.h"

#ifdef QV_HAVE_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

using namespace qv_common;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time, in seconds, of one call to `body`, measured with the steady clock.
template <class Body>
double seconds_of(Body body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body(thread, events)` on `threads` threads sharing `total` events.
template <class Body>
double threaded(int threads, long total, Body body) {
  // Thread creation and joins fall inside the timing. Each thread gets `total / threads` events,
  // so any remainder is never run: 1,000,003 events on 4 threads give 250,000 each.
  return seconds_of([&] {
    std::vector<std::thread> running;
    // `t` is copied into each thread, while `body` is captured by reference; that is safe only
    // because every thread is joined before `threaded` returns.
    for (int t = 0; t < threads; ++t) running.emplace_back([&, t] { body(t, total / threads); });
    for (auto& thread : running) thread.join();
  });
}

struct Row {
  std::string what;
  double ours;
  // When it is 0, `print` shows "-" and leaves the ratio empty.
  double peer;  // 0 when there is none
  std::string unit;
};

// The ratio is ours / peer. In "events/s" rows above 1 means ours is faster; in "ns/event" rows
// below 1 does.
void print(const std::vector<Row>& rows, const char* peer) {
  std::printf("%-44s %14s %14s %8s\n", "", "ours", peer, "ratio");
  for (const Row& row : rows) {
    if (row.peer > 0)
      std::printf("%-44s %14.1f %14.1f %8.2f  %s\n", row.what.c_str(), row.ours, row.peer, row.ours / row.peer,
                  row.unit.c_str());
    else
      std::printf("%-44s %14.1f %14s %8s  %s\n", row.what.c_str(), row.ours, "-", "", row.unit.c_str());
  }
}

// Counts '\n' bytes in 64 KiB reads and returns 0 if the file cannot be opened.
long file_lines(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  long lines = 0;
  char chunk[1 << 16];
  for (std::size_t n; f && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    lines += std::count(chunk, chunk + n, '\n');
  if (f) std::fclose(f);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  // The process id in the name keeps concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / fmt::format("qv-log-bench-{}", ::getpid());
  fs::create_directories(dir);

  // Ours: the logging system's layers, full lines into a log file, one write per line.
  log::Filter global;
  // Info everywhere, but warn for the `qv_zederud::noisy` target, so the info events in
  // `ours_target` are dropped by the target directive.
  global.add_directives_lossy("info,qv_zederud::noisy=warn");
  log::Filter default_filter;
  default_filter.add_directives_lossy("info");
  std::vector<std::unique_ptr<log::Layer>> layers;
  // Layer order in the stack: the reloadable global filter, the sensitive-value filter, then the
  // writer layer with its own `info` filter, formatting full lines into qv.log.
  layers.push_back(std::make_unique<log::ReloadLayer>(std::make_unique<log::Filter>(std::move(global))));
  layers.push_back(std::make_unique<logging::SensitiveFilterLayer>());
  layers.push_back(std::make_unique<logging::MultiWriterLayer>(
      std::move(default_filter), std::vector<logging::SinkLayer>{},
      logging::make_format_layer(logging::LogFormat::Full, logging::make_file_writer(dir / "qv.log"), false, true,
                                 true)));
  // Exits with 1 if the stack cannot become the global default; nothing else has run yet.
  if (!log::set_global_default(std::make_shared<log::Stack>(std::move(layers))).ok()) return 1;

  const auto ours_event = [](long i) {
    QV_INFO("qv_zederud::bench", log::Fields{{"pair", i}}, "copied {} bytes", i * 3);
  };
  const double ours_one = seconds_of([&] {
    for (long i = 0; i < events; ++i) ours_event(i);
  });
  const double ours_four = threaded(4, events, [&](int, long n) {
    for (long i = 0; i < n; ++i) ours_event(i);
  });
  // Disabled events run twenty times as many iterations and are reported per event in nanoseconds.
  const long disabled_events = events * 20;
  // Debug is below the global `info` level, so these events are dropped by level.
  const double ours_level = seconds_of([&] {
    for (long i = 0; i < disabled_events; ++i) QV_DEBUG("qv_zederud::bench", "skipped {}", i);
  });
  const double ours_target = seconds_of([&] {
    for (long i = 0; i < disabled_events; ++i) QV_INFO("qv_zederud::noisy", "skipped {}", i);
  });
  // Only the one-thread and four-thread runs write lines. For events = 1,000,002 the expected
  // count is 1,000,002 + 1,000,000. A mismatch is only reported and does not change the exit code.
  if (file_lines(dir / "qv.log") != events + events / 4 * 4) std::fprintf(stderr, "ours: lines missing\n");
  // The same without the write: what formatting costs.
  struct Discard final : log::Writer {
    // Accepts and drops every formatted line, so this run measures formatting without file output.
    Result<void, std::string> write(std::string_view) override { return {}; }
  };
  // This stack has only a filter and the format layer, without the reload and sensitive layers of
  // the main stack.
  const double ours_formatting = [&] {
    log::Filter all;
    all.add_directives_lossy("info");
    std::vector<std::unique_ptr<log::Layer>> discarding;
    discarding.push_back(std::make_unique<log::Filter>(std::move(all)));
    discarding.push_back(
        logging::make_format_layer(logging::LogFormat::Full, std::make_shared<Discard>(), false, true, true));
    log::DefaultGuard scoped(std::make_shared<log::Stack>(std::move(discarding)));
    return seconds_of([&] {
      for (long i = 0; i < events; ++i) ours_event(i);
    });
  }();

  // The floor: the same lines formatted with fmt and written through stdio's buffer.
  const double plain = seconds_of([&] {
    // The message text is built with fmt, but the timestamp is fixed, so no clock or calendar work
    // is timed here. Opened for append.
    std::FILE* f = std::fopen((dir / "plain.log").c_str(), "a");
    fmt::memory_buffer line;
    for (long i = 0; i < events; ++i) {
      line.clear();
      fmt::format_to(std::back_inserter(line),
                     "2024-05-01T09:30:00.123456Z  INFO qv_zederud::bench: copied {} bytes pair={}\n", i * 3, i);
      std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
  });

  const auto per_second = [](long n, double s) { return n / s; };
  // For example, 20,000,000 events in 0.5 s give 25 ns per event.
  const auto nanos = [](long n, double s) { return s * 1e9 / n; };
#ifdef QV_HAVE_SPDLOG
  auto logger = spdlog::basic_logger_mt("bench", (dir / "spdlog.log").string());
  // `%f` is microseconds, so spdlog's lines carry a time of the same precision as ours.
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %5l %n: %v", spdlog::pattern_time_type::utc);
  logger->set_level(spdlog::level::info);
  const double peer_one = seconds_of([&] {
    for (long i = 0; i < events; ++i) logger->info("copied {} bytes pair={}", i * 3, i);
    // The flush is inside the one-thread timing. For four threads the flush at 340 comes after the
    // timing.
    logger->flush();
  });
  const double peer_four = threaded(4, events, [&](int, long n) {
    for (long i = 0; i < n; ++i) logger->info("copied {} bytes pair={}", i * 3, i);
  });
  logger->flush();
  // Debug is below the logger's info level, so every call is dropped.
  const double peer_level = seconds_of([&] {
    for (long i = 0; i < disabled_events; ++i) logger->debug("skipped {}", i);
  });
  std::printf("%ld events; peer: spdlog %d.%d.%d basic_file_sink_mt (buffered, flushed at the end)\n\n", events,
              SPDLOG_VER_MAJOR, SPDLOG_VER_MINOR, SPDLOG_VER_PATCH);
  print(
      {{"full lines into a file, 1 thread", per_second(events, ours_one), per_second(events, peer_one), "events/s"},
       {"full lines into a file, 4 threads", per_second(events, ours_four), per_second(events, peer_four), "events/s"},
       {"disabled by level", nanos(disabled_events, ours_level), nanos(disabled_events, peer_level), "ns/event"},
       {"disabled by a target directive", nanos(disabled_events, ours_target), 0, "ns/event"},
       {"full lines formatted, not written, 1 thread", per_second(events, ours_formatting), 0, "events/s"},
       {"plain fmt + buffered fwrite, 1 thread", per_second(events, plain), 0, "events/s"}},
      "spdlog");
#else
  // Without spdlog, the plain fwrite run serves as the peer for the first row only.
  std::printf("%ld events; peer: the same lines through fmt and a buffered fwrite (spdlog not installed)\n\n", events);
  print({{"full lines into a file, 1 thread", per_second(events, ours_one), per_second(events, plain), "events/s"},
         {"full lines into a file, 4 threads", per_second(events, ours_four), 0, "events/s"},
         {"disabled by level", nanos(disabled_events, ours_level), 0, "ns/event"},
         {"disabled by a target directive", nanos(disabled_events, ours_target), 0, "ns/event"},
         {"full lines formatted, not written, 1 thread", per_second(events, ours_formatting), 0, "events/s"}},
        "buffered");
#endif
  // The error_code overload means a failed cleanup is ignored instead of throwing.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
