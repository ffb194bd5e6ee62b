#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

// Structured log events. Until a logging system installs a sink, events are dropped.
namespace qv_common::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;  // module path of the emitter, e.g. "qv_zederud::ruzezivadev2::task"
  std::string message;
  std::vector<Field> fields;
};

using Sink = std::function<void(const Event&)>;

// Installs the sink that receives every event from now on; an empty sink drops them.
// Returns the sink it replaces.
Sink set_sink(Sink sink);

bool has_sink();

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (has_sink()) emit(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (has_sink()) emit(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (has_sink()) emit(Level::Trace, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace qv_common::log
