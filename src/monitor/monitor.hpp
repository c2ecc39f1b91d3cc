#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/channel.hpp>
#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "common/guarded.hpp"
#include "stats/stats.hpp"

namespace kr::monitor {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds CHECK_INTERVAL = 60s;
inline constexpr std::chrono::milliseconds RESTART_PAUSE = 500ms;

// Capacity 1, messages carry no data.
using StopChannel = asio::experimental::channel<void(asio::error_code)>;

struct MonitorState {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<StopChannel> stop_sender;  // present while a run is active
};

struct MonitorStatus {
  bool is_running = false;
};
nlohmann::ordered_json to_json(const MonitorStatus& status);

// What a run needs besides its arguments. The program uses the defaults;
// tests shorten the interval and pause.
struct MonitorEnvironment {
  asio::any_io_executor executor;
  api::ClientSettings client;
  std::chrono::milliseconds interval = CHECK_INTERVAL;
  std::chrono::milliseconds restart_pause = RESTART_PAUSE;
};

// Caller holds the monitor lock.
void request_stop(MonitorState& state);

asio::awaitable<std::expected<void, std::string>> start_monitoring(
    const MonitorEnvironment& env, Guarded<MonitorState>& monitor, stats::SharedStats stats,
    std::string username, std::string code, std::string browser,
    std::optional<std::string> custom_path);
void stop_monitoring(Guarded<MonitorState>& monitor, Guarded<stats::Stats>& stats);
MonitorStatus get_monitor_status(Guarded<MonitorState>& monitor);

}  // namespace kr::monitor
