#pragma once

#include "common/translate.hpp"

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/browser.hpp"
#include "monitor/child_wait.hpp"

namespace kr::monitor {

// How long a killed browser may take to go before it counts as one that
// cannot be ended.
inline constexpr std::chrono::milliseconds END_GRACE = std::chrono::seconds(2);
inline constexpr std::string_view BROWSER_WONT_END = N_("Browser lässt sich nicht beenden");

// The Surfbar's browser as the settings choose it.
struct BrowserChoice {
  std::string browser;
  std::optional<std::string> custom_path;
  bool own_profile = false;  // an instance of its own, owned by the program
};

// What ending the Surfbar's browser came to.
struct Ending {
  std::optional<std::string> error;  // the kill itself failed
  // The browser the program started outlived the kill: no further copy may
  // be started while it lives.
  bool stuck = false;
  // "Browser lässt sich nicht beenden: <names>", the first time that copy
  // outlives a kill; later kills have nothing new to tell.
  std::optional<std::string> stuck_news;
};

// Where the Surfbar's own profile of a browser kind lives:
// $XDG_DATA_HOME/klivora-rizarozud/profiles/<kind>.
std::optional<std::filesystem::path> profile_folder(BrowserKind kind);
// The process id a browser's profile lock names: Firefox's `lock` link reads
// "127.0.1.1:+4242", Chromium's `SingletonLock` "hostname-4242".
std::optional<pid_t> lock_holder(BrowserKind kind, std::string_view link);

// The browser the program started for the Surfbar, across runs of the
// monitor. Unticked own profile, a restart kills by name (pkill) and then
// waits for the copy it started; ticked, it kills exactly the tree of the
// instance it started and nothing else, and an instance of the profile it did
// not start, found through the profile's lock, by its id. Thread-safe.
class SurfbarBrowser {
 public:
  explicit SurfbarBrowser(std::chrono::milliseconds grace = END_GRACE) : grace_(grace) {}

  // Monitoring starts: on its own profile, the Surfbar is started unless the
  // instance the program started runs. Nothing by name.
  std::expected<void, std::string> ensure_started(const BrowserChoice& choice,
                                                  const std::string& url);
  // `limit` bounds each pkill.
  Ending end(const BrowserChoice& choice, std::chrono::milliseconds limit = CHILD_TIME_LIMIT);
  std::expected<void, std::string> start(const BrowserChoice& choice, const std::string& url);

 private:
  Ending end_locked(const BrowserChoice& choice, std::chrono::milliseconds limit);
  Ending end_own_instance(BrowserKind kind, const std::filesystem::path& folder,
                          const std::string& name);
  void stuck(Ending& ending, const std::string& names);
  std::expected<void, std::string> start_locked(const BrowserChoice& choice,
                                                const std::string& url);
  bool started_runs() const;

  std::mutex mutex_;
  std::chrono::milliseconds grace_;
  pid_t started_ = 0;                                  // the last browser started for the Surfbar
  std::optional<std::filesystem::path> owned_folder_;  // set when it runs on its own profile
  std::optional<pid_t> stuck_told_;                    // the copy last told as stuck
};

}  // namespace kr::monitor
