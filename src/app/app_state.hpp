#pragma once

#include <memory>

#include "common/guarded.hpp"
#include "config/config.hpp"
#include "monitor/monitor.hpp"
#include "stats/stats.hpp"
#include "stats/timeline.hpp"

namespace kr {

// The one shared state of the program; built once at start-up, lives until
// the process ends. Lock order: monitor before statistics; the configuration
// lock is never held with another.
struct AppState {
  stats::SharedStats stats;
  Guarded<config::Config> config;
  Guarded<monitor::MonitorState> monitor;
  Guarded<stats::Timeline> timeline;  // kept by the TimelineKeeper

  AppState(stats::Stats initial_stats, config::Config initial_config)
      : stats(std::make_shared<Guarded<stats::Stats>>(std::move(initial_stats))),
        config(std::move(initial_config)) {}
};

}  // namespace kr
