#pragma once

// What /proc tells of another process, for tests and benchmarks that watch the processes they start.
#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvelle::test {

// The processes whose parent is `parent`, in no particular order.
std::vector<pid_t> childrenOf(pid_t parent);

// The processes whose environment holds `entry` ("NAME=value") whole, of those this process may read.
std::vector<pid_t> processesWithEnvironment(const std::string& entry);

// The state letter of /proc/PID/stat ('R', 'S', 'Z' for one that has ended and is not yet collected...),
// or 0 when the process is gone.
char processState(pid_t pid);

// The processes of a backend's kept pipeline for the Apertium mode `mode` ("eng-spa"), first stage first:
// its children whose command line names that mode's files, in the order they were started. A child that
// has not yet started its stage's program, or has ended, names no files and is not among them.
std::vector<pid_t> pipelineOf(pid_t backend, const std::string& mode);

// The whole of /proc/PID/NAME ("environ", "cmdline"); empty when the process is gone or the file is not
// readable.
std::string procFile(pid_t pid, const char* name);

// A figure in kB of /proc/PID/FILE ("VmRSS:" of status, "Pss:" of smaps_rollup), in MiB; 0 when the
// process or the figure is not there.
double procFigureMiB(pid_t pid, const char* file, const char* key);

}  // namespace quorvelle::test
