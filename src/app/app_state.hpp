#pragma once

#include <functional>
#include <memory>

#include "common/guarded.hpp"
#include "config/config.hpp"
#include "monitor/monitor.hpp"
#include "stats/stats.hpp"

namespace kr {

// The one shared state of the program; built once at start-up, lives until
// the process ends. Lock order: monitor before statistics; the configuration
// lock is never held with another.
struct AppState {
  stats::SharedStats stats;
  Guarded<config::Config> config;
  Guarded<monitor::MonitorState> monitor;

  AppState(stats::Stats initial_stats, config::Config initial_config)
      : stats(std::make_shared<Guarded<stats::Stats>>(std::move(initial_stats))),
        config(std::move(initial_config)) {}
};

// Who hears that what the page shows has changed: the statistics (an entry
// added, or all cleared) or the monitor (started, stopped, a check made).
// Either may be empty; both may be called from any thread, never under a
// lock of the state, and must not throw.
struct StateListener {
  std::function<void()> stats_changed;
  std::function<void()> monitor_changed;
};

// Both listeners hear every change, `first` before `second`.
inline StateListener combine(StateListener first, StateListener second) {
  const auto both = [](std::function<void()> a, std::function<void()> b) -> std::function<void()> {
    if (!a) return b;
    if (!b) return a;
    return [a = std::move(a), b = std::move(b)] {
      a();
      b();
    };
  };
  return StateListener{
      .stats_changed = both(std::move(first.stats_changed), std::move(second.stats_changed)),
      .monitor_changed = both(std::move(first.monitor_changed), std::move(second.monitor_changed)),
  };
}

}  // namespace kr
