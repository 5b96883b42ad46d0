#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvelle::backend {

// A child process the backend starts: an engine's program, with its input and output on descriptors of
// the backend's.
struct SpawnRequest {
  // A path; or, with `searchPath`, a name looked up in PATH.
  std::string program;
  bool searchPath = false;
  // Its argv, the first what ps shows.
  std::vector<std::string> arguments;
  // Its whole environment ("NAME=value").
  std::vector<std::string> environment;
  // What become its standard input and output.
  int input = -1;
  int output = -1;
  // Its errors go to /dev/null; otherwise where the backend's go.
  bool quiet = false;
  // The process group it joins: 0 for a new one it leads; none for the backend's.
  std::optional<pid_t> processGroup;
};

// Starts the child with no descriptor of the backend's but 0 to 2 (whatever opened one without
// close-on-exec), no blocked signal and every signal's default action, whatever the calling thread blocks
// or ignores. Its id, or the errno of why it could not start.
struct Spawned {
  pid_t pid = -1;
  int error = 0;
};
Spawned spawnChild(const SpawnRequest& request);

}  // namespace quorvelle::backend
