#include <gtest/gtest.h>

#include "app/timeline_keeper.hpp"

namespace kr {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using stats::Hour;

// A keeper on clocks the test moves, with the writes and events counted.
class Keeper : public ::testing::Test {
 protected:
  Keeper() {
    wall = sys_days(year(2026) / December / 17) + 13h + 59min + 30s;
    state.monitor.with([](monitor::MonitorState& m) { m.running->store(false); });
  }

  void run(bool running) {
    state.monitor.with([&](monitor::MonitorState& m) { m.running->store(running); });
    keeper.changed({.monitor = true});
  }
  // Both clocks go on; `wall_jump` moves the wall clock besides.
  void pass(seconds length, seconds wall_jump = 0s) {
    steady += length;
    wall += length + wall_jump;
  }
  monitor::CycleReport answered(bool timeout, bool restarted = false) {
    monitor::CycleReport report;
    api::RizarozudResponse answer;
    answer.timeout_reached = timeout;
    answer.frames = 40;
    report.result = answer;
    report.restarted = restarted;
    report.state = monitor::SurfbarState::Running;
    return report;
  }
  std::int64_t monitored(int hour_of_day) {
    const Hour hour = floor<hours>(sys_days(year(2026) / December / 17)) + hours(hour_of_day);
    for (const auto& bucket : state.timeline.copy().buckets)
      if (bucket.hour == hour) return bucket.monitored_seconds;
    return 0;
  }

  AppState state{stats::Stats{}, config::Config{}};
  system_clock::time_point wall;
  steady_clock::time_point steady{};
  int writes = 0;
  int events = 0;
  TimelineKeeper keeper{state,
                        [this](std::string event, const auto&) {
                          EXPECT_EQ(event, "timeline-changed");
                          ++events;
                        },
                        [this] { ++writes; },
                        {[this] { return wall; }, [this] { return steady; }}};
};

// Written when an hour closes and on stop, not at every check; told after
// every change. Monitored time follows the steady clock across the hour.
TEST_F(Keeper, WritesWhenAnHourClosesAndOnStop) {
  run(true);
  EXPECT_EQ(events, 1);
  pass(15s);
  keeper.cycle_made(answered(false));  // 13:59:45
  EXPECT_EQ(writes, 0);
  pass(30s);
  keeper.cycle_made(answered(true, true));  // 14:00:15: the hour closed
  EXPECT_EQ(writes, 1);
  pass(30s);
  keeper.cycle_made(answered(false));
  EXPECT_EQ(writes, 1);
  pass(10s);
  run(false);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(events, 5);
  EXPECT_EQ(monitored(13), 30);
  EXPECT_EQ(monitored(14), 55);
  const auto buckets = state.timeline.copy().buckets;
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[1].restarts, 1u);
  EXPECT_EQ(buckets[1].checks, 2u);
  // Stopped, time passes uncounted.
  pass(1h);
  keeper.finish();
  EXPECT_EQ(monitored(14), 55);
}

// The wall clock set back an hour: the time is counted once, in the hour the
// wall clock names, and no check is lost.
TEST_F(Keeper, AWallClockSetBackLosesAndDoublesNothing) {
  run(true);
  pass(40s);
  keeper.cycle_made(answered(false));  // 14:00:10
  pass(60s, -1h);                      // 13:01:10
  keeper.cycle_made(answered(false));
  keeper.finish();
  std::uint32_t checks = 0;
  std::int64_t seconds_total = 0;
  for (const auto& bucket : state.timeline.copy().buckets) {
    checks += bucket.checks;
    seconds_total += bucket.monitored_seconds;
  }
  EXPECT_EQ(checks, 2u);
  EXPECT_EQ(seconds_total, 100);
}

TEST_F(Keeper, ClearingTheStatisticsClearsTheTimeline) {
  run(true);
  pass(20s);
  keeper.cycle_made(answered(false));
  keeper.changed({.stats = true, .cleared = true});
  EXPECT_TRUE(state.timeline.copy().buckets.empty());
  EXPECT_EQ(writes, 1);
  pass(5s);
  keeper.finish();  // only what came after the clear
  EXPECT_EQ(monitored(13), 5);
}

}  // namespace
}  // namespace kr
