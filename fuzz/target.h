#pragma once
// Fuzz targets: each parser of outside input gets an entry function that takes
// arbitrary bytes. The same functions run under libFuzzer (the sanitizer build,
// one program per target) and in the replay test of the normal build, which
// feeds them the committed seeds and every input that once failed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qv_fuzz {

using Entry = void (*)(const std::uint8_t* data, std::size_t size);

// Registers `entry` under `name`; returns true so it can initialise a static.
bool register_target(const char* name, Entry entry);
// The entry registered under `name`, or nullptr.
Entry find_target(std::string_view name);
// Every registered name, in order.
std::vector<std::string> target_names();

// A broken invariant: prints what failed and aborts, which both libFuzzer and
// the replay test report as a failure of the input at hand.
[[noreturn]] inline void fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s %s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// Splits one input into parts: lengths are read from the input itself, so that
// mutations move the boundaries, and the last part takes what is left.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t left() const { return size_; }
  // One byte, 0 once the input is used up.
  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // A text up to the next occurrence of `separator` (dropped), or everything left.
  std::string_view until(char separator) {
    const std::string_view rest = peek_rest();
    const std::size_t at = rest.find(separator);
    const std::string_view part = rest.substr(0, at);
    skip(at == std::string_view::npos ? size_ : at + 1);
    return part;
  }
  std::string_view rest() {
    const std::string_view all = peek_rest();
    skip(size_);
    return all;
  }

 private:
  std::string_view peek_rest() const { return {reinterpret_cast<const char*>(data_), size_}; }
  void skip(std::size_t n) {
    data_ += n;
    size_ -= n;
  }
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace qv_fuzz

#define QV_FUZZ_CONCAT_(a, b) a##b
#define QV_FUZZ_CONCAT(a, b) QV_FUZZ_CONCAT_(a, b)

// Defines the entry function of the target `name`:
//   QV_FUZZ_TARGET(url) { ... data, size ... }
#define QV_FUZZ_TARGET(name)                                                                    \
  static void QV_FUZZ_CONCAT(qv_fuzz_entry_, name)(const std::uint8_t* data, std::size_t size); \
  [[maybe_unused]] static const bool QV_FUZZ_CONCAT(qv_fuzz_registered_, name) =                \
      ::qv_fuzz::register_target(#name, &QV_FUZZ_CONCAT(qv_fuzz_entry_, name));                 \
  static void QV_FUZZ_CONCAT(qv_fuzz_entry_, name)([[maybe_unused]] const std::uint8_t* data,   \
                                                   [[maybe_unused]] std::size_t size)

// Checks an invariant of the parser under test.
#define QV_FUZZ_CHECK(condition, detail) \
  ((condition) ? void(0) : ::qv_fuzz::fail(__FILE__, __LINE__, #condition, (detail)))
