#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/news.hpp"

namespace kr {

// Pushes the state the page shows: `stats-changed` with what get_stats
// answers, `monitor-changed` with what get_monitor_status answers. The
// payload is read as the event goes out, so a later event never shows an
// older state than an earlier one.
class PageEvents final : public NewsListener {
 public:
  // Hands an event to the page (the window's emit); lost when there is none.
  using Emit = std::function<void(std::string event, const nlohmann::ordered_json& payload)>;

  PageEvents(AppState& state, Emit emit);

  void cycle_made(const monitor::CycleReport& report) override;
  void changed(Changes changes) override;

 private:
  AppState& state_;
  Emit emit_;
};

}  // namespace kr
