#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/news.hpp"
#include "stats/timeline.hpp"

namespace kr {

// The clocks the keeper reads; tests set them.
struct TimelineClocks {
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
  std::function<std::chrono::steady_clock::time_point()> steady = [] {
    return std::chrono::steady_clock::now();
  };
};

// Keeps the timeline of the last days (AppState::timeline) from the news:
// monitored time while a run is active, every check by its outcome, the
// restarts. The file is written when an hour closes, on stop, on clear and
// when the program ends, never at every check; the page hears
// `timeline-changed` after every change.
class TimelineKeeper final : public NewsListener {
 public:
  using Emit = std::function<void(std::string event, const nlohmann::ordered_json& payload)>;
  // Writes the held timeline; off the GTK thread, in the order asked.
  using Write = std::function<void()>;
  struct Clocks {
    std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
    std::function<std::chrono::steady_clock::time_point()> steady = std::chrono::steady_clock::now;
  };

  TimelineKeeper(AppState& state, Emit emit, Write write, Clocks clocks);
  TimelineKeeper(AppState& state, Emit emit, Write write)
      : TimelineKeeper(state, std::move(emit), std::move(write), Clocks()) {}

  void cycle_made(const monitor::CycleReport& report) override;
  void changed(Changes changes) override;
  // The program ends: the time monitored so far is added; the caller writes.
  void finish();

 private:
  // Adds the time monitored since the last mark, by the steady clock (a wall
  // clock set back or forward neither loses nor doubles it).
  void count_monitored();
  void tell();

  AppState& state_;
  Emit emit_;
  Write write_;
  Clocks clocks_;
  bool running_ = false;
  std::chrono::steady_clock::time_point mark_{};
  std::optional<stats::Hour> hour_;  // of the last change
};

}  // namespace kr
