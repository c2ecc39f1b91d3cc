#include "monitor/spawn.hpp"

#include <utility>

#include "monitor/child_reaper.hpp"

namespace kr::monitor {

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
