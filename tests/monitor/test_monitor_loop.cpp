#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <deque>
#include <mutex>

#include "common/runtime.hpp"
#include "helpers.hpp"
#include "monitor/browser.hpp"
#include "monitor/monitor.hpp"

namespace kr::monitor {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;

api::StatusResult answer(bool timeout_reached, std::int32_t frames = 5) {
  api::RizarozudResponse response;
  response.timeout_reached = timeout_reached;
  response.frames = frames;
  return response;
}

// A status check that answers from a script, records when it was called,
// and can be held open until the test lets it go.
class ScriptedService : public std::enable_shared_from_this<ScriptedService> {
 public:
  struct Step {
    api::StatusResult result;
    std::chrono::milliseconds duration{0};
    bool held = false;  // answers only after release()
  };
  struct Call {
    std::string username;
    std::string code;
    Clock::time_point started;
    Clock::time_point ended;
  };

  void script(std::vector<Step> steps, Step otherwise) {
    std::scoped_lock lock(mutex_);
    steps_.assign(steps.begin(), steps.end());
    otherwise_ = std::move(otherwise);
  }

  StatusFetch fetch() {
    return [self = shared_from_this()](std::string username, std::string code) {
      return self->respond(std::move(username), std::move(code));
    };
  }

  void release() { released_ = true; }
  void hold_again() { released_ = false; }

  std::vector<Call> calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
  }
  std::size_t started_count() const {
    std::scoped_lock lock(mutex_);
    return started_;
  }
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit = 10s) const {
    return wait_until([&] { return calls().size() >= count; }, limit);
  }

 private:
  asio::awaitable<api::StatusResult> respond(std::string username, std::string code) {
    const auto started = Clock::now();
    Step step;
    {
      std::scoped_lock lock(mutex_);
      ++started_;
      if (steps_.empty()) {
        step = otherwise_;
      } else {
        step = steps_.front();
        steps_.pop_front();
      }
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (step.duration.count() > 0) {
      timer.expires_after(step.duration);
      co_await timer.async_wait(asio::use_awaitable);
    }
    while (step.held && !released_) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    std::scoped_lock lock(mutex_);
    calls_.push_back({std::move(username), std::move(code), started, Clock::now()});
    co_return step.result;
  }

  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  Step otherwise_{answer(false)};
  std::vector<Call> calls_;
  std::size_t started_ = 0;
  std::atomic<bool> released_{false};
};

// The cycles' reports as the loop hands them over.
class Reports {
 public:
  std::function<void(const CycleReport&)> listener() {
    return [this](const CycleReport& report) {
      std::scoped_lock lock(mutex_);
      reports_.push_back(report);
    };
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) const {
    return wait_until([&] { return all().size() >= count; }, limit);
  }
  std::vector<CycleReport> all() const {
    std::scoped_lock lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CycleReport> reports_;
};

using Entry = std::pair<stats::HistoryEvent, std::optional<std::string>>;
using stats::HistoryEvent;

class MonitorLoop : public ::testing::Test {
 protected:
  MonitorLoop() {
    env.executor = runtime.executor();
    env.client.base_url = "https://base.test";
    env.interval = 300ms;
    env.restart_pause = 20ms;
    env.fetch = service->fetch();
  }
  ~MonitorLoop() override {
    // The application's exit order: stop the run, then end the runtime.
    monitor.with([](MonitorState& state) { request_stop(state); });
    runtime.shutdown(stats::flush_stats_writes);
  }

  std::expected<void, std::string> start(std::string username = "max", std::string code = "c0de",
                                         std::string browser = "custom",
                                         std::optional<std::string> custom_path = std::nullopt) {
    return asio::co_spawn(
               runtime.executor(),
               start_monitoring(env, monitor, stats, std::move(username), std::move(code),
                                std::move(browser), std::move(custom_path)),
               asio::use_future)
        .get();
  }

  std::vector<Entry> history() const {
    return stats->with([](const stats::Stats& held) {
      std::vector<Entry> out;
      for (const auto& entry : held.history) out.emplace_back(entry.event, entry.details);
      return out;
    });
  }

  // The run's task has ended once it dropped its share of the statistics.
  bool loop_ended(std::chrono::milliseconds limit = 10s) const {
    return wait_until([&] { return stats.use_count() == 1; }, limit);
  }

  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  Runtime runtime{2};
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  stats::SharedStats stats = std::make_shared<Guarded<stats::Stats>>();
  Guarded<MonitorState> monitor;
  MonitorEnvironment env;
};

// ---- commands ----------------------------------------------------------------

struct StartCase {
  std::string username;
  std::string code;
  bool accepted;
};
void PrintTo(const StartCase& c, std::ostream* out) {
  *out << '"' << c.username << "\" \"" << c.code << '"';
}

class MonitorStartArguments : public MonitorLoop,
                              public ::testing::WithParamInterface<StartCase> {};

TEST_P(MonitorStartArguments, NeedNameAndCodeButAreNotTrimmed) {
  auto result = start(GetParam().username, GetParam().code);
  if (GetParam().accepted) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(history().front(), Entry(HistoryEvent::Start, std::nullopt));
    ASSERT_TRUE(service->wait_for_calls(1));
    EXPECT_EQ(service->calls()[0].username, GetParam().username);
    EXPECT_EQ(service->calls()[0].code, GetParam().code);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Benutzername und Rizarozud-Code sind erforderlich");
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(get_monitor_status(monitor).is_running);
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, MonitorStartArguments,
                         ::testing::ValuesIn(std::vector<StartCase>{
                             {"", "code", false},
                             {"max", "", false},
                             {"", "", false},
                             {"   ", "code", true},
                         }));

TEST_F(MonitorLoop, CommandsWhileRunningAndIdle) {
  ASSERT_TRUE(start());
  EXPECT_EQ(to_json(get_monitor_status(monitor)).dump(),
            R"({"is_running":true,"last_check":null,"last_response":null,"error":null,)"
            R"("state":"checking","next_restart":null})");
  const auto flag = monitor.with([](MonitorState& state) { return state.running; });

  // The argument check comes before the running check.
  EXPECT_EQ(start("", "code").error(), "Benutzername und Rizarozud-Code sind erforderlich");
  EXPECT_EQ(start().error(), "Monitoring läuft bereits");
  EXPECT_EQ(monitor.with([](MonitorState& state) { return state.running; }), flag);
  EXPECT_EQ(std::ranges::count(history(), Entry(HistoryEvent::Start, std::nullopt)), 1);

  stop_monitoring(monitor, *stats);
  EXPECT_FALSE(get_monitor_status(monitor).is_running);
  EXPECT_TRUE(loop_ended());
  EXPECT_EQ(to_json(get_monitor_status(monitor)).dump(),
            R"({"is_running":false,"last_check":null,"last_response":null,"error":null,)"
            R"("state":"stopped","next_restart":null})");

  // Stopping while idle still records a stop.
  stop_monitoring(monitor, *stats);
  auto entries = history();
  EXPECT_EQ(std::ranges::count(entries, Entry(HistoryEvent::Stop, std::nullopt)), 2);

  // The statistics file follows every entry.
  stats::flush_stats_writes();
  std::ifstream file(home.path() / ".klivora-restarter-stats.json");
  auto json = nlohmann::json::parse(file);
  EXPECT_EQ(json["history"].size(), entries.size());
}

TEST_F(MonitorLoop, NewRunMayFollowAStopAtOnce) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(service->wait_for_calls(1));
  stop_monitoring(monitor, *stats);
  ASSERT_TRUE(start());
  ASSERT_TRUE(service->wait_for_calls(2));
  EXPECT_TRUE(get_monitor_status(monitor).is_running);
}

// ---- timing ------------------------------------------------------------------

TEST_F(MonitorLoop, FirstCheckAtOnceThenOnAFixedGrid) {
  env.interval = 1s;
  service->script({{answer(false, 5)}, {answer(false, -3)}}, {answer(false, 0)});
  const auto started = Clock::now();
  ASSERT_TRUE(start());
  ASSERT_TRUE(service->wait_for_calls(3));
  const auto calls = service->calls();

  EXPECT_LT(calls[0].started - started, 500ms);  // not a full interval later
  const auto grid = calls[0].ended;
  EXPECT_GE(calls[1].started - grid, 1s);
  EXPECT_GE(calls[2].started - grid, 2s);
  EXPECT_LT(calls[2].started - grid, 3s);

  // The service has answered the third check; its entry follows.
  ASSERT_TRUE(wait_until([&] { return history().size() >= 4; }));
  auto entries = history();
  EXPECT_EQ(entries[1], Entry(HistoryEvent::Check, "Frames: 5"));
  EXPECT_EQ(entries[2], Entry(HistoryEvent::Check, "Frames: -3"));
  EXPECT_EQ(entries[3], Entry(HistoryEvent::Check, "Frames: 0"));
  EXPECT_EQ(stats->copy().total_checks, entries.size() - 1);
}

// A cycle that overruns the interval: each overdue tick starts a cycle at
// once, and the grid stays where it was.
TEST_F(MonitorLoop, OverdueTicksAreDeliveredAtOnce) {
  env.interval = 1s;
  service->script({{answer(false)}, {answer(false), 2500ms}}, {answer(false)});
  ASSERT_TRUE(start());
  ASSERT_TRUE(service->wait_for_calls(5, 20s));
  const auto calls = service->calls();
  const auto grid = calls[0].ended;
  const auto long_cycle_end = calls[1].ended;

  // Ticks due at +2 s and +3 s fell into the long cycle: neither is skipped.
  EXPECT_LT(calls[2].started - long_cycle_end, 400ms);
  EXPECT_LT(calls[3].started - long_cycle_end, 400ms);
  // The next one is due at +4 s on the old grid, not one interval after the catch-up.
  EXPECT_GE(calls[4].started - grid, 4s);
  EXPECT_LT(calls[4].started - grid, 4400ms);
}

// ---- cycles ------------------------------------------------------------------

// A streak of failed checks is one error entry, counts no check, and the
// loop goes on.
TEST_F(MonitorLoop, FailedRequestsRecordOneErrorAndTheLoopGoesOn) {
  service->script({}, {std::unexpected(api::failure("Fehler"))});
  ASSERT_TRUE(start());
  ASSERT_TRUE(service->wait_for_calls(3));
  EXPECT_EQ(history(), (std::vector<Entry>{{HistoryEvent::Start, std::nullopt},
                                           {HistoryEvent::Error, "Fehler"}}));
  EXPECT_EQ(stats->copy().total_checks, 0u);
  EXPECT_TRUE(get_monitor_status(monitor).is_running);
}

// The cycle under way when the stop comes runs to its end, after the stop
// entry; no cycle follows. A custom browser without a path still restarts.
TEST_F(MonitorLoop, StopDuringACycleLetsItFinish) {
  service->script({{answer(true, 0), 0ms, true}}, {answer(false)});
  ASSERT_TRUE(start("max", "c0de", "custom", std::nullopt));
  ASSERT_TRUE(wait_until([&] { return service->started_count() == 1; }));

  stop_monitoring(monitor, *stats);
  service->release();
  ASSERT_TRUE(loop_ended());

  EXPECT_EQ(history(), (std::vector<Entry>{{HistoryEvent::Start, std::nullopt},
                                           {HistoryEvent::Stop, std::nullopt},
                                           {HistoryEvent::Check, "Frames: 0"},
                                           {HistoryEvent::Restart, "Browser neu gestartet"}}));
  EXPECT_EQ(stats->copy().total_restarts, 1u);
  std::this_thread::sleep_for(env.interval * 2);
  EXPECT_EQ(service->started_count(), 1u);
}

// The stop is already queued when the loop starts to wait: the wait ends at
// once, and the channel is freed while the wait's setup is still unwinding.
// Repeated so that the sanitizer build sees the interleavings.
TEST_F(MonitorLoop, StopQueuedBeforeTheWaitEndsTheLoop) {
  for (int round = 0; round < 30; ++round) {
    service->script({{answer(false), 0ms, true}}, {answer(false)});
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_until([&] { return service->started_count() == std::size_t(round) + 1; }));
    stop_monitoring(monitor, *stats);
    service->release();
    ASSERT_TRUE(loop_ended()) << "round " << round;
    service->hold_again();
  }
}

// Quitting clears the flag and signals the loop without a stop entry.
TEST_F(MonitorLoop, QuitEndsTheLoopWithoutAnEntry) {
  env.interval = 10s;  // the loop must leave on the signal, not on a tick
  ASSERT_TRUE(start());
  ASSERT_TRUE(service->wait_for_calls(1));
  monitor.with([](MonitorState& state) { request_stop(state); });
  EXPECT_TRUE(loop_ended(5s));
  EXPECT_EQ(history(), (std::vector<Entry>{{HistoryEvent::Start, std::nullopt},
                                           {HistoryEvent::Check, "Frames: 5"}}));
}

// ---- what a cycle reports ----------------------------------------------------

// The status keeps the last check's outcome: the answer survives a failed
// check, the error goes with the next success, and a stop keeps both.
TEST_F(MonitorLoop, StatusFollowsEveryCycleAndOutlivesTheStop) {
  std::mutex mutex;
  std::vector<nlohmann::ordered_json> seen;
  env.on_cycle = [&](const CycleReport& report) {
    record_cycle(monitor, report);
    std::scoped_lock lock(mutex);
    seen.push_back(to_json(get_monitor_status(monitor)));
  };
  service->script({{answer(false, 5)}, {std::unexpected(api::failure("Verbindungsfehler: weg"))}},
                  {answer(true, 7)});
  const auto before = stats::now();
  ASSERT_TRUE(start("max", "c0de", "custom", std::nullopt));
  ASSERT_TRUE(wait_until([&] {
    std::scoped_lock lock(mutex);
    return seen.size() >= 3;
  }));
  stop_monitoring(monitor, *stats);
  ASSERT_TRUE(loop_ended());

  std::scoped_lock lock(mutex);
  const auto frames_of = [](const nlohmann::ordered_json& status) {
    return status["last_response"]["frames"].get<int>();
  };
  EXPECT_EQ(frames_of(seen[0]), 5);
  EXPECT_TRUE(seen[0]["error"].is_null());
  EXPECT_EQ(frames_of(seen[1]), 5);
  EXPECT_EQ(seen[1]["error"], "Verbindungsfehler: weg");
  EXPECT_EQ(frames_of(seen[2]), 7);
  EXPECT_TRUE(seen[2]["error"].is_null());
  EXPECT_EQ(seen[2]["last_response"].dump(), api::to_json(*answer(true, 7)).dump());
  stats::TimePoint previous = before;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i]["is_running"], true);
    auto checked = stats::parse_rfc3339(seen[i]["last_check"].get<std::string>());
    ASSERT_TRUE(checked) << seen[i].dump();
    EXPECT_GE(*checked, previous);
    previous = *checked;
  }

  // A cycle may have ended after the stop; the status keeps whatever came last.
  auto last = seen.back();
  last["is_running"] = false;
  last["state"] = "stopped";
  last["next_restart"] = nullptr;
  EXPECT_EQ(to_json(get_monitor_status(monitor)).dump(), last.dump());
  // What each cycle left, in the state's words.
  EXPECT_EQ(seen[0]["state"], "running");
  EXPECT_EQ(seen[1]["state"], "unreachable");
  EXPECT_EQ(seen[2]["state"], "restarted");
}

// Whatever went wrong around a restart is in the report, while the entries
// are recorded all the same.
TEST_F(MonitorLoop, ReportNamesTheFailuresOfARestart) {
  write_text(home.path() / "plain", "");
  ScopedEnv unwritable("HOME", (home.path() / "plain" / "home").string());
  service->script({{answer(true, 2)}}, {answer(false)});
  MonitorRun run{env, stats, "max", "c0de", "custom", std::nullopt, nullptr, nullptr, nullptr};
  const auto report =
      asio::co_spawn(runtime.executor(), perform_check(run), asio::use_future).get();

  ASSERT_TRUE(report.result);
  EXPECT_TRUE(report.restarted);
  EXPECT_FALSE(report.kill_error);  // a custom browser without a path names nothing to kill
  EXPECT_EQ(report.launch_error, "Kein benutzerdefinierter Browser-Pfad angegeben");
  ASSERT_TRUE(report.stats_error);
  EXPECT_TRUE(report.stats_error->starts_with("Fehler beim Speichern")) << *report.stats_error;
  EXPECT_EQ(stats->copy().total_restarts, 1u);

  service->script({{std::unexpected(api::failure("Fehler"))}}, {answer(false)});
  const auto failed =
      asio::co_spawn(runtime.executor(), perform_check(run), asio::use_future).get();
  EXPECT_EQ(failed.result, api::StatusResult(std::unexpected(api::failure("Fehler"))));
  EXPECT_FALSE(failed.restarted);
  // The failure starts a streak: its entry is kept, though not written.
  EXPECT_TRUE(failed.stats_error);
  EXPECT_EQ(history().back(), Entry(HistoryEvent::Error, "Fehler"));
}

// A streak of failures is one entry, checks while the desktop reports no
// network none; and a check can be asked for at once (the network back, the
// machine awake) without waiting for the grid.
TEST_F(MonitorLoop, FailuresAreRecordedOnceAndACheckCanBeAskedForAtOnce) {
  env.interval = 1h;
  Reports reported;
  env.on_cycle = reported.listener();
  const api::StatusResult lost = std::unexpected(api::failure("Verbindungsfehler: weg"));
  service->script({{lost}, {lost}, {lost}, {lost}}, {answer(false, 4)});
  ASSERT_TRUE(start());
  ASSERT_TRUE(reported.wait_for(1, 5s));
  const std::vector<bool> network = {true, false, true, true};
  for (std::size_t i = 0; i < network.size(); ++i) {
    env.desktop->network_available = network[i];
    check_now(monitor);
    ASSERT_TRUE(reported.wait_for(i + 2, 5s)) << "check " << i + 2;
  }

  const auto reports = reported.all();
  std::vector<SurfbarState> states;
  for (const auto& report : reports) states.push_back(report.state);
  EXPECT_EQ(states,
            (std::vector{SurfbarState::Unreachable, SurfbarState::Unreachable,
                         SurfbarState::Offline, SurfbarState::Unreachable, SurfbarState::Running}));
  // The third counted failure is worth a notice; the offline one counted not.
  EXPECT_FALSE(reports[1].failure.notice_due);
  EXPECT_TRUE(reports[3].failure.notice_due);
  EXPECT_EQ(history(), (std::vector<Entry>{{HistoryEvent::Start, std::nullopt},
                                           {HistoryEvent::Error, "Verbindungsfehler: weg"},
                                           {HistoryEvent::Check, "Frames: 4"}}));
}

// Just after the machine woke, a failed check is the network on its way
// back: no entry, nothing counted; a refused code is told all the same.
TEST_F(MonitorLoop, FailuresJustAfterWakingStartNoStreak) {
  env.desktop->woke_at = std::chrono::steady_clock::now().time_since_epoch().count();
  MonitorRun run{env, stats, "max", "c0de", "custom", std::nullopt, nullptr, nullptr, nullptr};
  service->script({{std::unexpected(api::failure("Verbindungsfehler: weg"))}}, {answer(false)});
  auto report = asio::co_spawn(runtime.executor(), perform_check(run), asio::use_future).get();
  EXPECT_EQ(report.state, SurfbarState::Unreachable);
  EXPECT_FALSE(report.failure.streak_starts || report.failure.notice_due);
  EXPECT_TRUE(history().empty());

  api::CheckFailure refused = api::failure("Zugriff verweigert (403)");
  refused.kind = api::CheckFailure::Kind::Refused;
  service->script({{std::unexpected(refused)}}, {answer(false)});
  report = asio::co_spawn(runtime.executor(), perform_check(run), asio::use_future).get();
  EXPECT_EQ(report.state, SurfbarState::CodeRefused);
  EXPECT_TRUE(report.failure.notice_due);
  EXPECT_EQ(history(), (std::vector<Entry>{{HistoryEvent::Error, "Zugriff verweigert (403)"}}));
}

// A restart whose pkill hangs: the kill fails at the run's limit, the
// failure is in the report, and the loop goes on checking.
TEST_F(MonitorLoop, AHungKillFailsAtItsLimitAndTheLoopGoesOn) {
  HungPkill pkill;
  env.child_limit = 300ms;
  Reports reported;
  env.on_cycle = reported.listener();
  service->script({{answer(true)}}, {answer(false)});
  ASSERT_TRUE(start("max", "c0de", "firefox"));
  ASSERT_TRUE(reported.wait_for(2));

  const auto reports = reported.all();
  EXPECT_EQ(reports[0].kill_error, "pkill did not end within 300 ms");
  EXPECT_TRUE(reports[0].restarted);
  EXPECT_TRUE(reports[1].result);
  EXPECT_FALSE(reports[1].kill_error);
  const auto started = pkill.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(HungPkill::gone(started[0]));
}

// The loop's own write waits for the disk without holding a worker: with a
// single worker, a task beside a check whose write is held up runs on time,
// and the check's entry reaches the file once the disk is free.
TEST(MonitorWrites, ASlowWriteHoldsUpNoOtherTask) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  Runtime runtime(1);
  auto service = std::make_shared<ScriptedService>();
  service->script({}, {answer(false, 9)});
  auto stats = std::make_shared<Guarded<stats::Stats>>();
  MonitorEnvironment env{runtime.executor(), {}, 10s, 10ms, service->fetch(), {}};
  MonitorRun run{env, stats, "max", "c0de", "custom", std::nullopt, nullptr, nullptr, nullptr};

  // The writer is busy with another write until the test lets it go, as on
  // a disk whose fsync takes seconds.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  stats::queue_stats_write(stats::Stats{}, [&](const std::expected<void, std::string>&) {
    entered.set_value();
    released.wait();
  });
  entered.get_future().wait();

  auto report = asio::co_spawn(runtime.executor(), perform_check(run), asio::use_future);
  const bool recorded = wait_until([&] { return stats->copy().total_checks == 1; });
  const auto began = Clock::now();
  auto beside = asio::co_spawn(
      runtime.executor(),
      []() -> asio::awaitable<Clock::time_point> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        co_await timer.async_wait(asio::use_awaitable);
        co_return Clock::now();
      }(),
      asio::use_future);
  const bool ran = beside.wait_for(5s) == std::future_status::ready;
  const bool check_waited = report.wait_for(0ms) == std::future_status::timeout;
  release.set_value();

  ASSERT_TRUE(recorded);
  ASSERT_TRUE(ran) << "the task beside the check waited for the disk";
  EXPECT_LT(beside.get() - began, 1s);
  EXPECT_TRUE(check_waited);
  EXPECT_FALSE(report.get().stats_error);
  stats::flush_stats_writes();
  const auto file = stats::read_stats_file();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->history.size(), 1u);
  EXPECT_EQ(file->history[0].details, "Frames: 9");
}

// ---- restarts with real processes -------------------------------------------

struct RestartCase {
  std::string label;
  bool timeout_reached;
  std::int32_t frames;
};
void PrintTo(const RestartCase& c, std::ostream* out) {
  *out << c.label;
}

class MonitorRestart : public MonitorLoop, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(MonitorRestart, OnlyTheTimeoutDecides) {
  KR_REQUIRE_PID_NAMESPACE();
  const auto& param = GetParam();
  env.restart_pause = RESTART_PAUSE;
  TempDir dir;
  auto browser = FakeProgram::install(dir.path(), "fakebr-" + random_suffix());
  OwnProcess running(browser.path);
  ASSERT_TRUE(wait_until([&] { return browser.starts().size() == 1; }));

  service->script({{answer(param.timeout_reached, param.frames)}}, {answer(false)});
  MonitorRun run{env,     stats,   "max müller", "c0de", "Custom", browser.path.string(),
                 nullptr, nullptr, nullptr};
  auto report = asio::co_spawn(runtime.executor(), perform_check(run), asio::use_future).get();
  ASSERT_TRUE(report.result);
  EXPECT_EQ(report.restarted, param.timeout_reached);
  EXPECT_FALSE(report.kill_error || report.launch_error || report.stats_error);

  const std::string frames = "Frames: " + std::to_string(param.frames);
  if (!param.timeout_reached) {
    EXPECT_EQ(history(), std::vector<Entry>{Entry(HistoryEvent::Check, frames)});
    EXPECT_FALSE(running.ended_within(100ms));
    EXPECT_EQ(browser.starts().size(), 1u);
    return;
  }
  EXPECT_EQ(history(), (std::vector<Entry>{{HistoryEvent::Check, frames},
                                           {HistoryEvent::Restart, "Browser neu gestartet"}}));
  EXPECT_EQ(stats->copy().total_checks, 1u);
  EXPECT_EQ(stats->copy().total_restarts, 1u);

  auto killed = running.ended_within(5s);
  ASSERT_TRUE(killed);
  EXPECT_TRUE(WIFSIGNALED(*killed) && WTERMSIG(*killed) == SIGKILL);
  ASSERT_TRUE(wait_until([&] { return browser.starts().size() == 2; }));
  const auto relaunch = browser.starts()[1];
  EXPECT_EQ(relaunch.args, std::vector<std::string>{"https://base.test/surfbar/max%20m%C3%BCller"});
  // The watcher notices the death a little late; never early.
  EXPECT_GE(relaunch.time - running.ended_at(), RESTART_PAUSE - 50ms);
  ::kill(relaunch.pid, SIGKILL);  // ours: started by the restart; the reaper collects it
}

INSTANTIATE_TEST_SUITE_P(Answers, MonitorRestart,
                         ::testing::ValuesIn(std::vector<RestartCase>{
                             {"TimeoutReached", true, 12},
                             {"TimeoutReachedNegativeFrames", true, -1},
                             {"NoTimeout", false, 7},
                             {"NoTimeoutNoFrames", false, 0},
                         }),
                         [](const auto& info) { return info.param.label; });

// A browser that outlives its kill (a wrapper whose browser runs under
// another name) gets no second copy beside it: the restart stops at the kill
// and leaves no restart in the history.
TEST_F(MonitorLoop, NoFurtherCopyWhileTheBrowserOutlivesItsKill) {
  KR_REQUIRE_PID_NAMESPACE();
  TempDir dir;
  const std::string unique = random_suffix();
  auto real = FakeProgram::install(dir.path(), "fakebr-" + unique);
  const auto wrapper = dir.path() / ("wrap-" + unique);
  std::ofstream(wrapper) << "#!/bin/sh\nexec " << real.path.string() << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  env.surfbar_browser = std::make_shared<SurfbarBrowser>(300ms);
  service->script({}, {answer(true)});
  MonitorRun run{env, stats, "max", "c0de", "custom", wrapper.string(), nullptr, nullptr, nullptr};

  RunCare care{Care(env.interval), std::nullopt, std::nullopt};
  const auto cycle = [&] {
    return asio::co_spawn(runtime.executor(), perform_check(run, care), asio::use_future).get();
  };
  EXPECT_TRUE(cycle().restarted);
  ASSERT_TRUE(wait_until([&] { return real.starts().size() == 1; }));
  const auto second = cycle();
  EXPECT_TRUE(second.browser_stuck);
  EXPECT_FALSE(second.restarted);
  EXPECT_EQ(second.stuck_news, "Browser lässt sich nicht beenden: wrap-" + unique);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(real.starts().size(), 1u);
  EXPECT_EQ(stats->copy().total_restarts, 1u);
  ::kill(real.starts()[0].pid, SIGKILL);
}

// ---- shutdown ----------------------------------------------------------------

// The runtime may end while a run is waiting for an answer or for a tick,
// and the application's state may outlive the runtime: the task is dropped
// with everything it holds, and nothing the state keeps refers to it.
TEST(MonitorShutdown, RuntimeEndsUnderARunningLoop) {
  for (bool in_cycle : {true, false}) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    auto service = std::make_shared<ScriptedService>();
    auto stats = std::make_shared<Guarded<stats::Stats>>();
    Guarded<MonitorState> monitor;
    {
      Runtime runtime(2);
      MonitorEnvironment env{runtime.executor(), {}, 10s, 10ms, service->fetch(), {}};
      service->script({{answer(false), 0ms, in_cycle}}, {answer(false)});
      auto started = asio::co_spawn(runtime.executor(),
                                    start_monitoring(env, monitor, stats, "max", "c0de", "firefox",
                                                     std::nullopt),
                                    asio::use_future)
                         .get();
      ASSERT_TRUE(started);
      ASSERT_TRUE(wait_until([&] { return service->started_count() == 1; }));
      if (!in_cycle) {
        ASSERT_TRUE(service->wait_for_calls(1));
      }
      runtime.shutdown(stats::flush_stats_writes);
    }
    EXPECT_EQ(stats.use_count(), 1) << "in_cycle=" << in_cycle;
    EXPECT_TRUE(monitor.with([](MonitorState& state) { return state.stop_sender.expired(); }));
    monitor.with([](MonitorState& state) { request_stop(state); });  // the quit path, too late
    EXPECT_FALSE(get_monitor_status(monitor).is_running);
  }
}

// The runtime ends while the loop awaits its write: the loop goes with the
// runtime's tasks, not later with the writer's answer, which comes after
// the runtime is gone and finds nobody to resume.
TEST(MonitorShutdown, RuntimeEndsUnderALoopAwaitingItsWrite) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  auto service = std::make_shared<ScriptedService>();
  service->script({{answer(false), 0ms, true}}, {answer(false)});
  auto stats = std::make_shared<Guarded<stats::Stats>>();
  Guarded<MonitorState> monitor;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool recorded = false;
  {
    Runtime runtime(2);
    const MonitorEnvironment env{runtime.executor(), {}, 10s, 10ms, service->fetch(), {}};
    // The start answers once its entry is written, so the disk stalls only
    // while the first check is under way.
    ASSERT_TRUE(asio::co_spawn(
                    runtime.executor(),
                    start_monitoring(env, monitor, stats, "max", "c0de", "firefox", std::nullopt),
                    asio::use_future)
                    .get());
    ASSERT_TRUE(wait_until([&] { return service->started_count() == 1; }));
    stats::queue_stats_write(stats::Stats{}, [&](const std::expected<void, std::string>&) {
      entered.set_value();
      released.wait();
    });
    entered.get_future().wait();
    service->release();
    recorded = wait_until([&] { return stats->copy().total_checks == 1; });
    runtime.shutdown();
  }
  const long shares = stats.use_count();
  release.set_value();
  stats::flush_stats_writes();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(shares, 1);
}

// Quitting while a restart's pkill hangs (the program's limit of 10 s): the
// wait ends at once, the runtime's shutdown is not held up, and waits that
// come later end at once too. The quit holds for the whole process, so the
// case runs in a process of its own.
[[noreturn]] void quit_during_a_hung_kill() {
  const auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
  };
  HungPkill pkill;
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  auto service = std::make_shared<ScriptedService>();
  service->script({{answer(true)}}, {answer(false)});
  auto stats = std::make_shared<Guarded<stats::Stats>>();
  Guarded<MonitorState> monitor;
  Runtime runtime(2);
  const MonitorEnvironment env{runtime.executor(), {}, 10s, 10ms, service->fetch(), {}};
  if (!asio::co_spawn(runtime.executor(),
                      start_monitoring(env, monitor, stats, "max", "c0de", "firefox", std::nullopt),
                      asio::use_future)
           .get())
    fail("not started");
  if (!wait_until([&] { return pkill.started().size() == 1; })) fail("pkill never started");

  const auto began = Clock::now();
  monitor.with([](MonitorState& state) { request_stop(state); });
  end_child_waits();
  runtime.shutdown(stats::flush_stats_writes);
  if (Clock::now() - began > 3s) fail("the shutdown waited for the hung pkill");
  if (!HungPkill::gone(pkill.started()[0])) fail("the hung pkill was left behind");

  const auto later = Clock::now();
  const auto killed = kill_browser("firefox", std::nullopt);
  if (killed || killed.error() != "pkill was ended as the program quit")
    fail("a later kill did not report the quit");
  if (Clock::now() - later > 2s) fail("a later kill waited");
  std::_Exit(0);
}

TEST(MonitorQuit, EndsAHungKillAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_during_a_hung_kill(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kr::monitor
