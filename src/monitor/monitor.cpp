#include "monitor/monitor.hpp"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "monitor/browser.hpp"

namespace kr::monitor {

namespace {

// The write is queued under the same holding of the lock as the change, so
// the file follows the changes in their order; the disk is left to the
// statistics writer. Write errors are dropped: the loop has nobody to tell.
void record(Guarded<stats::Stats>& stats, stats::HistoryEvent event,
            std::optional<std::string> details = std::nullopt) {
  stats.with([&](stats::Stats& held) {
    stats::add_history_entry(held, event, std::move(details));
    stats::queue_stats_write(held);
  });
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The loop never ends on its own: whatever a cycle throws (allocation
// failure, a faulty status check) is dropped like a failed request.
asio::awaitable<void> run_cycle(const MonitorRun& run) {
  try {
    [[maybe_unused]] auto result = co_await perform_check(run);
  } catch (...) {
  }
}

}  // namespace

nlohmann::ordered_json to_json(const MonitorStatus& status) {
  nlohmann::ordered_json json;
  json["is_running"] = status.is_running;
  json["last_check"] = nullptr;
  json["last_response"] = nullptr;
  json["error"] = nullptr;
  return json;
}

void request_stop(MonitorState& state) {
  state.running->store(false);
  // Expired when the task has already ended: then there is nobody to tell.
  if (auto sender = std::exchange(state.stop_sender, {}).lock()) {
    sender->try_send(asio::error_code{});  // dropped when a message is already queued
    sender->close();
  }
}

asio::awaitable<api::StatusResult> perform_check(const MonitorRun& run) {
  // Plain statements around co_await: g++ 12 mishandles co_await inside a
  // conditional expression and discarded co_await results of class type.
  api::StatusResult result = std::unexpected(std::string());
  if (run.env.fetch)
    result = co_await run.env.fetch(run.username, run.code);
  else
    result = co_await api::fetch_rizarozud_status(run.env.client, run.username, run.code);
  if (!result) co_return result;

  record(*run.stats, stats::HistoryEvent::Check, "Frames: " + std::to_string(result->frames));
  if (!result->timeout_reached) co_return result;

  kill_browser(run.browser, run.custom_path);
  co_await sleep_for(run.env.restart_pause);
  [[maybe_unused]] auto opened =
      open_url(run.browser, surfbar_url(run.env.client.base_url, run.username), run.custom_path);
  record(*run.stats, stats::HistoryEvent::Restart, "Browser neu gestartet");
  co_return result;
}

asio::awaitable<void> monitor_loop(MonitorRun run) {
  co_await run_cycle(run);

  // Fixed grid from the end of the first cycle: its first tick is that very
  // moment and starts nothing. A cycle that overruns leaves its ticks due in
  // the past, so they fire at once, one per cycle, until the grid has caught up.
  asio::steady_timer tick(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  while (true) {
    due += run.env.interval;
    tick.expires_at(due);
    // One wait for whichever comes first; the other operation is cancelled
    // and has completed before this returns. A message and a closed channel
    // both end the receive, and both mean stop.
    auto [order, tick_error, stop_error] =
        co_await asio::experimental::make_parallel_group(
            tick.async_wait(asio::experimental::deferred),
            run.stop->async_receive(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) break;
    if (!run.running->load()) break;
    co_await run_cycle(run);
  }
}

asio::awaitable<std::expected<void, std::string>> start_monitoring(
    const MonitorEnvironment& env, Guarded<MonitorState>& monitor, stats::SharedStats stats,
    std::string username, std::string code, std::string browser,
    std::optional<std::string> custom_path) {
  if (username.empty() || code.empty())
    co_return std::unexpected("Benutzername und Rizarozud-Code sind erforderlich");

  MonitorRun run{env,
                 stats,
                 std::move(username),
                 std::move(code),
                 std::move(browser),
                 std::move(custom_path),
                 nullptr,
                 nullptr};
  const bool installed = monitor.with([&](MonitorState& state) {
    if (state.running->load()) return false;
    if (auto earlier = state.stop_sender.lock()) earlier->close();
    run.stop = std::make_shared<StopChannel>(env.executor, 1);
    state.stop_sender = run.stop;
    state.running = std::make_shared<std::atomic<bool>>(true);
    run.running = state.running;
    return true;
  });
  if (!installed) co_return std::unexpected("Monitoring läuft bereits");

  record(*stats, stats::HistoryEvent::Start);
  // On a strand: when the stop is already queued, the receive completes while
  // the wait is still being set up, and Asio 1.22 then signals cancellation
  // into that receive. Without the strand the loop could resume on another
  // worker meanwhile, leave, and free the channel under that signal.
  asio::co_spawn(asio::make_strand(env.executor), monitor_loop(std::move(run)), asio::detached);
  co_return std::expected<void, std::string>{};
}

void stop_monitoring(Guarded<MonitorState>& monitor, Guarded<stats::Stats>& stats) {
  monitor.with([&](MonitorState& state) {
    request_stop(state);
    record(stats, stats::HistoryEvent::Stop);
  });
}

MonitorStatus get_monitor_status(Guarded<MonitorState>& monitor) {
  return MonitorStatus{monitor.with([](MonitorState& state) { return state.running->load(); })};
}

}  // namespace kr::monitor
