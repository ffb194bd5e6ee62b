#include "transporter/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/log/log.h"

namespace qv_zederud::transporter::interrupt {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");

std::atomic<int> stop_signal{0};
int wake_pipe[2] = {-1, -1};  // the handler's bytes for the watcher thread

struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, std::string> files;
  std::uint64_t next_id = 1;
};

Registry& registry() {
  static Registry* const instance = new Registry;  // outlives every thread that registers
  return *instance;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return fmt::format("signal {}", signal);
  }
}

extern "C" void on_signal(int signal) {
  const int saved = errno;
  request(signal);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
  errno = saved;
}

// Waits for one byte of the handler; false when `timeout` (when not negative)
// passed first.
bool wait_for_signal(int timeout_ms) {
  pollfd poll_fd{wake_pipe[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // What is left of the timeout; -1 waits for ever.
  const auto wait = [&] {
    if (timeout_ms < 0) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
  };
  for (;;) {
    const int ready = qv_common::files::retry_interrupted([&] { return ::poll(&poll_fd, 1, wait()); });
    if (ready <= 0) return false;
    char byte;
    if (::read(wake_pipe[0], &byte, 1) == 1) return true;
  }
}

// Acts on the first signal; returns when asked to stop, which wakes it.
void watch(const std::stop_token& stop, std::chrono::milliseconds grace) {
  while (!wait_for_signal(-1)) {
  }
  if (stop.stop_requested()) return;
  const int signal = requested();
  qv_common::log::warn("qv_zederud::transporter::interrupt",
                       "transporter: stopping on {}: no new work, uploads in flight are aborted", signal_name(signal));
  wait_for_signal(static_cast<int>(grace.count()));
  if (stop.stop_requested()) return;
  // The run did not wind down in time, or a second signal insists.
  remove_leftovers();
  ::_exit(128 + signal);
}

// The watcher's thread, stopped and joined when the process exits normally.
class Watcher {
 public:
  explicit Watcher(std::chrono::milliseconds grace)
      : thread_([grace](const std::stop_token& stop) { watch(stop, grace); }) {}
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() {
    thread_.request_stop();
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
  }  // then the thread is joined

 private:
  std::jthread thread_;
};

}  // namespace

int requested() noexcept { return stop_signal.load(std::memory_order_acquire); }

void request(int signal) noexcept {
  int none = 0;
  stop_signal.compare_exchange_strong(none, signal, std::memory_order_acq_rel);
}

void reset() noexcept { stop_signal.store(0, std::memory_order_release); }

Status check() {
  const int signal = requested();
  if (signal == 0) return {};
  return TransporterError::Io{IoError{IoKind::Interrupted, fmt::format("stopped by {}", signal_name(signal))}};
}

void install(std::chrono::milliseconds grace) {
  static std::once_flag once;
  std::call_once(once, [grace] {
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // then the default actions stay
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Library calls in flight carry on; the work notices the request between steps.
    action.sa_flags = SA_RESTART;
    static Watcher watcher(grace);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  });
}

Leftover::Leftover(std::string path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  id_ = r.next_id++;
  r.files.emplace(id_, std::move(path));
}

Leftover& Leftover::operator=(Leftover&& other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Leftover::release() noexcept {
  if (id_ == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.files.erase(id_);
  id_ = 0;
}

void remove_leftovers() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& [id, path] : r.files) ::unlink(path.c_str());
}

}  // namespace qv_zederud::transporter::interrupt
