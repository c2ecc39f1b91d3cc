#pragma once

#include <sys/types.h>

namespace kr::monitor {

// Adopts a started child: it is reaped (exactly that PID) once it ends, by a
// thread that ends with the program. Nobody else waits for it.
void reap_when_ended(pid_t pid);

}  // namespace kr::monitor
