#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "common/spawn.hpp"

namespace kr::monitor {

// A free-standing process: its own session (a terminal's Ctrl-C for us does
// not reach it, and its session names everything it starts), never waited
// for by the caller, reaped when it ends. Answers its process id.
std::expected<pid_t, int> start_detached(const std::string& program, std::vector<std::string> args);

}  // namespace kr::monitor
