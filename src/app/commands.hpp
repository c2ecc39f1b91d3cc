#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/autostart.hpp"
#include "monitor/monitor.hpp"
#include "shell/dispatcher.hpp"

namespace kr {

// Routes the fourteen bridge commands to the modules that own them, and tells
// the listener after every command that changed the statistics or the monitor.
class AppDispatcher final : public shell::Dispatcher {
 public:
  AppDispatcher(AppState& state, monitor::MonitorEnvironment env, AutostartRecord autostart,
                StateListener listener = {});
  void dispatch(std::string_view command, const nlohmann::json& args, shell::Reply reply) override;

 private:
  AppState& state_;
  monitor::MonitorEnvironment env_;
  AutostartRecord autostart_;
  StateListener listener_;
};

// The answers of get_stats and get_monitor_status, which the events about
// the same state carry as well.
nlohmann::ordered_json stats_answer(AppState& state);
nlohmann::ordered_json monitor_answer(AppState& state);

// The application's part of the monitor's per-cycle hook, once the cycle's
// outcome is kept for get_monitor_status (monitor::record_cycle): tells the
// listener what the cycle changed.
void tell_cycle(const StateListener& listener, const monitor::CycleReport& report);

// At program start: when the saved settings ask for it (monitor_on_start) and
// hold a user name and a code, starts monitoring with them exactly as the
// start_monitoring command does, in the background. Whether it started.
bool start_saved_monitoring(AppState& state, const monitor::MonitorEnvironment& env,
                            StateListener listener);

}  // namespace kr
