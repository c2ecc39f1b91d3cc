#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_state.hpp"
#include "lib/autostart.hpp"
#include "lib/dispatcher.hpp"
#include "monitor/monitor.hpp"

namespace kr {

// Routes the fourteen bridge commands to the modules that own them.
class AppDispatcher final : public Dispatcher {
 public:
  AppDispatcher(AppState& state, monitor::MonitorEnvironment env, AutostartRecord autostart);
  void dispatch(std::string_view command, const nlohmann::json& args, Reply reply) override;

 private:
  AppState& state_;
  monitor::MonitorEnvironment env_;
  AutostartRecord autostart_;
};

}  // namespace kr
