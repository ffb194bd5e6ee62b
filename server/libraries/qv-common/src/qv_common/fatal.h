#pragma once
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace qv_common::fatal {

// What a fatal-error hook is told.
struct FatalInfo {
  std::string message;
  std::string location;  // file:line:column
};

using Hook = std::function<void(const FatalInfo&)>;

// The default hook: the message and its location on standard error.
void default_hook(const FatalInfo& info);

// Installs `hook` and returns the one it replaces.
Hook set_hook(Hook hook);
Hook take_hook();

// Reports a broken invariant or a failed start-up step through the installed
// hook, then aborts the process. Never returns.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// Routes std::terminate (an escaped exception) into the fatal-error path.
void install_terminate_handler();

}  // namespace qv_common::fatal
