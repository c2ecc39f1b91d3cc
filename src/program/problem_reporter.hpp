#pragma once

#include <atomic>
#include <memory>

#include "app/app_state.hpp"
#include "app/problems.hpp"
#include "monitor/monitor.hpp"

namespace kr {

namespace shell {
class MainQueue;
}
class Tray;

// Gives word of what goes wrong while nobody watches the window: every
// failure of a cycle goes to the log at once (with --verbose every check),
// the problem rule decides on desktop notifications (when the user's
// settings want them), and the tray icon shows whether monitoring runs, is
// stopped or has a problem. Created and destroyed on the GTK thread.
class ProblemReporter {
 public:
  ProblemReporter(AppState& state, bool verbose);
  ProblemReporter(const ProblemReporter&) = delete;
  ProblemReporter& operator=(const ProblemReporter&) = delete;
  ~ProblemReporter();

  // Any thread, in the order the cycles ran: logs the cycle and tells
  // whether it may change the tray icon or call for a notice. Only then
  // must on_cycle follow, on the GTK thread; an ordinary check while all is
  // well leaves that thread asleep.
  bool note_cycle(const monitor::CycleReport& report);
  // GTK thread, for each cycle note_cycle asked for, in the same order.
  void on_cycle(const monitor::CycleReport& report);
  // Hears starts and stops (any thread).
  StateListener listener();
  // GTK thread; null detaches.
  void attach(Tray* tray) noexcept;
  // GTK thread, after its loop: what is still on its way is dropped.
  void close() noexcept;

 private:
  void show_state();

  AppState& state_;
  const bool verbose_;
  std::shared_ptr<shell::MainQueue> queue_;
  ProblemWatch watch_;  // GTK thread only
  // What other threads may know of it: whether it was calm after the last
  // change, and how many cycles are on their way to it.
  std::atomic<bool> calm_{true};
  std::atomic<int> cycles_on_the_way_{0};
  Tray* tray_ = nullptr;
};

}  // namespace kr
