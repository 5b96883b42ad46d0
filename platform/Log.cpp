#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
  }
  return "?";
}

}  // namespace

void log(LogLevel level, std::string_view message) {
  LogSink sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = currentSink();
  }
  if (sink) {
    sink(level, message);
    return;
  }
  // Details of how the program found the desktop reach the terminal only when asked for: the user reads
  // what works there, not each step of finding it out.
  static const bool debug = [] {
    const char* value = std::getenv("QUORVELLE_DEBUG");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
  }();
  if (level == LogLevel::debug && !debug) return;
  std::string line = std::string("[") + levelName(level) + "] " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  LogSink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

}  // namespace platform
