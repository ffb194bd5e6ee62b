#include "qv_common/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace {

using qv_common::files::write_fully;

extern "C" void ignore_signal(int) {}

// A pipe whose ends close with it.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_end = ends[0];
    write_end = ends[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

// A write into a full pipe, signalled before it took a byte, fails with EINTR
// (the handler asks for no restart); signalled later, it takes part of the
// bytes. The pipe holds one page and the reader signals the writer twice
// before each read, so both happen: every byte still arrives, once and in order.
TEST(WriteFully, WritesEverythingThroughPartialAndInterruptedWrites) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  std::string text(256 << 10, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  Pipe pipe;
  ::fcntl(pipe.write_end, F_SETPIPE_SZ, 4096);
  std::atomic<int> result{-1};
  std::thread writer([&] {
    result = write_fully(pipe.write_end, text);
    ::close(std::exchange(pipe.write_end, -1));  // the reader's end of file
  });

  std::string received;
  char buffer[4096];
  for (;;) {
    // The first signal ends a write that took part of the bytes, the second
    // the next write, which found the pipe full.
    for (int signal = 0; signal < 2; ++signal) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ::pthread_kill(writer.native_handle(), SIGUSR1);
    }
    const ssize_t n = ::read(pipe.read_end, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GE(n, 0);
    if (n == 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
}

TEST(WriteFully, ReportsTheErrorOfTheWriteThatFailed) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  Pipe pipe;
  ::close(pipe.read_end);
  pipe.read_end = -1;
  EXPECT_EQ(write_fully(pipe.write_end, "lost"), EPIPE);
  ::sigaction(SIGPIPE, &previous, nullptr);

  Pipe other;
  EXPECT_EQ(write_fully(other.read_end, "the wrong end"), EBADF);
  EXPECT_EQ(write_fully(other.write_end, ""), 0);
}

}  // namespace
