// Ways of writing a large file to the local disk, as the working file writer
// gets its output: pieces of about 1 MiB, in order.
//
//   file_write_bench DIR [MIB] [ROUNDS] [WAY...]
//
// Writes MIB MiB (default 2048) to DIR/file-write-bench.out in each way, ROUNDS
// times (default 3), the ways taking turns and their order reversed every other
// round; a `sync` and a pause before each run (the file system discards the
// blocks of the file removed after the run before), each run charged for an
// fsync of its file before it ends. Prints one line per run (wall seconds, the
// seconds the writing thread spent in write calls or waiting for them, those of
// the closing fsync, the load), then the medians.
// With QV_BENCH_PRODUCE_SECONDS=S the writing thread spends S seconds of
// processor time in all before its pieces, as a conversion encoding them.
// Ways: buffered (writes, then the fsync), behind (the page-cache writeback
// started every 8 MiB and waited for and dropped 32 MiB later), behind-flush-N
// (the same, with an fdatasync every N MiB on a second thread), direct-N
// (O_DIRECT writes of N MiB from one aligned buffer), direct-async-N (two such
// buffers, one filled while the other is written on a second thread) and
// writer (WorkingFileWriter with Writeback::Behind, as the program has it).
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transporter/file_streams.h"

namespace transporter = qv_zederud::transporter;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kAlign = 4096;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "{}: {}\n", what, std::strerror(errno));
  std::exit(1);
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// The pieces of one run: about 1 MiB each, their sizes varied so that they
// rarely end on a block, filled with bytes that are not all alike.
// Each piece may cost the producer processor time first (a busy wait), as a
// conversion spends encoding its output.
struct Source {
  std::string bytes;
  std::uint64_t total;
  double produce_seconds = 0;  // for all the pieces

  template <class Put>
  void each(Put&& put) const {
    std::uint64_t done = 0;
    for (std::size_t i = 0; done < total; ++i) {
      const std::size_t size = std::min<std::uint64_t>(kMiB - 4096 + (i * 7919) % 8192, total - done);
      if (produce_seconds > 0) {
        const auto until = Clock::now() + std::chrono::duration<double>(produce_seconds * static_cast<double>(size) /
                                                                        static_cast<double>(total));
        while (Clock::now() < until) {
        }
      }
      put(bytes.data() + (done % kMiB), size);
      done += size;
    }
  }
};

struct Run {
  double wall = 0;
  double blocked = 0;  // the writing thread in write calls or waiting for them
  double closing = 0;  // the fsync and close at the end
};

struct Timer {
  double& into;
  Clock::time_point start = Clock::now();
  ~Timer() { into += seconds_since(start); }
};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

int create(const std::string& path, int flags = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | flags, 0600);
  if (fd < 0) fail("open " + path);
  return fd;
}

void fsync_close(int fd, Run& run) {
  Timer t{run.closing};
  if (::fsync(fd) != 0) fail("fsync");
  ::close(fd);
}

Run buffered(const Source& source, const std::string& path) {
  Run run;
  const auto start = Clock::now();
  const int fd = create(path);
  source.each([&](const char* data, std::size_t size) {
    Timer t{run.blocked};
    write_all(fd, data, size);
  });
  fsync_close(fd, run);
  run.wall = seconds_since(start);
  return run;
}

// With `flush_every`, an fdatasync every so many bytes on a second thread (one
// at a time), so that a disk with a volatile cache stores them as they come.
Run behind(const Source& source, const std::string& path, std::uint64_t flush_every = 0) {
  constexpr std::uint64_t kStep = 8 * kMiB, kLag = 4 * kStep;
  Run run;
  const auto start = Clock::now();
  const int fd = create(path);
  std::uint64_t written = 0, started = 0, dropped = 0, flushed = 0;
  std::thread flusher;
  std::atomic<bool> flushing = false;
  source.each([&](const char* data, std::size_t size) {
    if (flush_every > 0 && written - flushed >= flush_every && !flushing) {
      if (flusher.joinable()) flusher.join();
      flushing = true;
      flushed = written;
      flusher = std::thread([&] {
        ::fdatasync(fd);
        flushing = false;
      });
    }
    Timer t{run.blocked};
    write_all(fd, data, size);
    written += size;
    if (written - started < kStep) return;
    ::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written - started), SYNC_FILE_RANGE_WRITE);
    started = written;
    if (started - dropped < kLag + kStep) return;
    const std::uint64_t until = started - kLag;
    ::sync_file_range(fd, static_cast<off_t>(dropped), static_cast<off_t>(until - dropped),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(fd, static_cast<off_t>(dropped), static_cast<off_t>(until - dropped), POSIX_FADV_DONTNEED);
    dropped = until;
  });
  if (flusher.joinable()) flusher.join();
  fsync_close(fd, run);
  run.wall = seconds_since(start);
  return run;
}

struct AlignedBuffer {
  explicit AlignedBuffer(std::size_t size) : data(static_cast<char*>(std::aligned_alloc(kAlign, size))) {}
  ~AlignedBuffer() { std::free(data); }
  char* data;
};

// The tail (less than a block) is written padded, then the file cut to size.
void finish_direct(int fd, char* buffer, std::size_t filled, std::uint64_t offset) {
  const std::size_t padded = (filled + kAlign - 1) / kAlign * kAlign;
  std::memset(buffer + filled, 0, padded - filled);
  if (padded > 0 && ::pwrite(fd, buffer, padded, static_cast<off_t>(offset)) != static_cast<ssize_t>(padded))
    fail("pwrite");
  if (::ftruncate(fd, static_cast<off_t>(offset + filled)) != 0) fail("ftruncate");
}

Run direct(const Source& source, const std::string& path, std::size_t chunk) {
  Run run;
  const auto start = Clock::now();
  const int fd = create(path, O_DIRECT);
  AlignedBuffer buffer(chunk);
  std::size_t filled = 0;
  std::uint64_t offset = 0;
  source.each([&](const char* data, std::size_t size) {
    while (size > 0) {
      const std::size_t n = std::min(size, chunk - filled);
      std::memcpy(buffer.data + filled, data, n);
      filled += n, data += n, size -= n;
      if (filled < chunk) break;
      Timer t{run.blocked};
      if (::pwrite(fd, buffer.data, chunk, static_cast<off_t>(offset)) != static_cast<ssize_t>(chunk)) fail("pwrite");
      offset += chunk;
      filled = 0;
    }
  });
  finish_direct(fd, buffer.data, filled, offset);
  fsync_close(fd, run);
  run.wall = seconds_since(start);
  return run;
}

Run direct_async(const Source& source, const std::string& path, std::size_t chunk) {
  Run run;
  const auto start = Clock::now();
  const int fd = create(path, O_DIRECT);
  AlignedBuffer buffers[2]{AlignedBuffer(chunk), AlignedBuffer(chunk)};
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false, done = false;
  const char* to_write = nullptr;
  std::uint64_t write_offset = 0;
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return pending || done; });
      if (!pending) return;
      lock.unlock();
      if (::pwrite(fd, to_write, chunk, static_cast<off_t>(write_offset)) != static_cast<ssize_t>(chunk))
        fail("pwrite");
      lock.lock();
      pending = false;
      changed.notify_all();
    }
  });
  auto wait_idle = [&] {
    Timer t{run.blocked};
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !pending; });
  };
  int current = 0;
  std::size_t filled = 0;
  std::uint64_t offset = 0;
  source.each([&](const char* data, std::size_t size) {
    while (size > 0) {
      const std::size_t n = std::min(size, chunk - filled);
      std::memcpy(buffers[current].data + filled, data, n);
      filled += n, data += n, size -= n;
      if (filled < chunk) break;
      wait_idle();
      {
        std::lock_guard lock(mutex);
        to_write = buffers[current].data;
        write_offset = offset;
        pending = true;
      }
      changed.notify_all();
      offset += chunk;
      filled = 0;
      current ^= 1;
    }
  });
  wait_idle();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  writer.join();
  finish_direct(fd, buffers[current].data, filled, offset);
  fsync_close(fd, run);
  run.wall = seconds_since(start);
  return run;
}

Run writer(const Source& source, const std::string& path) {
  Run run;
  const auto start = Clock::now();
  auto file = transporter::WorkingFileWriter::create(path, transporter::Writeback::Behind);
  if (!file.ok()) fail("create");
  source.each([&](const char* data, std::size_t size) {
    Timer t{run.blocked};
    if (!(*file)->write(data, size).ok()) fail("write");
  });
  if (!(*file)->shutdown().ok()) fail("shutdown");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open");
  fsync_close(fd, run);
  run.wall = seconds_since(start);
  return run;
}

std::function<Run(const Source&, const std::string&)> way(const std::string& name) {
  if (name == "buffered") return buffered;
  if (name == "behind") return [](const Source& s, const std::string& p) { return behind(s, p); };
  if (name.rfind("behind-flush-", 0) == 0) {
    const std::uint64_t every = std::stoull(name.substr(13)) * kMiB;
    return [every](const Source& s, const std::string& p) { return behind(s, p, every); };
  }
  if (name == "writer") return writer;
  const bool async = name.rfind("direct-async-", 0) == 0;
  if (async || name.rfind("direct-", 0) == 0) {
    const std::size_t chunk = std::stoul(name.substr(async ? 13 : 7)) * kMiB;
    if (async) return [chunk](const Source& s, const std::string& p) { return direct_async(s, p, chunk); };
    return [chunk](const Source& s, const std::string& p) { return direct(s, p, chunk); };
  }
  fmt::print(stderr, "unknown way '{}'\n", name);
  std::exit(2);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: file_write_bench DIR [MIB] [ROUNDS] [WAY...]\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/file-write-bench.out";
  const std::uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 2048;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  std::vector<std::string> ways(argv + std::min(argc, 4), argv + argc);
  if (ways.empty()) ways = {"buffered", "behind", "direct-4", "direct-8", "direct-16", "direct-async-8", "writer"};

  Source source{std::string(2 * kMiB, '\0'), mib * kMiB};
  if (const char* produce = std::getenv("QV_BENCH_PRODUCE_SECONDS")) source.produce_seconds = std::stod(produce);
  std::uint64_t state = 88172645463325252ull;
  for (char& c : source.bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(' ' + state % 95);
  }

  std::map<std::string, std::vector<Run>> runs;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> order = ways;
    if (round % 2) std::reverse(order.begin(), order.end());
    for (const std::string& name : order) {
      ::sync();
      sleep(2);  // the discards of the file removed last are not charged to this run
      const double load = load_average();
      const Run run = way(name)(source, path);
      ::unlink(path.c_str());
      fmt::print("round {} {:16} {:6.2f} s  {:7.0f} MB/s  blocked {:5.2f} s  fsync {:5.2f} s  load {:.2f}\n", round,
                 name, run.wall, static_cast<double>(source.total) / 1e6 / run.wall, run.blocked, run.closing, load);
      std::fflush(stdout);
      runs[name].push_back(run);
    }
  }
  fmt::print("medians of {} rounds, {} MiB, producing {} s:\n", rounds, mib, source.produce_seconds);
  for (const std::string& name : ways) {
    std::vector<double> walls, blocked, closing;
    for (const Run& run : runs[name])
      walls.push_back(run.wall), blocked.push_back(run.blocked), closing.push_back(run.closing);
    const double wall = median(walls);
    fmt::print("  {:16} {:6.2f} s  {:7.0f} MB/s  blocked {:5.2f} s  fsync {:5.2f} s\n", name, wall,
               static_cast<double>(source.total) / 1e6 / wall, median(blocked), median(closing));
  }
  return 0;
}
