#include "backend/common/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

namespace quorvelle::backend {

Spawned spawnChild(const SpawnRequest& request) {
  std::vector<std::string> arguments = request.arguments;
  std::vector<char*> argv;
  for (auto& word : arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = request.environment;
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, request.input, 0);
  posix_spawn_file_actions_adddup2(&actions, request.output, 1);
  if (request.quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t every;
  sigfillset(&every);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &every);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.processGroup) {
    posix_spawnattr_setpgroup(&attributes, *request.processGroup);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  Spawned spawned;
  const auto start = request.searchPath ? ::posix_spawnp : ::posix_spawn;
  spawned.error =
      start(&spawned.pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned.error != 0) spawned.pid = -1;
  return spawned;
}

}  // namespace quorvelle::backend
