#pragma once

#include <optional>
#include <string>

namespace platform {

// Whether process `pid` holds the master side of a pseudo-terminal: a descriptor open on the multiplexer
// (/dev/ptmx, or devpts's own ptmx), as a terminal emulator holds one for each command it runs, whatever
// it calls itself. Nothing where its descriptors cannot be read (another user's process, a process that
// has ended, a pid of 0). `proc` is where the processes are listed (tests give a folder of their own).
std::optional<bool> processHoldsPseudoTerminalMaster(long pid, const std::string& proc = "/proc");

}  // namespace platform
