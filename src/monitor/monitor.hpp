#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "common/guarded.hpp"
#include "monitor/care.hpp"
#include "monitor/child_wait.hpp"
#include "monitor/stop_channel.hpp"
#include "monitor/surfbar_browser.hpp"
#include "stats/stats.hpp"

namespace kr::monitor {

inline constexpr std::chrono::milliseconds CHECK_INTERVAL = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds RESTART_PAUSE = std::chrono::milliseconds(500);

// The loop task owns the channel; the state holds only a weak handle to it
// as the sending end, so "dropping the sending end" is an explicit close().
// The channel lives on the runtime's executor and must not outlive the
// runtime: owned by the task, it goes when the runtime drops the task, in
// whatever order the application destroys its state and its runtime.
//
// The last check's outcome stays after a stop and across a new start until
// that run's first check replaces it: it is still the last check made.
struct MonitorState {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<StopChannel> stop_sender;   // set while a run is active
  std::weak_ptr<StopChannel> check_sender;  // asks the active run for a check now
  std::optional<stats::TimePoint> last_check;
  std::optional<api::RizarozudResponse> last_response;  // the last answer, kept past failures
  std::optional<std::string> error;              // the last check's failure; none once one succeeds
  SurfbarState state = SurfbarState::Checking;   // while running; the last check's
  std::optional<stats::TimePoint> next_restart;  // while restarts are held back
};

struct MonitorStatus {
  bool is_running = false;
  std::optional<stats::TimePoint> last_check;
  std::optional<api::RizarozudResponse> last_response;
  std::optional<std::string> error;
  SurfbarState state = SurfbarState::Stopped;
  std::optional<stats::TimePoint> next_restart;
};
nlohmann::ordered_json to_json(const MonitorStatus& status);

// What one cycle did. Handed to MonitorEnvironment::on_cycle after every cycle,
// on the runtime thread that ran it (never under a lock).
struct CycleReport {
  std::chrono::system_clock::time_point started;  // when the check was sent
  std::chrono::system_clock::time_point time;     // when the check was answered or failed
  api::StatusResult result;                       // the answer, or why the check failed
  std::optional<std::string> kill_error;          // a restart's kill failed (text)
  std::optional<std::string> launch_error;        // the browser could not be started (text)
  bool browser_stuck = false;              // the browser outlived its kill: no copy was started
  std::optional<std::string> stuck_news;   // ... told the first time for that copy (text)
  std::optional<std::string> stats_error;  // the statistics file could not be written (text)
  bool restarted = false;                  // a restart entry was recorded
  // What the care rule made of it (monitor/care.hpp).
  SurfbarState state = SurfbarState::Checking;
  Care::Failure failure;        // for a failed check
  bool holding_starts = false;  // restarts stopped helping: held back from now on
  bool back = false;            // the Surfbar runs again after restarts were held back
  std::optional<std::chrono::system_clock::time_point> last_restart;
  std::optional<std::chrono::system_clock::time_point> next_restart;  // while held back
};

// What the desktop tells a run: written by the program, read by the loop.
struct DesktopState {
  std::atomic<bool> network_available{true};
  static constexpr std::chrono::steady_clock::rep NEVER_WOKE =
      std::chrono::steady_clock::time_point::min().time_since_epoch().count();
  // When the machine last woke from suspend (steady clock, in its ticks).
  std::atomic<std::chrono::steady_clock::rep> woke_at{NEVER_WOKE};
};

// One status check for a user name and code.
using StatusFetch =
    std::function<asio::awaitable<api::StatusResult>(std::string username, std::string code)>;

// What a run needs besides its arguments. The program uses the defaults;
// tests shorten the interval, the pause and the child limit and may replace
// the status check.
struct MonitorEnvironment {
  asio::any_io_executor executor;
  api::ClientSettings client;  // base_url also gives the Surfbar address
  std::chrono::milliseconds interval = CHECK_INTERVAL;
  std::chrono::milliseconds restart_pause = RESTART_PAUSE;
  StatusFetch fetch;  // empty: api::fetch_rizarozud_status with `client`
  std::function<void(const CycleReport&)> on_cycle;          // empty: nobody listens
  std::chrono::milliseconds child_limit = CHILD_TIME_LIMIT;  // for each pkill of a restart
  std::shared_ptr<DesktopState> desktop = std::make_shared<DesktopState>();
  // The browser started for the Surfbar outlives a run: one for the program.
  std::shared_ptr<SurfbarBrowser> surfbar_browser = std::make_shared<SurfbarBrowser>();
  // Failures this soon after waking are the network's, on its way back.
  std::chrono::milliseconds wake_grace = std::chrono::seconds(30);
};

// Everything one run owns: its own copies of the arguments, a share of the
// statistics, the receiving end of its stop channel and its run flag.
struct MonitorRun {
  MonitorEnvironment env;
  stats::SharedStats stats;
  std::string username;
  std::string code;
  std::string browser;
  std::optional<std::string> custom_path;
  std::shared_ptr<StopChannel> stop;   // the receiving end; the task owns the channel
  std::shared_ptr<StopChannel> check;  // "check now"; owned like the stop channel
  std::shared_ptr<std::atomic<bool>> running;
  bool own_profile = false;  // the Surfbar in a browser instance of its own

  BrowserChoice browser_choice() const { return {browser, custom_path, own_profile}; }
};

// What a run has seen so far, for the care rule.
struct RunCare {
  Care care;
  std::optional<std::chrono::system_clock::time_point> last_restart;
  std::optional<std::string> start_error;  // starting the Surfbar with the run failed
};

// One cycle: status check, its entry, and a restart when the timeout was
// reached and the care rule does not hold it back.
asio::awaitable<CycleReport> perform_check(const MonitorRun& run, RunCare& care);
// The first cycle of a run.
asio::awaitable<CycleReport> perform_check(const MonitorRun& run);
// The task: a check at once, then one per tick until stopped.
asio::awaitable<void> monitor_loop(MonitorRun run);

// Caller holds the monitor lock.
void request_stop(MonitorState& state);
// Asks the active run for a check at once (the network is back, the machine
// woke); its grid of checks starts again from that one. Nothing without a run.
void check_now(Guarded<MonitorState>& monitor);

asio::awaitable<std::expected<void, std::string>> start_monitoring(
    const MonitorEnvironment& env, Guarded<MonitorState>& monitor, stats::SharedStats stats,
    std::string username, std::string code, std::string browser,
    std::optional<std::string> custom_path, bool own_profile = false);
// Stops at once; `written` hears when the file holds the stop entry (from
// the statistics writer's thread).
void stop_monitoring(Guarded<MonitorState>& monitor, Guarded<stats::Stats>& stats,
                     stats::WriteDone written = {});
MonitorStatus get_monitor_status(Guarded<MonitorState>& monitor);
// Keeps a cycle's outcome for get_monitor_status; takes the monitor lock.
void record_cycle(Guarded<MonitorState>& monitor, const CycleReport& report);

}  // namespace kr::monitor
