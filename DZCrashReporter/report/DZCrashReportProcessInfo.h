#pragma once

// The crashed process and its parent. Immutable value; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace dzcrash {

class DZCrashReportProcessInfo {
 public:
  DZCrashReportProcessInfo(std::optional<std::string> processName, uint64_t processID,
                           std::optional<std::string> processPath,
                           std::optional<std::chrono::sys_seconds> processStartTime,
                           std::optional<std::string> parentProcessName, uint64_t parentProcessID,
                           bool native)
      : processName_(std::move(processName)),
        processID_(processID),
        processPath_(std::move(processPath)),
        processStartTime_(processStartTime),
        parentProcessName_(std::move(parentProcessName)),
        parentProcessID_(parentProcessID),
        native_(native) {}

  const std::optional<std::string>& processName() const { return processName_; }
  uint64_t processID() const { return processID_; }
  const std::optional<std::string>& processPath() const { return processPath_; }
  const std::optional<std::chrono::sys_seconds>& processStartTime() const { return processStartTime_; }
  const std::optional<std::string>& parentProcessName() const { return parentProcessName_; }
  uint64_t parentProcessID() const { return parentProcessID_; }
  // False only when the process ran translated for another processor.
  bool native() const { return native_; }

 private:
  std::optional<std::string> processName_;
  uint64_t processID_;
  std::optional<std::string> processPath_;
  std::optional<std::chrono::sys_seconds> processStartTime_;
  std::optional<std::string> parentProcessName_;
  uint64_t parentProcessID_;
  bool native_;
};

}  // namespace dzcrash
