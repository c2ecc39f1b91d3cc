// The GTK thread's side of the bridge without a display: answers cross to
// the thread that runs the default main context, and quitting while calls
// are in flight never runs an answer on a runtime worker.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "common/runtime.hpp"
#include "fake_service/fake_service.hpp"
#include "shell/bridge.hpp"
#include "shell/main_queue.hpp"
#include "shell/paths.hpp"
#include "support/temp_home.hpp"

namespace kr::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Where each piece of work ran or was destroyed unrun, and whether the main
// loop was still running then.
struct Tally {
  std::thread::id gtk_thread = std::this_thread::get_id();
  std::atomic<bool> loop_running{false};
  std::atomic<int> ran{0};
  std::atomic<int> dropped{0};
  std::atomic<int> off_gtk_thread{0};
  std::atomic<int> after_loop{0};
};

// One piece of work that reports to the tally when it runs or goes.
class Probe {
 public:
  explicit Probe(Tally& tally) : tally_(&tally) {}
  Probe(Probe&& other) noexcept : tally_(std::exchange(other.tally_, nullptr)) {}
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  Probe& operator=(Probe&&) = delete;
  ~Probe() {
    if (!tally_) return;
    note();
    ++tally_->dropped;
  }
  void operator()() {
    note();
    if (!tally_->loop_running) ++tally_->after_loop;
    ++tally_->ran;
    tally_ = nullptr;
  }

 private:
  void note() {
    if (std::this_thread::get_id() != tally_->gtk_thread) ++tally_->off_gtk_thread;
  }
  Tally* tally_;
};

// Runs the default context's loop until `done` holds (checked every 5 ms).
void run_loop_until(GMainLoop* loop, Tally& tally, std::function<bool()> done) {
  struct Check {
    GMainLoop* loop;
    std::function<bool()> done;
  } check{loop, std::move(done)};
  const guint id = g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        auto* check = static_cast<Check*>(data);
        if (!check->done()) return G_SOURCE_CONTINUE;
        g_main_loop_quit(check->loop);
        return G_SOURCE_REMOVE;
      },
      &check);
  tally.loop_running = true;
  g_main_loop_run(loop);
  tally.loop_running = false;
  if (g_main_context_find_source_by_id(nullptr, id) != nullptr) g_source_remove(id);
}

class MainQueueTest : public ::testing::Test {
 protected:
  ~MainQueueTest() override { g_main_loop_unref(loop_); }
  GMainLoop* loop_ = g_main_loop_new(nullptr, FALSE);
  Tally tally_;
  std::shared_ptr<MainQueue> queue_ = MainQueue::create();
};

TEST_F(MainQueueTest, WorkFromOtherThreadsRunsOnTheLoopsThreadInOrder) {
  constexpr int THREADS = 4;
  constexpr int POSTS = 200;
  std::mutex mutex;
  std::vector<std::vector<int>> seen(THREADS);
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < POSTS; ++i) {
        queue_->post([&, t, i, probe = Probe(tally_)]() mutable {
          probe();
          std::scoped_lock lock(mutex);
          seen[t].push_back(i);
        });
      }
    });
  }
  run_loop_until(loop_, tally_, [&] { return tally_.ran == THREADS * POSTS; });
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(tally_.off_gtk_thread, 0);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), std::size_t{POSTS});
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
}

// Posted on the loop's own thread, work waits for a later turn, behind what
// other threads posted before: one ordering rule wherever it comes from.
TEST_F(MainQueueTest, WorkPostedOnTheLoopsThreadWaitsItsTurn) {
  std::vector<std::string> order;
  bool posted = false;
  run_loop_until(loop_, tally_, [&] {
    if (!posted) {
      posted = true;
      std::thread([&] { queue_->post([&] { order.push_back("worker"); }); }).join();
      queue_->post([&] { order.push_back("gtk"); });
      order.push_back("poster");
    }
    return order.size() == 3;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"poster", "worker", "gtk"}));
}

// Once the loop has ended, the default context is free: work must still not
// run on the thread that posted it, and close() destroys it on this thread.
TEST_F(MainQueueTest, AfterTheLoopWorkIsDroppedOnTheGtkThread) {
  std::thread([&] { queue_->post(Probe(tally_)); }).join();
  queue_->post(Probe(tally_));
  EXPECT_EQ(tally_.ran, 0);
  EXPECT_EQ(tally_.dropped, 0);
  queue_->close();
  EXPECT_EQ(tally_.dropped, 2);
  EXPECT_EQ(tally_.off_gtk_thread, 0);
  // Nothing is left for a later loop to run.
  run_loop_until(loop_, tally_, [] { return true; });
  EXPECT_EQ(tally_.ran, 0);
}

// The program's quit while check_status and test_connection wait for a slow
// service: the loop ends, the runtime shuts down, the window's queue closes.
// Every call is answered once, and no answer runs on a worker or after the loop.
TEST_F(MainQueueTest, QuitWhileTaskCommandsAreInFlight) {
  kr::testing::TempHome home;
  kr::testing::FakeService service(
      {"primary", "fallback"},
      {{"default", {{"delay_ms", 5000}, {"body", "ID=1\nFrames=3\nTimeout_reached=false"}}}});
  AppState state{stats::Stats{}, config::Config{}};
  Runtime runtime{2};
  monitor::MonitorEnvironment env;
  env.executor = runtime.executor();
  env.client.base_url = service.primary();
  env.client.fallback_base_url = service.fallback();
  env.client.ca_file = service.ca_file();
  env.client.request_timeout = 20s;
  News news(state, [this](std::move_only_function<void()> work) { queue_->post(std::move(work)); });
  App app{state, env, AutostartRecord{PRODUCT_NAME, "/bin/true", {}}, news};
  Commands commands(runtime.executor());
  add_app_commands(commands, app);

  std::atomic<int> delivered{0};
  const auto call = [&](const char* command, json args) {
    handle_message(commands, ENTRY_URI, {{"command", command}, {"args", std::move(args)}},
                   [&](nlohmann::ordered_json) {
                     ++delivered;
                     queue_->post(Probe(tally_));
                   });
  };
  bool sent = false;
  run_loop_until(loop_, tally_, [&] {
    if (!sent) {
      call("check_status", {{"username", "anna"}, {"code", "c0de"}});
      call("test_connection", json::object());
      call("get_stats", json::object());  // answered at once, inside the loop
      sent = true;
    }
    return service.requests().size() >= 2;
  });
  // The tray's "Beenden": transfers told to end, the loop left.
  env.client.abort->store(true);
  runtime.shutdown();
  stats::flush_stats_writes();
  queue_->close();

  EXPECT_EQ(delivered, 3);
  EXPECT_EQ(tally_.ran + tally_.dropped, 3);
  EXPECT_EQ(tally_.off_gtk_thread, 0);
  EXPECT_EQ(tally_.after_loop, 0);
}

}  // namespace
}  // namespace kr::shell
