#pragma once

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

  // Any thread, in the order the cycles ran.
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
  Tray* tray_ = nullptr;
};

}  // namespace kr
