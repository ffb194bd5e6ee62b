#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "qv_zederud/error.h"

// Stopping a run from outside (SIGINT, SIGTERM). Work checks the stop request
// between steps and unwinds, which aborts uploads and removes working files on
// the usual failure paths. Local files that must not outlive the process are
// registered as leftovers, so that an exit that cannot wait for the unwinding
// still removes them.
namespace qv_zederud::transporter::interrupt {

// The signal that asked the run to stop; 0 while none did.
int requested() noexcept;
// Records a stop request; the first one is kept. Safe in a signal handler.
void request(int signal) noexcept;
// Forgets the stop request (tests).
void reset() noexcept;
// An Interrupted I/O error once a stop was requested.
Status check();

// Handles SIGINT and SIGTERM from now on: the first one records the stop
// request; a second one, or `grace` passing without the process having ended,
// removes the leftovers and ends the process at once with 128 + the signal
// number. Installs once; later calls do nothing.
void install(std::chrono::milliseconds grace);

// A local file that a forced exit removes, registered for as long as this
// object lives (or until release()). The file itself is left alone otherwise.
class Leftover {
 public:
  Leftover() = default;
  explicit Leftover(std::string path);
  Leftover(Leftover&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Leftover& operator=(Leftover&& other) noexcept;
  Leftover(const Leftover&) = delete;
  Leftover& operator=(const Leftover&) = delete;
  ~Leftover() { release(); }

  void release() noexcept;

 private:
  std::uint64_t id_ = 0;
};

// Removes every registered leftover file.
void remove_leftovers() noexcept;

}  // namespace qv_zederud::transporter::interrupt
