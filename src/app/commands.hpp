#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/autostart.hpp"
#include "monitor/monitor.hpp"
#include "shell/dispatcher.hpp"

namespace kr {

// Routes the fourteen bridge commands to the modules that own them.
class AppDispatcher final : public shell::Dispatcher {
 public:
  AppDispatcher(AppState& state, monitor::MonitorEnvironment env, AutostartRecord autostart);
  void dispatch(std::string_view command, const nlohmann::json& args, shell::Reply reply) override;

 private:
  AppState& state_;
  monitor::MonitorEnvironment env_;
  AutostartRecord autostart_;
};

}  // namespace kr
