#pragma once

#include <vector>

namespace kr {

// Sets an environment variable that tunes a library of this process (GDK,
// WebKit), unless the user's environment already has it. Programs the
// program starts for the user (the browser) do not inherit what was set
// here: environment_for_children() leaves it out. Call only while the
// program has no other thread.
void set_own_default(const char* name, const char* value);

// The process's environment less the variables set_own_default() added,
// ending in a null pointer: for posix_spawn. The strings are the process's
// own, valid until the environment next changes.
std::vector<char*> environment_for_children();

}  // namespace kr
