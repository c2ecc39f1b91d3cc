#include "monitor/surfbar_browser.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_io.hpp"
#include "common/paths.hpp"
#include "common/posix.hpp"
#include "monitor/child_reaper.hpp"
#include "monitor/processes.hpp"
#include "monitor/spawn.hpp"

namespace kr::monitor {
namespace {

constexpr std::chrono::milliseconds LOOK_STEP{20};

std::string_view kind_folder_name(BrowserKind kind) {
  switch (kind) {
    case BrowserKind::Firefox:
      return "firefox";
    case BrowserKind::Chrome:
      return "chrome";
    case BrowserKind::Edge:
      return "edge";
    case BrowserKind::Custom:
      return "custom";
  }
  return "custom";
}

std::optional<std::string_view> lock_name(BrowserKind kind) {
  switch (kind) {
    case BrowserKind::Firefox:
      return "lock";
    case BrowserKind::Chrome:
    case BrowserKind::Edge:
      return "SingletonLock";
    case BrowserKind::Custom:
      break;
  }
  return std::nullopt;
}

// The process holding the profile, when it is one the user may have the
// program end: the user's own, and its command line names the folder (as an
// argument of its own or after "=").
std::optional<pid_t> profile_holder(BrowserKind kind, const std::filesystem::path& folder) {
  const auto name = lock_name(kind);
  if (!name) return std::nullopt;
  std::error_code error;
  const auto link = std::filesystem::read_symlink(folder / *name, error);
  if (error) return std::nullopt;
  const auto pid = lock_holder(kind, link.native());
  if (!pid || *pid == ::getpid()) return std::nullopt;
  if (process_owner(*pid) != ::getuid()) return std::nullopt;
  const std::string& path = folder.native();
  const auto names_folder = [&path](const std::string& argument) {
    return argument == path || (argument.size() > path.size() && argument.ends_with(path) &&
                                argument[argument.size() - path.size() - 1] == '=');
  };
  const auto arguments = process_arguments(*pid);
  if (std::ranges::none_of(arguments, names_folder)) return std::nullopt;
  return pid;
}

// Waits until none of `doomed` runs and those handed to the program are
// reaped; true when that happens within `grace`. Another parent's ended
// child is that parent's to reap.
bool wait_gone(const std::vector<ProcessEntry>& doomed, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  const pid_t self = ::getpid();
  const auto left = [&](const ProcessEntry& listed) {
    const auto now = read_process(listed.pid);
    return now && now->start_time == listed.start_time &&
           (now->state != 'Z' || now->parent == self);
  };
  while (true) {
    reap_orphans();
    if (std::ranges::none_of(doomed, left)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(LOOK_STEP);
  }
}

}  // namespace

std::optional<std::filesystem::path> profile_folder(BrowserKind kind) {
  auto data_home = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!data_home) return std::nullopt;
  return *data_home / "klivora-rizarozud" / "profiles" / kind_folder_name(kind);
}

std::optional<pid_t> lock_holder(BrowserKind kind, std::string_view link) {
  std::size_t start = std::string_view::npos;
  if (kind == BrowserKind::Firefox) {
    const auto mark = link.rfind(":+");
    if (mark != std::string_view::npos) start = mark + 2;
  } else if (kind == BrowserKind::Chrome || kind == BrowserKind::Edge) {
    const auto mark = link.rfind('-');
    if (mark != std::string_view::npos) start = mark + 1;
  }
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view digits = link.substr(start);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc{} || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool SurfbarBrowser::started_runs() const {
  return started_ != 0 && !wait_reaped(started_, std::chrono::milliseconds(0));
}

std::expected<void, std::string> SurfbarBrowser::ensure_started(const BrowserChoice& choice,
                                                                const std::string& url) {
  if (!choice.own_profile) return {};
  std::scoped_lock lock(mutex_);
  const auto folder = profile_folder(decode_browser_kind(choice.browser));
  if (started_runs() && owned_folder_ && owned_folder_ == folder) return {};
  auto ended = end_locked(choice, CHILD_TIME_LIMIT);
  if (ended.stuck) return std::unexpected(ended.stuck_news.value_or(std::string(BROWSER_WONT_END)));
  return start_locked(choice, url);
}

Ending SurfbarBrowser::end(const BrowserChoice& choice, std::chrono::milliseconds limit) {
  std::scoped_lock lock(mutex_);
  return end_locked(choice, limit);
}

Ending SurfbarBrowser::end_locked(const BrowserChoice& choice, std::chrono::milliseconds limit) {
  const BrowserKind kind = decode_browser_kind(choice.browser);
  if (choice.own_profile) {
    const auto folder = profile_folder(kind);
    if (!folder) return {};
    return end_own_instance(kind, *folder, launch_executable(kind, choice.custom_path));
  }
  Ending ending;
  if (auto killed = kill_browser(choice.browser, choice.custom_path, limit); !killed)
    ending.error = std::move(killed.error());
  // The copy started last must be gone now, or the names did not find it:
  // another copy beside it would only pile up.
  if (started_ != 0 && !owned_folder_ && !wait_reaped(started_, grace_))
    stuck(ending, tried_names(kind, choice.custom_path));
  reap_orphans();
  return ending;
}

Ending SurfbarBrowser::end_own_instance(BrowserKind kind, const std::filesystem::path& folder,
                                        const std::string& name) {
  reap_orphans();
  const auto table = read_processes();
  std::vector<ProcessEntry> doomed;
  if (owned_folder_ && started_ != 0) {
    // The instance was started in a session of its own, whose id is the
    // first process's: the session is the tree, double-forked helpers
    // included. Once that process is reaped its id could go to another
    // process that starts a session; then nothing of that session is ours.
    const bool id_taken_over =
        !started_runs() && std::ranges::any_of(table, [&](const ProcessEntry& entry) {
          return entry.pid == started_;
        });
    if (!id_taken_over) doomed = session_tree(table, started_);
  }
  if (const auto holder = profile_holder(kind, folder)) {
    for (const auto& entry : process_tree(table, *holder))
      if (std::ranges::find(doomed, entry) == doomed.end()) doomed.push_back(entry);
  }
  kill_processes(doomed);
  Ending ending;
  if (!wait_gone(doomed, grace_)) stuck(ending, name);
  return ending;
}

void SurfbarBrowser::stuck(Ending& ending, const std::string& names) {
  ending.stuck = true;
  if (std::exchange(stuck_told_, started_) != started_)
    ending.stuck_news = std::string(BROWSER_WONT_END) + ": " + names;
}

std::expected<void, std::string> SurfbarBrowser::start(const BrowserChoice& choice,
                                                       const std::string& url) {
  std::scoped_lock lock(mutex_);
  return start_locked(choice, url);
}

std::expected<void, std::string> SurfbarBrowser::start_locked(const BrowserChoice& choice,
                                                              const std::string& url) {
  if (!choice.own_profile) {
    auto started = start_browser(choice.browser, url, choice.custom_path);
    if (!started) return std::unexpected(std::move(started.error()));
    started_ = *started;
    owned_folder_.reset();
    stuck_told_.reset();
    return {};
  }
  const BrowserKind kind = decode_browser_kind(choice.browser);
  if (kind == BrowserKind::Custom && !choice.custom_path)
    return std::unexpected("Kein benutzerdefinierter Browser-Pfad angegeben");
  const auto folder = profile_folder(kind);
  if (!folder)
    return std::unexpected("Fehler beim Starten des Browsers: " + std::string(NO_HOME_ERROR));
  if (auto made = make_private_folders(*folder); !made)
    return std::unexpected("Fehler beim Starten des Browsers: " + describe_errno(made.error()));
  become_subreaper();
  auto started = start_detached(launch_executable(kind, choice.custom_path),
                                profile_arguments(kind, folder->native(), url));
  if (!started)
    return std::unexpected("Fehler beim Starten des Browsers: " + describe_errno(started.error()));
  started_ = *started;
  owned_folder_ = *folder;
  stuck_told_.reset();
  return {};
}

}  // namespace kr::monitor
