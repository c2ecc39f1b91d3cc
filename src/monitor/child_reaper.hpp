#pragma once

#include <sys/types.h>

#include <chrono>

namespace kr::monitor {

// Adopts a started child: it is reaped (exactly that PID) once it ends, by a
// thread that ends with the program. Nobody else waits for it.
void reap_when_ended(pid_t pid);

// Whether an adopted child has been reaped within `limit`; true at once for
// a process id that was never adopted or is already reaped.
bool wait_reaped(pid_t pid, std::chrono::milliseconds limit);

}  // namespace kr::monitor
