#include "monitor/monitor.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/runtime.hpp"
#include "monitor/browser.hpp"
#include "monitor/processes.hpp"

namespace kr::monitor {

namespace {

// The write is queued under the same holding of the lock as the change, so
// the file follows the changes in their order; the disk is left to the
// statistics writer, so no caller (the GTK thread's stop above all) waits
// for it, and `written` hears when the file holds the entry.
void record(Guarded<stats::Stats>& stats, stats::HistoryEvent event, stats::WriteDone written) {
  stats.with([&](stats::Stats& held) {
    stats::add_history_entry(held, event, std::nullopt);
    stats::queue_stats_write(held, std::move(written));
  });
}

// The loop's own entries: the write is queued like any other, in the order
// of the changes, and the loop waits for its answer without holding a
// worker, so a slow disk delays no other task. A failed write goes into the
// cycle's report; the entry stays in memory all the same.
asio::awaitable<std::optional<std::string>> record_and_wait(Guarded<stats::Stats>& stats,
                                                            stats::HistoryEvent event,
                                                            std::optional<std::string> details) {
  co_return co_await await_outside<std::optional<std::string>>(
      [&stats, event, &details](auto answer) {
        stats.with([&](stats::Stats& held) {
          stats::add_history_entry(held, event, std::move(details));
          stats::queue_stats_write(held, [answer](std::expected<void, std::string> written) {
            answer(written ? std::nullopt : std::optional<std::string>(std::move(written.error())));
          });
        });
      });
}

std::optional<std::string> failure_of(std::expected<void, std::string> result) {
  if (result) return std::nullopt;
  return std::move(result.error());
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The loop never ends on its own: whatever a cycle throws (allocation
// failure, a faulty status check) is reported like a failed request, and
// whatever the listener throws is dropped.
asio::awaitable<void> run_cycle(const MonitorRun& run, RunCare& care) {
  // What the Surfbar's browser left behind when parts of it ended on their own.
  reap_orphans();
  CycleReport report;
  try {
    report = co_await perform_check(run, care);
  } catch (const std::exception& error) {
    report.time = report.started = std::chrono::system_clock::now();
    report.result = std::unexpected(api::failure(error.what()));
    report.state = care.care.state();
  } catch (...) {
    report.time = report.started = std::chrono::system_clock::now();
    report.result = std::unexpected(api::failure("unknown failure"));
    report.state = care.care.state();
  }
  if (!run.env.on_cycle) co_return;
  try {
    run.env.on_cycle(report);
  } catch (...) {
  }
}

FailureClass classify(const api::CheckFailure& failure, const DesktopState& desktop) {
  if (failure.kind == api::CheckFailure::Kind::Refused) return FailureClass::Refused;
  // Asked only once the check failed: the desktop's word is not trusted to
  // skip a check (it can be wrong, and a local service needs no route).
  return desktop.network_available.load() ? FailureClass::Unreachable : FailureClass::Offline;
}

bool waking(const MonitorEnvironment& env) {
  using std::chrono::steady_clock;
  const auto woke = env.desktop->woke_at.load();
  if (woke == DesktopState::NEVER_WOKE) return false;
  return steady_clock::now() - steady_clock::time_point(steady_clock::duration(woke)) <
         env.wake_grace;
}

}  // namespace

nlohmann::ordered_json to_json(const MonitorStatus& status) {
  using nlohmann::ordered_json;
  ordered_json json;
  json["is_running"] = status.is_running;
  json["last_check"] =
      status.last_check ? ordered_json(stats::format_rfc3339(*status.last_check)) : ordered_json();
  json["last_response"] =
      status.last_response ? api::to_json(*status.last_response) : ordered_json();
  json["error"] = status.error ? ordered_json(*status.error) : ordered_json();
  json["state"] = state_word(status.state);
  json["next_restart"] = status.next_restart
                             ? ordered_json(stats::format_rfc3339(*status.next_restart))
                             : ordered_json();
  return json;
}

void request_stop(MonitorState& state) {
  state.running->store(false);
  // Expired when the task has already ended: then there is nobody to tell.
  if (auto sender = std::exchange(state.stop_sender, {}).lock()) {
    sender->try_send(asio::error_code{});  // dropped when a message is already queued
    sender->close();
  }
  if (auto sender = std::exchange(state.check_sender, {}).lock()) sender->close();
}

void check_now(Guarded<MonitorState>& monitor) {
  monitor.with([](MonitorState& state) {
    // One waiting request is as good as two.
    if (auto sender = state.check_sender.lock()) sender->try_send(asio::error_code{});
  });
}

// g++ 12 pairs the frame's operator delete with the aligned_alloc that Asio's
// frame allocator inlines into this coroutine and warns, although that delete
// frees through Asio's own matching deallocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<CycleReport> perform_check(const MonitorRun& run, RunCare& care) {
  // Plain statements around co_await: g++ 12 mishandles co_await inside a
  // conditional expression and discarded co_await results of class type.
  CycleReport report;
  report.started = std::chrono::system_clock::now();
  report.result = std::unexpected(api::failure({}));
  if (run.env.fetch)
    report.result = co_await run.env.fetch(run.username, run.code);
  else
    report.result = co_await api::fetch_rizarozud_status(run.env.client, run.username, run.code);
  report.time = std::chrono::system_clock::now();
  report.last_restart = care.last_restart;
  report.launch_error = std::exchange(care.start_error, std::nullopt);
  if (!report.result) {
    const auto& failure = report.result.error();
    report.failure = care.care.failed(classify(failure, *run.env.desktop), report.started,
                                      report.time, waking(run.env));
    report.state = care.care.state();
    // One entry when a streak starts, none while it lasts: a night of
    // failures does not push the last events out of the history.
    if (report.failure.streak_starts) {
      report.stats_error =
          co_await record_and_wait(*run.stats, stats::HistoryEvent::Error, failure.text);
    }
    co_return report;
  }

  const std::string frames = "Frames: " + std::to_string(report.result->frames);
  report.stats_error = co_await record_and_wait(*run.stats, stats::HistoryEvent::Check, frames);
  const auto answer = care.care.answered(report.result->timeout_reached);
  report.state = care.care.state();
  report.holding_starts = answer.holding_starts;
  report.back = answer.back;
  if (answer.restart) {
    const auto choice = run.browser_choice();
    auto ending = run.env.surfbar_browser->end(choice, run.env.child_limit);
    report.kill_error = std::move(ending.error);
    report.browser_stuck = ending.stuck;
    report.stuck_news = std::move(ending.stuck_news);
    if (!report.browser_stuck) {
      co_await sleep_for(run.env.restart_pause);
      report.launch_error = failure_of(run.env.surfbar_browser->start(
          choice, surfbar_url(run.env.client.base_url, run.username)));
      auto written = co_await record_and_wait(*run.stats, stats::HistoryEvent::Restart,
                                              "Browser neu gestartet");
      if (written) report.stats_error = std::move(written);
      report.restarted = true;
      care.last_restart = report.last_restart = std::chrono::system_clock::now();
    }
  }
  if (report.state == SurfbarState::NotComingBack) {
    report.next_restart = report.time + care.care.checks_until_restart() * run.env.interval;
  }
  if (report.holding_starts) {
    auto written = co_await record_and_wait(*run.stats, stats::HistoryEvent::Error,
                                            std::string(NOT_COMING_BACK));
    if (written) report.stats_error = std::move(written);
  }
  co_return report;
}

asio::awaitable<CycleReport> perform_check(const MonitorRun& run) {
  RunCare care{Care(run.env.interval), std::nullopt, std::nullopt};
  co_return co_await perform_check(run, care);
}
#pragma GCC diagnostic pop

asio::awaitable<void> monitor_loop(MonitorRun run) {
  RunCare care{Care(run.env.interval), std::nullopt, std::nullopt};
  // In an instance of its own the Surfbar is the program's to start; the
  // first check tells how that went.
  if (run.own_profile) {
    care.start_error = failure_of(run.env.surfbar_browser->ensure_started(
        run.browser_choice(), surfbar_url(run.env.client.base_url, run.username)));
  }
  co_await run_cycle(run, care);

  // Fixed grid from the end of the first cycle: its first tick is that very
  // moment and starts nothing. A cycle that overruns leaves its ticks due in
  // the past, so they fire at once, one per cycle, until the grid has caught up.
  asio::steady_timer tick(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  while (true) {
    due += run.env.interval;
    tick.expires_at(due);
    // One wait for whichever comes first; the others are cancelled and
    // have completed before this returns. A message and a closed channel
    // both end the stop's receive, and both mean stop.
    auto [order, tick_error, stop_error, check_error] =
        co_await asio::experimental::make_parallel_group(
            tick.async_wait(asio::experimental::deferred),
            run.stop->async_receive(asio::experimental::deferred),
            run.check->async_receive(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) break;
    if (!run.running->load()) break;
    co_await run_cycle(run, care);
    // Asked for at once: the grid starts again from this check.
    if (order[0] == 2) due = std::chrono::steady_clock::now();
  }
}

asio::awaitable<std::expected<void, std::string>> start_monitoring(
    const MonitorEnvironment& env, Guarded<MonitorState>& monitor, stats::SharedStats stats,
    std::string username, std::string code, std::string browser,
    std::optional<std::string> custom_path, bool own_profile) {
  if (username.empty() || code.empty())
    co_return std::unexpected("Benutzername und Rizarozud-Code sind erforderlich");

  MonitorRun run{env,
                 stats,
                 std::move(username),
                 std::move(code),
                 std::move(browser),
                 std::move(custom_path),
                 nullptr,
                 nullptr,
                 nullptr,
                 own_profile};
  const bool installed = monitor.with([&](MonitorState& state) {
    if (state.running->load()) return false;
    if (auto earlier = state.stop_sender.lock()) earlier->close();
    if (auto earlier = state.check_sender.lock()) earlier->close();
    run.stop = std::make_shared<StopChannel>(env.executor, 1);
    state.stop_sender = run.stop;
    run.check = std::make_shared<StopChannel>(env.executor, 1);
    state.check_sender = run.check;
    state.state = SurfbarState::Checking;
    state.next_restart.reset();
    state.running = std::make_shared<std::atomic<bool>>(true);
    run.running = state.running;
    return true;
  });
  if (!installed) co_return std::unexpected("Monitoring läuft bereits");

  // Answered once the file holds the entry: whoever reads it then finds it.
  // A failed write leaves the entry in memory and the start stands.
  [[maybe_unused]] auto written =
      co_await record_and_wait(*stats, stats::HistoryEvent::Start, std::nullopt);
  // On a strand: when the stop is already queued, the receive completes while
  // the wait is still being set up, and Asio 1.22 then signals cancellation
  // into that receive. Without the strand the loop could resume on another
  // worker meanwhile, leave, and free the channel under that signal.
  asio::co_spawn(asio::make_strand(env.executor), monitor_loop(std::move(run)), asio::detached);
  co_return std::expected<void, std::string>{};
}

void stop_monitoring(Guarded<MonitorState>& monitor, Guarded<stats::Stats>& stats,
                     stats::WriteDone written) {
  monitor.with([&](MonitorState& state) {
    request_stop(state);
    record(stats, stats::HistoryEvent::Stop, std::move(written));
  });
}

MonitorStatus get_monitor_status(Guarded<MonitorState>& monitor) {
  return monitor.with([](MonitorState& state) {
    const bool running = state.running->load();
    return MonitorStatus{running,
                         state.last_check,
                         state.last_response,
                         state.error,
                         running ? state.state : SurfbarState::Stopped,
                         running ? state.next_restart : std::nullopt};
  });
}

void record_cycle(Guarded<MonitorState>& monitor, const CycleReport& report) {
  const auto time = std::chrono::time_point_cast<stats::TimePoint::duration>(report.time);
  monitor.with([&](MonitorState& state) {
    state.last_check = time;
    if (report.result) {
      state.last_response = *report.result;
      state.error.reset();
    } else {
      state.error = report.result.error().text;
    }
    state.state = report.state;
    state.next_restart = report.next_restart;
  });
}

}  // namespace kr::monitor
