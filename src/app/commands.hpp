#pragma once

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/autostart.hpp"
#include "app/news.hpp"
#include "monitor/monitor.hpp"
#include "shell/dispatcher.hpp"

namespace kr {

// What the application's commands work on. Lives until the runtime has
// shut down: tasks still running refer to it.
struct App {
  AppState& state;
  monitor::MonitorEnvironment env;
  AutostartRecord autostart;
  News& news;
};

// Adds the application's bridge commands to the table. A command that
// changes the statistics or the monitor tells the news.
void add_app_commands(shell::Commands& commands, App& app);

// The answers of get_stats and get_monitor_status, which the events about
// the same state carry as well.
nlohmann::ordered_json stats_answer(AppState& state);
nlohmann::ordered_json monitor_answer(AppState& state);

// At program start: when the saved settings ask for it (monitor_on_start) and
// hold a user name and a code, starts monitoring with them exactly as the
// start_monitoring command does, in the background. Whether it started.
bool start_saved_monitoring(App& app);

}  // namespace kr
