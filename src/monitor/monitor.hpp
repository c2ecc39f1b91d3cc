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
#include "monitor/stop_channel.hpp"
#include "stats/stats.hpp"

namespace kr::monitor {

inline constexpr std::chrono::milliseconds CHECK_INTERVAL = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds RESTART_PAUSE = std::chrono::milliseconds(500);

// The loop task owns the channel; the state holds only a weak handle to it
// as the sending end, so "dropping the sending end" is an explicit close().
// The channel lives on the runtime's executor and must not outlive the
// runtime: owned by the task, it goes when the runtime drops the task, in
// whatever order the application destroys its state and its runtime.
struct MonitorState {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<StopChannel> stop_sender;  // set while a run is active
};

struct MonitorStatus {
  bool is_running = false;
};
nlohmann::ordered_json to_json(const MonitorStatus& status);

// One status check for a user name and code.
using StatusFetch =
    std::function<asio::awaitable<api::StatusResult>(std::string username, std::string code)>;

// What a run needs besides its arguments. The program uses the defaults;
// tests shorten the interval and pause and may replace the status check.
struct MonitorEnvironment {
  asio::any_io_executor executor;
  api::ClientSettings client;  // base_url also gives the Surfbar address
  std::chrono::milliseconds interval = CHECK_INTERVAL;
  std::chrono::milliseconds restart_pause = RESTART_PAUSE;
  StatusFetch fetch;  // empty: api::fetch_rizarozud_status with `client`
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
  std::shared_ptr<StopChannel> stop;  // the receiving end; the task owns the channel
  std::shared_ptr<std::atomic<bool>> running;
};

// One cycle: status check, its entry, and a restart when the timeout was reached.
asio::awaitable<api::StatusResult> perform_check(const MonitorRun& run);
// The task: a check at once, then one per tick until stopped.
asio::awaitable<void> monitor_loop(MonitorRun run);

// Caller holds the monitor lock.
void request_stop(MonitorState& state);

asio::awaitable<std::expected<void, std::string>> start_monitoring(
    const MonitorEnvironment& env, Guarded<MonitorState>& monitor, stats::SharedStats stats,
    std::string username, std::string code, std::string browser,
    std::optional<std::string> custom_path);
void stop_monitoring(Guarded<MonitorState>& monitor, Guarded<stats::Stats>& stats);
MonitorStatus get_monitor_status(Guarded<MonitorState>& monitor);

}  // namespace kr::monitor
