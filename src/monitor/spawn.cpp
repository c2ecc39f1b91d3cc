#include "monitor/spawn.hpp"

#include <signal.h>

#include <utility>

#include "common/environment.hpp"
#include "monitor/child_reaper.hpp"

namespace kr::monitor {

SpawnSetup::SpawnSetup(int handed_over) {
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
  // business. A descriptor handed over must lie above 3, so that the move is
  // a real dup2 (which leaves close-on-exec behind).
  if (handed_over > 3) ::posix_spawn_file_actions_adddup2(&actions_, handed_over, 3);
  ::posix_spawn_file_actions_addclosefrom_np(&actions_, handed_over > 3 ? 4 : 3);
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

std::expected<pid_t, int> start_detached(const std::string& program,
                                         std::vector<std::string> args) {
  SpawnSetup setup;
  setup.add_flags(POSIX_SPAWN_SETSID);
  auto pid = setup.spawn(program, std::move(args));
  if (!pid) return std::unexpected(pid.error());
  reap_when_ended(*pid);
  return *pid;
}

}  // namespace kr::monitor
