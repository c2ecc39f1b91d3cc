#include "monitor/child_wait.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "common/fd.hpp"
#include "monitor/child_reaper.hpp"

namespace kr::monitor {
namespace {

using Clock = std::chrono::steady_clock;

// A child killed with SIGKILL ends within moments, unless it is stuck in
// the kernel; then the reaper takes it over rather than the caller waiting.
constexpr std::chrono::milliseconds KILLED_GRACE{1000};
// Without a pidfd (old kernels) or without the quit descriptor, the wait
// looks this often.
constexpr std::chrono::milliseconds POLL_STEP{20};

// Set once and never read empty again: readable for every wait from the
// quit on. The flag stands in for it where no eventfd could be made.
struct QuitSignal {
  Fd fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> set{false};
};

QuitSignal& quit_signal() {
  static QuitSignal signal;
  return signal;
}

bool reaped(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  return result == pid || (result < 0 && errno == ECHILD);
}

// Until the child has ended (true), the deadline has passed or, when
// `watch_quit`, the program quits (false).
bool wait_until_ended(pid_t pid, const Fd& pidfd, Clock::time_point deadline, bool watch_quit) {
  QuitSignal& quit = quit_signal();
  while (true) {
    if (reaped(pid)) return true;
    if (watch_quit && quit.set.load()) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd fds[2];
    nfds_t count = 0;
    if (pidfd.valid()) fds[count++] = {pidfd.get(), POLLIN, 0};
    if (watch_quit && quit.fd.valid()) fds[count++] = {quit.fd.get(), POLLIN, 0};
    if (!pidfd.valid() || (watch_quit && !quit.fd.valid())) wait = std::min(wait, POLL_STEP);
    ::poll(fds, count, static_cast<int>(wait.count()));  // EINTR: looked at again above
  }
}

}  // namespace

ChildEnd wait_for_child(pid_t pid, std::chrono::milliseconds limit) {
  // glibc 2.36 declares pidfd_open without C linkage; -1 on old kernels: polled instead.
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (wait_until_ended(pid, pidfd, Clock::now() + limit, true)) return ChildEnd::Exited;
  const ChildEnd end = quit_signal().set.load() ? ChildEnd::Quitting : ChildEnd::TimedOut;
  // Not yet reaped, so the PID is still this child's.
  ::kill(pid, SIGKILL);
  if (!wait_until_ended(pid, pidfd, Clock::now() + KILLED_GRACE, false)) reap_when_ended(pid);
  return end;
}

void end_child_waits() {
  QuitSignal& quit = quit_signal();
  quit.set.store(true);
  if (quit.fd.valid()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(quit.fd.get(), &one, sizeof one);
  }
}

std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace kr::monitor
