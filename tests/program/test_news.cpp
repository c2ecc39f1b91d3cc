// The road of a cycle's report: from the thread that made it, in one
// hand-over, to the GTK thread, where the state is kept first and the page,
// the problem rule, the notices and the tray hear of it in that order.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/news.hpp"
#include "program/page_events.hpp"
#include "program/problem_reporter.hpp"
#include "program/tray.hpp"

namespace kr {
namespace {

using namespace std::chrono_literals;

// Stands in for the GTK thread's queue: work waits until the test runs it.
struct HandOver {
  std::mutex mutex;
  std::deque<std::move_only_function<void()>> pending;
  int posts = 0;

  News::Post post() {
    return [this](std::move_only_function<void()> work) {
      std::scoped_lock lock(mutex);
      pending.push_back(std::move(work));
      ++posts;
    };
  }
  void run() {
    std::deque<std::move_only_function<void()>> batch;
    {
      std::scoped_lock lock(mutex);
      batch.swap(pending);
    }
    for (auto& work : batch) work();
  }
};

class RecordingTray final : public Tray {
 public:
  explicit RecordingTray(std::vector<std::string>& told) : told_(told) {}
  void show_state(TrayState state, std::string_view summary, std::string_view, bool) override {
    const char* names[] = {"stopped", "running", "problem"};
    told_.push_back(std::string("tray ") + names[static_cast<int>(state)] + " " +
                    std::string(summary));
  }

 private:
  std::vector<std::string>& told_;
};

// The care rule finds the third failure in a row worth a notice.
monitor::CycleReport failed(std::string text, int minute) {
  monitor::CycleReport report;
  report.time = std::chrono::system_clock::from_time_t(1700000000) + minute * 1min;
  report.result = std::unexpected(api::failure(std::move(text)));
  report.state = monitor::SurfbarState::Unreachable;
  report.failure.notice_due = minute % 3 == 2;
  return report;
}

monitor::CycleReport answered(int minute) {
  monitor::CycleReport report;
  report.time = std::chrono::system_clock::from_time_t(1700000000) + minute * 1min;
  report.result = api::RizarozudResponse{};
  report.state = monitor::SurfbarState::Running;
  return report;
}

class Road : public testing::Test {
 protected:
  Road() {
    config::Config config;
    config.rizarozud_code = "geheim42";
    state_.config.replace(config);
    state_.monitor.with([](monitor::MonitorState& m) { m.running->store(true); });
    news_.listen(page_);
    news_.listen(reporter_);
    reporter_.attach(&tray_);
    told_.clear();
  }

  // A cycle made on another thread, as the monitor's runtime makes them.
  void cycle_from_runtime(monitor::CycleReport report) {
    std::thread([&] { news_.cycle_made(std::move(report)); }).join();
  }

  std::vector<std::string> told_;
  AppState state_{stats::Stats{}, config::Config{}};
  HandOver gtk_;
  News news_{state_, gtk_.post()};
  PageEvents page_{state_, [this](std::string event, const nlohmann::ordered_json& payload) {
                     // What the page is told carries the state as it is then.
                     told_.push_back("page " + event + " " +
                                     (event == "monitor-changed" ? payload["error"].dump() : ""));
                   }};
  ProblemReporter reporter_{state_, false, [this](const Notice& notice) {
                              told_.push_back("notice " + notice.summary + ": " + notice.body);
                            }};
  RecordingTray tray_{told_};
};

TEST_F(Road, ACycleCrossesOnceAndIsToldInOrderWithTheStateKeptFirst) {
  for (int minute = 0; minute < 3; ++minute) cycle_from_runtime(failed("weg geheim42", minute));
  EXPECT_EQ(gtk_.posts, 3);
  // Nothing reaches the listeners or the state before the GTK thread runs.
  EXPECT_TRUE(told_.empty());
  EXPECT_FALSE(monitor::get_monitor_status(state_.monitor).last_check.has_value());

  gtk_.run();
  const std::string error = R"("weg geheim42")";
  const std::string unreachable = "Dienst nicht erreichbar";
  EXPECT_EQ(told_,
            (std::vector<std::string>{
                "page monitor-changed " + error, "tray running " + unreachable,
                "page monitor-changed " + error, "tray running " + unreachable,
                "page monitor-changed " + error,
                // The code is the user's credential: never in a notice.
                "notice Surfbar-Prüfung schlägt fehl: weg ***", "tray problem " + unreachable}));
  EXPECT_EQ(monitor::get_monitor_status(state_.monitor).error, "weg geheim42");

  // An answered check adds an entry: the page hears of both changes.
  told_.clear();
  cycle_from_runtime(answered(3));
  gtk_.run();
  EXPECT_EQ(told_, (std::vector<std::string>{
                       "page monitor-changed null", "page stats-changed ",
                       "notice Surfbar-Prüfung wieder erfolgreich: Die Prüfungen gelingen wieder.",
                       "tray running Läuft"}));
}

TEST_F(Road, AStopEndsTheRunsProblemsAndTheTrayShowsIt) {
  for (int minute = 0; minute < 3; ++minute) cycle_from_runtime(failed("weg", minute));
  gtk_.run();
  state_.monitor.with([](monitor::MonitorState& m) { monitor::request_stop(m); });
  told_.clear();
  news_.changed({.monitor = true, .stats = true});
  gtk_.run();
  EXPECT_EQ(told_, (std::vector<std::string>{"page monitor-changed \"weg\"", "page stats-changed ",
                                             "tray stopped Gestoppt"}));
  // The next run's first failures are not the old streak.
  state_.monitor.with([](monitor::MonitorState& m) { m.running->store(true); });
  told_.clear();
  cycle_from_runtime(failed("weg", 3));
  gtk_.run();
  EXPECT_EQ(told_, (std::vector<std::string>{"page monitor-changed \"weg\"",
                                             "tray running Dienst nicht erreichbar"}));
}

}  // namespace
}  // namespace kr
