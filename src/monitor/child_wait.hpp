#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace kr::monitor {

// The longest the program waits for a child of its own (pkill). pkill reads
// every process's command line, and that read hangs on a hung network or
// FUSE mount; a wait without end would hold its thread, and the monitor's
// checks with it, for good.
inline constexpr std::chrono::milliseconds CHILD_TIME_LIMIT = std::chrono::seconds(10);

enum class ChildEnd { Exited, TimedOut, Quitting };

// Waits for a started child to end, at most `limit`. Past the limit, or as
// soon as the program quits, the child is killed with SIGKILL and reaped:
// it holds the caller no longer and is left as no zombie.
ChildEnd wait_for_child(pid_t pid, std::chrono::milliseconds limit);

// The program quits: every wait for a child, under way or later, ends at
// once, so that no runtime worker holds up the quit.
void end_child_waits();

// "10 s", "300 ms": a limit as the log names it.
std::string describe_limit(std::chrono::milliseconds limit);

}  // namespace kr::monitor
