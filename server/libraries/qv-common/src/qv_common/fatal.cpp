#include "qv_common/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "qv_common/text.h"

namespace qv_common::fatal {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

Hook& current_hook() {
  static Hook hook = default_hook;
  return hook;
}

// A source file's path from the top of the source tree. The compiler names a
// file by the path it was given: absolute, or relative to the build folder
// when a compiler cache rewrote it; either names the build machine's folders.
// This file's own name, which ends in its known path, tells what to take off.
std::string_view source_path(std::string_view file) {
  constexpr std::string_view kThisFile = "server/libraries/qv-common/src/qv_common/fatal.cpp";
  const std::string_view self = std::source_location::current().file_name();
  if (!self.ends_with(kThisFile)) return file;
  const std::string_view root = self.substr(0, self.size() - kThisFile.size());
  if (file.starts_with(root)) file.remove_prefix(root.size());
  return file;
}

}  // namespace

void default_hook(const FatalInfo& info) {
  std::fflush(stdout);
  std::string text = fmt::format("fatal error at {}:\n{}\n", info.location, text::printable(info.message));
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Hook set_hook(Hook hook) {
  std::lock_guard lock(hook_mutex());
  Hook previous = std::move(current_hook());
  current_hook() = hook ? std::move(hook) : Hook(default_hook);
  return previous;
}

Hook take_hook() {
  std::lock_guard lock(hook_mutex());
  return current_hook();
}

void fatal(std::string_view message, std::source_location where) {
  FatalInfo info{std::string(message),
                 fmt::format("{}:{}:{}", source_path(where.file_name()), where.line(), where.column())};
  Hook hook = take_hook();
  if (hook) hook(info);
  std::abort();
}

void install_terminate_handler() {
  std::set_terminate([] {
    std::string message = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = fmt::format("uncaught exception: {}", e.what());
      } catch (...) {
        message = "uncaught exception of unknown type";
      }
    }
    Hook hook = take_hook();
    if (hook) hook(FatalInfo{message, "<terminate>"});
    std::abort();
  });
}

}  // namespace qv_common::fatal
