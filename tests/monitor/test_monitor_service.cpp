// End to end: the real status client against the local fake service, the
// real pkill against a fake browser, the real statistics file.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/runtime.hpp"
#include "fake_service/fake_service.hpp"
#include "helpers.hpp"
#include "monitor/monitor.hpp"

namespace kr::monitor {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Entry = std::pair<std::string, std::string>;

// Runs one monitoring session against the local service: the first status answer reports a
// timeout, so the running browser is killed and launched again, and the second answer leaves it
// alone. The history in memory, the requests the service received, the process's exit status and
// the statistics file are then compared. Monitoring must be stopped and the runtime shut down
// before the history is read, so that the snapshot is final.
TEST(MonitorWithService, RestartsTheBrowserWhenTheServiceReportsATimeout) {
  KR_REQUIRE_PID_NAMESPACE();
  ::kr::testing::FakeService service({"primary", "fallback"});
  service.set_scenario({{"servers",
                         {{"primary",
                           {{"steps",
                             {{{"body",
                                "ID=1\nLast_Time=2024-05-01 12:00:00\nNow=2024-05-01 12:09:00\n"
                                "Timeout_reached=true\nSurfbarCode=demo\nFrames=3"}}}}}}}}});

  TempDir home;
  // Set before monitoring starts, because the statistics file is later read from this directory.
  ScopedEnv home_env("HOME", home.path().string());
  TempDir dir;
  // pkill selects processes by name, so the random suffix keeps the match to this test's own
  // browser.
  auto browser = FakeProgram::install(dir.path(), "fakebr-" + random_suffix());
  OwnProcess running(browser.path);
  // The first launch must be on record before monitoring begins; the relaunch is later identified
  // as index 1.
  ASSERT_TRUE(wait_until([&] { return browser.starts().size() == 1; }));

  auto stats = std::make_shared<Guarded<stats::Stats>>();
  Runtime runtime(2);
  Guarded<MonitorState> monitor;
  MonitorEnvironment env;
  env.executor = runtime.executor();
  env.client.base_url = service.primary();
  env.client.fallback_base_url = service.fallback();
  env.client.ca_file = service.ca_file();
  env.client.request_timeout = 5s;
  env.interval = 1s;
  auto started = asio::co_spawn(runtime.executor(),
                                start_monitoring(env, monitor, stats, "max müller", "geheim 1",
                                                 "custom", browser.path.string()),
                                asio::use_future)
                     .get();
  ASSERT_TRUE(started) << started.error();

  // First answer: timeout reached. The second, a tick later: the default, no timeout.
  ASSERT_TRUE(wait_until([&] { return stats->copy().total_checks >= 2; }, 20s));
  stop_monitoring(monitor, *stats);
  runtime.shutdown(stats::flush_stats_writes);

  const auto held = stats->copy();
  std::vector<Entry> entries;
  for (const auto& entry : held.history)
    entries.emplace_back(stats::event_name(entry.event), entry.details.value_or(""));
  // The four entries checked below plus at least one more. The bound is open because another
  // one-second tick may add a check before the stop.
  ASSERT_GE(entries.size(), 5u);
  EXPECT_EQ(entries[0], Entry("start", ""));
  EXPECT_EQ(entries[1], Entry("check", "Frames: 3"));
  EXPECT_EQ(entries[2], Entry("restart", "Browser neu gestartet"));
  EXPECT_EQ(entries[3], Entry("check", "Frames: 5"));
  EXPECT_EQ(held.total_restarts, 1u);

  auto requests = service.requests("primary");
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].at("path"), "/restarterzugriff");
  // Percent-encoding works on UTF-8 bytes: the space becomes %20 and ü, two bytes, becomes %C3%BC.
  EXPECT_EQ(requests[0].at("raw_query"), "username=max%20m%C3%BCller&code=geheim%201");

  auto killed = running.ended_within(5s);
  ASSERT_TRUE(killed);
  // WTERMSIG is meaningful only when WIFSIGNALED holds, hence the order.
  EXPECT_TRUE(WIFSIGNALED(*killed) && WTERMSIG(*killed) == SIGKILL);
  ASSERT_TRUE(wait_until([&] { return browser.starts().size() == 2; }));
  const auto relaunch = browser.starts()[1];
  EXPECT_EQ(relaunch.args,
            std::vector<std::string>{service.primary() + "/surfbar/max%20m%C3%BCller"});
  ::kill(relaunch.pid, SIGKILL);  // started by the restart; the reaper collects it

  // The file on disk holds what memory holds.
  stats::flush_stats_writes();
  std::ifstream file(home.path() / ".klivora-restarter-stats.json");
  EXPECT_EQ(nlohmann::json::parse(file).at("history").size(), held.history.size());
}

}  // namespace
}  // namespace kr::monitor
