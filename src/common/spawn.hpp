#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace kr {

// What a child gets of our descriptors besides standard error: the given
// ones as its standard input, standard output and descriptor 3.
struct HandedOver {
  int input = -1;
  int output = -1;
  int channel = -1;  // above 3
};

// posix_spawn attributes and file actions, released on every path. A child
// starts with no signal blocked or ignored and none of our descriptors but
// standard error and what is handed over.
class SpawnSetup {
 public:
  explicit SpawnSetup(HandedOver handed_over = {});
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

}  // namespace kr
