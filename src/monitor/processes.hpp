#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr::monitor {

// One line of the kernel's process table, as far as ending a browser needs it.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t session = 0;
  char state = '?';              // 'Z' for a process that ended and waits to be reaped
  std::uint64_t start_time = 0;  // tells a process from a later one with the same id
  bool operator==(const ProcessEntry&) const = default;
};

// The content of /proc/<pid>/stat; none when it is not one. The name in
// parentheses may hold anything, parentheses and spaces included.
std::optional<ProcessEntry> parse_process_stat(std::string_view text);

std::optional<ProcessEntry> read_process(pid_t pid);
std::vector<ProcessEntry> read_processes();

// The members of `session` and everything they started, also what left the
// session, by parent links.
std::vector<ProcessEntry> session_tree(const std::vector<ProcessEntry>& table, pid_t session);
// `root` and everything below it.
std::vector<ProcessEntry> process_tree(const std::vector<ProcessEntry>& table, pid_t root);

// The real user id from /proc/<pid>/status; none when the process is gone.
std::optional<uid_t> process_owner(pid_t pid);
// The command line's arguments, the program's name first; empty when gone.
std::vector<std::string> process_arguments(pid_t pid);

// SIGKILL to each listed process that is still the one listed: the signal
// goes through a descriptor of the process opened before its start time is
// compared again, so an id taken over meanwhile by another process is never hit.
void kill_processes(const std::vector<ProcessEntry>& processes);

// Orphans of what the program started are handed to the program itself
// (rather than to the system's first process), so that what a browser starts
// stays below the program and is reaped by it. Set once, for good.
void become_subreaper();
// Reaps the program's ended children that belong to another session than
// its own: the browsers' orphans. The program's own children (its window's
// helpers, pkill) share its session and are left to whoever waits for them.
// Does nothing before become_subreaper().
void reap_orphans();

}  // namespace kr::monitor
