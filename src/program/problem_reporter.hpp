#pragma once

#include <functional>

#include "app/app_state.hpp"
#include "app/news.hpp"
#include "app/problems.hpp"

namespace kr {

class Tray;

// Gives word of what goes wrong while nobody watches the window: every
// failure of a cycle goes to the log (with --verbose every check), the
// problem rule decides on desktop notifications (when the user's settings
// want them), and the tray icon shows whether monitoring runs, is stopped
// or has a problem. Lives on the GTK thread.
class ProblemReporter final : public NewsListener {
 public:
  using Notify = std::function<void(const Notice& notice)>;

  ProblemReporter(AppState& state, bool verbose, Notify notify);

  void cycle_made(const monitor::CycleReport& report) override;
  void changed(Changes changes) override;
  // Null detaches.
  void attach(Tray* tray) noexcept;

 private:
  void show_state();

  AppState& state_;
  const bool verbose_;
  Notify notify_;
  ProblemWatch watch_;
  Tray* tray_ = nullptr;
};

}  // namespace kr
