#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace kr::monitor {

// posix_spawn attributes and file actions, released on every path. A child
// starts with no signal blocked or ignored and none of our descriptors but,
// when given, `handed_over` as its descriptor 3.
class SpawnSetup {
 public:
  explicit SpawnSetup(int handed_over = -1);
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void add_flags(short flags) { flags_ = static_cast<short>(flags_ | flags); }
  posix_spawn_file_actions_t* actions() { return &actions_; }

  // Starts the program (a name without "/" is looked up on PATH). Succeeds
  // only when the program could be executed: glibc reports exec failures.
  // The error is the errno.
  std::expected<pid_t, int> spawn(const std::string& program, std::vector<std::string> args);

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  short flags_ = 0;
};

// A free-standing process: its own session (a terminal's Ctrl-C for us does
// not reach it, and its session names everything it starts), never waited
// for by the caller, reaped when it ends. Answers its process id.
std::expected<pid_t, int> start_detached(const std::string& program, std::vector<std::string> args);

}  // namespace kr::monitor
