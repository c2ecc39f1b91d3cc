#pragma once

#include <memory>

#include "app/app_state.hpp"

namespace kr {

namespace shell {
class MainWindow;
}
struct PageEventsTarget;

// Pushes the state the page shows: `stats-changed` with what get_stats would
// answer, `monitor-changed` with what get_monitor_status would answer. The
// listener may be called from any thread; the payload is read and the event
// emitted later on the GTK thread, so every event carries the state as it is
// when it goes out, and a late event never shows an older state than an
// earlier one.
class PageEvents {
 public:
  explicit PageEvents(AppState& state);
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;
  ~PageEvents();

  StateListener listener() const;
  // GTK thread. Events queued before, or while no window is attached, are lost.
  void attach(shell::MainWindow* window) noexcept;

 private:
  std::shared_ptr<PageEventsTarget> target_;
};

}  // namespace kr
