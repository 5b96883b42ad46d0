#pragma once

// What /proc tells of another process, for tests and benchmarks that watch the processes they start.
#include <sys/types.h>

#include <vector>

namespace quorvelle::test {

// The processes whose parent is `parent`, in no particular order.
std::vector<pid_t> childrenOf(pid_t parent);

// A figure in kB of /proc/PID/FILE ("VmRSS:" of status, "Pss:" of smaps_rollup), in MiB; 0 when the
// process or the figure is not there.
double procFigureMiB(pid_t pid, const char* file, const char* key);

}  // namespace quorvelle::test
