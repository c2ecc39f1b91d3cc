#pragma once

// Fake browsers and process inspection for the monitor tests.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

extern char** environ;

namespace kr::testing {

namespace fs = std::filesystem;

// pkill only ever runs here in a private PID namespace, where we are PID 1.
inline bool in_private_pid_namespace() {
  return ::getpid() == 1;
}

#define KR_REQUIRE_PID_NAMESPACE()                                                          \
  do {                                                                                      \
    if (!::kr::testing::in_private_pid_namespace())                                         \
      GTEST_SKIP() << "runs the real pkill: start under unshare --pid --fork --mount-proc"; \
  } while (false)

inline std::string random_suffix(std::size_t length = 6) {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += alphabet[pick(engine)];
  return out;
}

// One copy of the fake browser program under a chosen name.
struct FakeProgram {
  fs::path path;

  static FakeProgram install(const fs::path& dir, const std::string& name,
                             bool exits_at_once = false, bool forks = false) {
    FakeProgram program{dir / name};
    fs::copy_file(KR_FAKE_BROWSER, program.path, fs::copy_options::overwrite_existing);
    fs::permissions(program.path, fs::perms::owner_all);
    if (exits_at_once) std::ofstream(program.path.string() + ".exit");
    if (forks) std::ofstream(program.path.string() + ".fork");
    return program;
  }

  // The helpers' pids, as they noted them (forks = true).
  std::vector<pid_t> helpers() const {
    std::vector<pid_t> out;
    std::ifstream tree(path.string() + ".tree");
    for (long long pid = 0; tree >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
  }

  struct Start {
    pid_t pid;
    std::chrono::steady_clock::time_point time;
    bool sigterm_blocked;
    bool session_leader;
    std::vector<std::string> args;
  };

  // Every start recorded so far, in order.
  std::vector<Start> starts() const {
    std::vector<Start> out;
    std::ifstream log(path.string() + ".log");
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream fields(line);
      long long pid = 0;
      long long ns = 0;
      int blocked = 0;
      int leader = 0;
      fields >> pid >> ns >> blocked >> leader;
      Start start{static_cast<pid_t>(pid),
                  std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)),
                  blocked != 0,
                  leader != 0,
                  {}};
      std::string arg;
      while (fields >> arg) start.args.push_back(arg);
      out.push_back(std::move(start));
    }
    return out;
  }
};

// Started by the test itself. A watcher waits for exactly this PID, so the
// moment of its end is known; killed by PID if still running at the end.
class OwnProcess {
 public:
  explicit OwnProcess(const fs::path& program, std::vector<std::string> args = {}) {
    std::string name = program.string();
    std::vector<char*> argv{name.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, name.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
    watcher_ = std::thread([this] {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      std::scoped_lock lock(mutex_);
      status_ = status;
      ended_at_ = std::chrono::steady_clock::now();
      ended_.notify_all();
    });
  }
  ~OwnProcess() {
    if (!watcher_.joinable()) return;
    if (!ended_within(std::chrono::milliseconds(0))) ::kill(pid_, SIGKILL);
    watcher_.join();
  }
  OwnProcess(const OwnProcess&) = delete;
  OwnProcess& operator=(const OwnProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The wait status once it has ended, waiting at most `limit`.
  std::optional<int> ended_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, limit, [&] { return status_.has_value(); });
    return status_;
  }
  std::chrono::steady_clock::time_point ended_at() {
    std::scoped_lock lock(mutex_);
    return ended_at_;
  }

 private:
  pid_t pid_ = -1;
  std::thread watcher_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> status_;
  std::chrono::steady_clock::time_point ended_at_;
};

// A stand-in pkill, alone on PATH, that never ends: as one stuck reading
// the command line of a process on a hung network mount. Each start notes
// its PID ("exec" keeps it, so the PID is the process that hangs).
class HungPkill {
 public:
  HungPkill() {
    std::ofstream(dir_.path() / "pkill")
        << "#!/bin/sh\necho $$ >> \"$0.pids\"\nexec /bin/sleep 600\n";
    fs::permissions(dir_.path() / "pkill", fs::perms::owner_all);
  }
  HungPkill(const HungPkill&) = delete;
  HungPkill& operator=(const HungPkill&) = delete;

  std::vector<pid_t> started() const {
    std::vector<pid_t> out;
    std::ifstream pids(dir_.path() / "pkill.pids");
    for (long long pid = 0; pids >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
  }

  // Neither running nor left as a zombie: reaped.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

 private:
  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.path().string()};
};

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct ChildInfo {
  pid_t pid;
  std::string name;
  char state;
};

// Children of this process as the kernel lists them (/proc/<pid>/stat).
inline std::vector<ChildInfo> own_children() {
  std::vector<ChildInfo> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string dir = entry.path().filename().string();
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = '?';
    long long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid())
      out.push_back(
          {static_cast<pid_t>(std::stoll(dir)), text.substr(open + 1, close - open - 1), state});
  }
  return out;
}

}  // namespace kr::testing
