#include "monitor/child_reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/fd.hpp"

namespace kr::monitor {
namespace {

// Started browsers are ours as children until they end, yet nobody may wait
// for them and they must not pile up as zombies over days of restarts. One
// thread adopts each browser PID and reaps exactly that PID when its pidfd
// becomes readable; waitpid(-1) is never used, so the exit status of pkill or
// of any other library's child is never stolen. The thread is joined when the
// program ends; browsers still running then are left alone (they outlive us).
// A double fork would avoid the thread, but cannot be had from posix_spawn
// without an intermediate program, and the intermediate would have to hand
// the browser's exec failure back to us.
class ChildReaper {
 public:
  static ChildReaper& instance() {
    static ChildReaper reaper;
    return reaper;
  }

  void adopt(pid_t pid) {
    // glibc 2.36 declares pidfd_open without C linkage; -1 on old kernels: polled instead.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    {
      std::scoped_lock lock(mutex_);
      children_.push_back({pid, std::move(pidfd)});
      if (!thread_.joinable() && wake_fd_.valid()) {
        try {
          thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        } catch (...) {
          // No thread, no reaping: the browser still runs; a zombie stays
          // until the next adoption retries.
        }
      }
    }
    wake();
  }

  bool wait_reaped(pid_t pid, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return reaped_.wait_for(lock, limit, [&] {
      return std::ranges::none_of(children_,
                                  [pid](const Child& child) { return child.pid == pid; });
    });
  }

  // The descriptors close with their owners once the thread is gone.
  ~ChildReaper() {
    if (thread_.joinable()) {
      thread_.request_stop();
      wake();
      thread_.join();
    }
  }

  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

 private:
  struct Child {
    pid_t pid;
    Fd pidfd;  // invalid on kernels without pidfd_open
  };

  ChildReaper() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void wake() {
    if (wake_fd_.valid()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(wake_fd_.get(), &one, sizeof one);
    }
  }

  void run(const std::stop_token& stop) {
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
      bool needs_polling = false;
      fds.assign(1, pollfd{wake_fd_.get(), POLLIN, 0});
      {
        std::scoped_lock lock(mutex_);
        reap_ended();
        for (const auto& child : children_) {
          if (child.pidfd.valid())
            fds.push_back(pollfd{child.pidfd.get(), POLLIN, 0});
          else
            needs_polling = true;
        }
      }
      ::poll(fds.data(), fds.size(), needs_polling ? 1000 : -1);
      std::uint64_t count = 0;
      [[maybe_unused]] auto read = ::read(wake_fd_.get(), &count, sizeof count);
    }
  }

  // Caller holds mutex_.
  void reap_ended() {
    const auto erased = std::erase_if(children_, [](const Child& child) {
      int status = 0;
      pid_t result;
      do {
        result = ::waitpid(child.pid, &status, WNOHANG);
      } while (result < 0 && errno == EINTR);
      return result == child.pid || (result < 0 && errno == ECHILD);
    });
    if (erased > 0) reaped_.notify_all();
  }

  Fd wake_fd_;
  std::mutex mutex_;
  std::condition_variable reaped_;
  std::vector<Child> children_;
  std::jthread thread_;
};

}  // namespace

void reap_when_ended(pid_t pid) {
  ChildReaper::instance().adopt(pid);
}

bool wait_reaped(pid_t pid, std::chrono::milliseconds limit) {
  return ChildReaper::instance().wait_reaped(pid, limit);
}

}  // namespace kr::monitor
