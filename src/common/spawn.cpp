#include "common/spawn.hpp"

#include <signal.h>

#include <utility>

#include "common/environment.hpp"

namespace kr {

SpawnSetup::SpawnSetup(HandedOver handed_over) {
  ::posix_spawnattr_init(&attr_);
  ::posix_spawn_file_actions_init(&actions_);
  // Runtime worker threads block every signal; a child must not inherit
  // that mask (the browser would ignore SIGTERM), nor our ignored signals.
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr_, &none);
  ::posix_spawnattr_setsigdefault(&attr_, &all);
  flags_ = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Our sockets and pipes (GUI connection, transfers) are none of the child's
  // business. Each descriptor handed over lies above the number it gets, so
  // that its move is a real dup2 (which leaves close-on-exec behind).
  const auto hand_over = [this](int fd, int as) {
    if (fd > as && fd > 2) ::posix_spawn_file_actions_adddup2(&actions_, fd, as);
  };
  hand_over(handed_over.input, 0);
  hand_over(handed_over.output, 1);
  hand_over(handed_over.channel, 3);
  ::posix_spawn_file_actions_addclosefrom_np(&actions_, handed_over.channel > 3 ? 4 : 3);
}

SpawnSetup::~SpawnSetup() {
  ::posix_spawn_file_actions_destroy(&actions_);
  ::posix_spawnattr_destroy(&attr_);
}

std::expected<pid_t, int> SpawnSetup::spawn(const std::string& program,
                                            std::vector<std::string> args) {
  ::posix_spawnattr_setflags(&attr_, flags_);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The user's environment, without what tunes this program's own libraries.
  std::vector<char*> env = environment_for_children();
  const int err = ::posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), env.data());
  if (err != 0) return std::unexpected(err);
  return pid;
}

}  // namespace kr
