/*
 * Reads /proc into a table of processes, picks families out of it, and kills or reaps them.
 * session_tree and process_tree work on a table already read, without looking at /proc again. That
 * table ages at once, so kill_processes compares each entry's start time with the live process
 * before it signals. Reaping depends on become_subreaper having run: until then reap_orphans
 * returns without reading anything.
 */
#include "monitor/processes.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>

#include "common/fd.hpp"
#include "common/file_io.hpp"

namespace kr::monitor {
namespace {

std::atomic<bool> subreaper{false};

std::string proc_path(pid_t pid, std::string_view file) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(file);
}

std::optional<std::string> read_proc(pid_t pid, std::string_view file) {
  auto text = read_whole_file(proc_path(pid, file));
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The whole word must be the number: "12a" and an empty word fail, which is how read_processes
// passes over names such as "self".
template <typename Number>
bool parse_number(std::string_view word, Number& out) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), out);
  return error == std::errc{} && end == word.data() + word.size();
}

// A PID can go to a new process once the old one is reaped; the start time tells them apart.
bool same_process(const ProcessEntry& listed) {
  const auto now = read_process(listed.pid);
  return now && now->start_time == listed.start_time;
}

}  // namespace

std::optional<ProcessEntry> parse_process_stat(std::string_view text) {
  // "pid (name) state parent group session tty tpgid flags ... start_time ..."
  const auto open = text.find(" (");
  // The name may itself hold brackets and spaces, so the last ") " ends it: in "7 (a) b) S 1" the
  // fields begin at S.
  const auto close = text.rfind(") ");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  ProcessEntry entry;
  if (!parse_number(text.substr(0, open), entry.pid)) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 2);
  while (!rest.empty() && fields.size() < 20) {
    const auto space = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  // Counted from the state: the parent is the 2nd field, the session the
  // 4th, the start time the 20th.
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  entry.state = fields[0][0];
  if (!parse_number(fields[1], entry.parent) || !parse_number(fields[3], entry.session) ||
      !parse_number(fields[19], entry.start_time))
    return std::nullopt;
  return entry;
}

std::optional<ProcessEntry> read_process(pid_t pid) {
  const auto text = read_proc(pid, "stat");
  if (!text) return std::nullopt;
  return parse_process_stat(*text);
}

std::vector<ProcessEntry> read_processes() {
  std::vector<ProcessEntry> table;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return table;
  while (const dirent* item = ::readdir(dir)) {
    pid_t pid = 0;
    if (!parse_number(std::string_view(item->d_name), pid)) continue;
    // A process that has ended since its name was listed gives no entry and is left out.
    if (auto entry = read_process(pid)) table.push_back(*entry);
  }
  ::closedir(dir);
  return table;
}

namespace {

// With 10 in `found` and a table of 30 (parent 20), then 20 (parent 10), the first pass adds 20,
// the second 30, and the third ends the loop.
std::vector<ProcessEntry> below(const std::vector<ProcessEntry>& table, std::set<pid_t> found) {
  // Parent links may point either way in the table: repeat until nothing joins.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : table) {
      if (!found.contains(entry.pid) && found.contains(entry.parent)) {
        found.insert(entry.pid);
        grew = true;
      }
    }
  }
  std::vector<ProcessEntry> tree;
  for (const auto& entry : table)
    if (found.contains(entry.pid)) tree.push_back(entry);
  return tree;
}

}  // namespace

// Descendants that moved to another session are caught through their parent links, members whose
// parent has ended through the session.
std::vector<ProcessEntry> session_tree(const std::vector<ProcessEntry>& table, pid_t session) {
  std::set<pid_t> members;
  for (const auto& entry : table)
    if (entry.session == session) members.insert(entry.pid);
  return below(table, std::move(members));
}

std::vector<ProcessEntry> process_tree(const std::vector<ProcessEntry>& table, pid_t root) {
  return below(table, {root});
}

std::optional<uid_t> process_owner(pid_t pid) {
  const auto status = read_proc(pid, "status");
  if (!status) return std::nullopt;
  const auto line = status->find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  const char* start = status->data() + line + 5;
  while (*start == '\t' || *start == ' ') ++start;
  uid_t uid = 0;
  const auto [end, error] = std::from_chars(start, status->data() + status->size(), uid);
  if (error != std::errc{}) return std::nullopt;
  return uid;
}

std::vector<std::string> process_arguments(pid_t pid) {
  std::vector<std::string> arguments;
  const auto text = read_proc(pid, "cmdline");
  if (!text) return arguments;
  std::string_view rest(*text);
  while (!rest.empty()) {
    // An empty argument is kept, while the closing NUL adds none: "a", NUL, NUL, "b", NUL gives
    // "a", "" and "b".
    const auto nul = rest.find('\0');
    arguments.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return arguments;
}

void kill_processes(const std::vector<ProcessEntry>& processes) {
  for (const auto& listed : processes) {
    // glibc 2.36 declares neither call with C linkage: through syscall().
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, listed.pid, 0)));
    // Opened first, compared second: the descriptor stays with one process, so a match still holds
    // when the signal goes out. The other way round, the PID could change hands in between.
    if (!pidfd.valid() || !same_process(listed)) continue;
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  }
}

void become_subreaper() {
  if (subreaper.exchange(true)) return;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

void reap_orphans() {
  if (!subreaper.load()) return;
  const pid_t self = ::getpid();
  const pid_t own_session = ::getsid(0);
  for (const auto& entry : read_processes()) {
    // A zombie in the program's own session is passed over, so its exit status stays for whoever
    // waits for that child.
    if (entry.parent != self || entry.state != 'Z' || entry.session == own_session) continue;
    int status = 0;
    // Waits for this exact PID without blocking; if it was reaped meanwhile, ECHILD ends the loop.
    while (::waitpid(entry.pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace kr::monitor
