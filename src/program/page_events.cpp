#include "program/page_events.hpp"

#include <utility>

#include "app/commands.hpp"

namespace kr {

PageEvents::PageEvents(AppState& state, Emit emit) : state_(state), emit_(std::move(emit)) {}

void PageEvents::cycle_made(const monitor::CycleReport& report) {
  // An answered check adds entries, a failed one only when its streak starts.
  changed({.monitor = true, .stats = report.result.has_value() || report.failure.streak_starts});
}

void PageEvents::changed(Changes changes) {
  if (changes.monitor) emit_("monitor-changed", monitor_answer(state_));
  if (changes.stats) emit_("stats-changed", stats_answer(state_));
}

}  // namespace kr
