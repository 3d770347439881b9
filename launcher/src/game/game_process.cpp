/*
 * Launches the game with posix_spawn and waits for it. start_game builds the child's environment
 * from the launcher's own, sets the child's folder, open files and signal state, and returns the
 * pid that wait_for_game_exit then reaps.
 */
#include "game_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace launcher {
namespace {

constexpr std::string_view kTokenVariable = "QUILLBAY_PLAYTOKEN";

// With a token, any inherited QUILLBAY_PLAYTOKEN=... entry is dropped and the given one appended,
// so the child sees exactly one; without a token the environment passes through unchanged.
std::vector<std::string> game_environment(const std::optional<std::string>& token) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view var(*entry);
    if (token && var.size() > kTokenVariable.size() && var.starts_with(kTokenVariable) &&
        var[kTokenVariable.size()] == '=')
      continue;
    env.emplace_back(var);
  }
  if (token) env.push_back(std::string(kTokenVariable) + "=" + *token);
  return env;
}

// Pairs each init with its destroy so that every return path of start_game releases the spawn
// objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

qb::Result<GameProcess> start_game(const std::filesystem::path& executable, const std::optional<std::string>& token) {
  std::string program = executable.string();
  std::string folder = executable.parent_path().string();
  std::vector<std::string> env = game_environment(token);
  std::vector<char*> envp;
  // envp points into env's strings, so env must stay alive and unchanged until posix_spawn has
  // run.
  for (auto& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};

  SpawnSetup setup;
  // Each step runs only if all before it succeeded, and error keeps the first failing number;
  // these functions return it rather than setting errno.
  int error = posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
  // Other threads may open files without close-on-exec at any moment; the
  // game gets the standard streams and nothing else.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The game starts with no signal blocked and default dispositions, whatever
  // the launcher's threads have set for themselves.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Only SIGPIPE is reset to default here; handlers the launcher installed revert to default at
  // exec anyway.
  sigaddset(&defaults, SIGPIPE);
  if (error == 0) error = posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (error == 0) error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
  if (error != 0) return qb::fail(std::generic_category().message(error));
  return GameProcess{pid};
}

qb::Result<void> wait_for_game_exit(GameProcess process) {
  int status = 0;
  // Retried only on EINTR; the collected status is discarded.
  while (::waitpid(process.pid, &status, 0) < 0) {
    if (errno != EINTR) return qb::fail(std::generic_category().message(errno));
  }
  return qb::success();
}

}  // namespace launcher
