#include "app/commands.hpp"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>

#include "api/api.hpp"
#include "app/arguments.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "monitor/browser.hpp"
#include "stats/stats.hpp"

namespace kr {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using shell::Reply;
using shell::ReplyOnce;
using shell::ReplyValue;

// A call dropped without an answer (a task destroyed unrun because the
// runtime shuts down, or a spawn that failed) is answered with this text.
std::string cancelled(const std::string& command) {
  return "Der Befehl " + command + " wurde abgebrochen";
}

std::string internal_error(std::string_view command, const char* what) {
  return "Interner Fehler bei " + sanitize_utf8(command) + ": " + sanitize_utf8(what);
}

ReplyValue null_or_error(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return ordered_json(nullptr);
}

void tell(const std::function<void()>& listener) noexcept {
  if (!listener) return;
  try {
    listener();
  } catch (...) {
    // The page misses one event; the state itself is unharmed.
  }
}

// ---- Commands that run at once, on the bridge's thread ----

struct SyncContext {
  AppState& state;
  const AutostartRecord& autostart;
  const StateListener& listener;
};

using SyncCommand = ReplyValue (*)(SyncContext& ctx, std::string_view name, const json& args);

ReplyValue load_config(SyncContext& ctx, std::string_view, const json&) {
  return config::config_to_json(config::load_config(ctx.state.config));
}

ReplyValue save_config(SyncContext& ctx, std::string_view name, const json& args) {
  auto config = config_arg(name, args, "config");
  if (!config) return std::unexpected(config.error());
  return null_or_error(config::save_config(ctx.state.config, *config));
}

ReplyValue get_stats(SyncContext& ctx, std::string_view, const json&) {
  return stats_answer(ctx.state);
}

ReplyValue stop_monitoring(SyncContext& ctx, std::string_view, const json&) {
  monitor::stop_monitoring(ctx.state.monitor, *ctx.state.stats);
  tell(ctx.listener.monitor_changed);
  tell(ctx.listener.stats_changed);
  return ordered_json(nullptr);
}

ReplyValue get_monitor_status(SyncContext& ctx, std::string_view, const json&) {
  return monitor_answer(ctx.state);
}

ReplyValue open_url(SyncContext&, std::string_view name, const json& args) {
  auto browser = text_arg(name, args, "browserType");
  if (!browser) return std::unexpected(browser.error());
  auto url = text_arg(name, args, "url");
  if (!url) return std::unexpected(url.error());
  auto custom_path = optional_text_arg(name, args, "customPath");
  if (!custom_path) return std::unexpected(custom_path.error());
  return null_or_error(monitor::open_url(*browser, *url, *custom_path));
}

ReplyValue kill_browser(SyncContext&, std::string_view name, const json& args) {
  auto browser = text_arg(name, args, "browserType");
  if (!browser) return std::unexpected(browser.error());
  auto custom_path = optional_text_arg(name, args, "customPath");
  if (!custom_path) return std::unexpected(custom_path.error());
  [[maybe_unused]] auto killed = monitor::kill_browser(*browser, *custom_path);
  return ordered_json(nullptr);
}

ReplyValue is_autostart_enabled(SyncContext& ctx, std::string_view, const json&) {
  auto enabled = kr::is_autostart_enabled(ctx.autostart);
  if (!enabled) return std::unexpected(enabled.error());
  return ordered_json(*enabled);
}

ReplyValue enable_autostart(SyncContext& ctx, std::string_view, const json&) {
  return null_or_error(kr::enable_autostart(ctx.autostart));
}

ReplyValue disable_autostart(SyncContext& ctx, std::string_view, const json&) {
  return null_or_error(kr::disable_autostart(ctx.autostart));
}

constexpr std::array<std::pair<std::string_view, SyncCommand>, 10> SYNC_COMMANDS{{
    {"load_config", load_config},
    {"save_config", save_config},
    {"get_stats", get_stats},
    {"stop_monitoring", stop_monitoring},
    {"get_monitor_status", get_monitor_status},
    {"open_url", open_url},
    {"kill_browser", kill_browser},
    {"is_autostart_enabled", is_autostart_enabled},
    {"enable_autostart", enable_autostart},
    {"disable_autostart", disable_autostart},
}};

// ---- Commands that run as tasks on the runtime ----

enum class TaskCommand { StartMonitoring, CheckStatus, TestConnection };

constexpr std::array<std::pair<std::string_view, TaskCommand>, 3> TASK_COMMANDS{{
    {"start_monitoring", TaskCommand::StartMonitoring},
    {"check_status", TaskCommand::CheckStatus},
    {"test_connection", TaskCommand::TestConnection},
}};

asio::awaitable<std::expected<void, std::string>> start_and_tell(
    const monitor::MonitorEnvironment& env, AppState& state, const StateListener& listener,
    std::string username, std::string code, std::string browser,
    std::optional<std::string> custom_path) {
  auto started = co_await monitor::start_monitoring(env, state.monitor, state.stats,
                                                    std::move(username), std::move(code),
                                                    std::move(browser), std::move(custom_path));
  if (started) {
    tell(listener.monitor_changed);
    tell(listener.stats_changed);
  }
  co_return started;
}

asio::awaitable<ReplyValue> run_task_command(TaskCommand which, std::string_view name,
                                             const json& args, AppState& state,
                                             const monitor::MonitorEnvironment& env,
                                             const StateListener& listener) {
  switch (which) {
    case TaskCommand::StartMonitoring: {
      auto username = text_arg(name, args, "username");
      if (!username) co_return std::unexpected(username.error());
      auto code = text_arg(name, args, "code");
      if (!code) co_return std::unexpected(code.error());
      auto browser = text_arg(name, args, "browser");
      if (!browser) co_return std::unexpected(browser.error());
      auto custom_path = optional_text_arg(name, args, "customPath");
      if (!custom_path) co_return std::unexpected(custom_path.error());
      // Every co_await stands alone in a statement: g++ 12 mishandles it
      // inside larger expressions (conditionals, call arguments).
      auto started =
          co_await start_and_tell(env, state, listener, std::move(*username), std::move(*code),
                                  std::move(*browser), std::move(*custom_path));
      co_return null_or_error(started);
    }
    case TaskCommand::CheckStatus: {
      auto username = text_arg(name, args, "username");
      if (!username) co_return std::unexpected(username.error());
      auto code = text_arg(name, args, "code");
      if (!code) co_return std::unexpected(code.error());
      auto response =
          co_await api::check_status(env.client, std::move(*username), std::move(*code));
      if (!response) co_return std::unexpected(response.error());
      co_return api::to_json(*response);
    }
    case TaskCommand::TestConnection: {
      auto text = co_await api::test_connection(env.client);
      if (!text) co_return std::unexpected(text.error());
      co_return ordered_json(*text);
    }
  }
  co_return std::unexpected(internal_error(name, "unknown task"));
}

// The task owns copies of everything it reads (the arguments, the
// environment, the reply), so it may outlive the dispatcher; AppState lives
// until the process ends.
asio::awaitable<void> run_task(TaskCommand which, std::string name, json args, AppState& state,
                               monitor::MonitorEnvironment env, StateListener listener,
                               ReplyOnce reply) {
  ReplyValue result;
  try {
    result = co_await run_task_command(which, name, args, state, env, listener);
  } catch (const std::exception& error) {
    result = std::unexpected(internal_error(name, error.what()));
  } catch (...) {
    result = std::unexpected(internal_error(name, "unknown exception"));
  }
  reply.send(std::move(result));
}

// Used only when dispatch itself failed; whichever holder still has the
// reply answers (a no-op when the call was already answered or handed on).
void answer_failure(std::optional<ReplyOnce>& answer, Reply& reply, std::string text) noexcept {
  if (answer) {
    answer->send(std::unexpected(std::move(text)));
  } else if (reply) {
    ReplyOnce(std::move(reply), std::string()).send(std::unexpected(std::move(text)));
  }
}

// The saved settings' start runs like the command's task, minus the reply.
asio::awaitable<void> run_saved_start(AppState& state, monitor::MonitorEnvironment env,
                                      StateListener listener, config::Config config) {
  // The page sends a path only for its "custom" choice.
  std::optional<std::string> custom_path;
  if (config.browser == "custom") custom_path = std::move(config.custom_browser_path);
  [[maybe_unused]] auto started = co_await start_and_tell(
      env, state, listener, std::move(config.username), std::move(config.rizarozud_code),
      std::move(config.browser), std::move(custom_path));
}

}  // namespace

ordered_json stats_answer(AppState& state) {
  return shell::json_text(stats::to_json_text(stats::get_stats(*state.stats)));
}

ordered_json monitor_answer(AppState& state) {
  return monitor::to_json(monitor::get_monitor_status(state.monitor));
}

void tell_cycle(const StateListener& listener, const monitor::CycleReport& report) {
  tell(listener.monitor_changed);
  // Only an answered check adds entries.
  if (report.result) tell(listener.stats_changed);
}

bool start_saved_monitoring(AppState& state, const monitor::MonitorEnvironment& env,
                            StateListener listener) {
  auto config = config::load_config(state.config);
  if (!config.monitor_on_start || config.username.empty() || config.rizarozud_code.empty())
    return false;
  asio::co_spawn(env.executor, run_saved_start(state, env, std::move(listener), std::move(config)),
                 [](const std::exception_ptr&) noexcept {});
  return true;
}

AppDispatcher::AppDispatcher(AppState& state, monitor::MonitorEnvironment env,
                             AutostartRecord autostart, StateListener listener)
    : state_(state),
      env_(std::move(env)),
      autostart_(std::move(autostart)),
      listener_(std::move(listener)) {}

void AppDispatcher::dispatch(std::string_view command, const nlohmann::json& args, Reply reply) {
  // Names are compared byte for byte: "Load_Config" is not a command.
  std::optional<ReplyOnce> answer;
  try {
    answer.emplace(std::move(reply), cancelled(sanitize_utf8(command)));
    for (const auto& [name, run] : SYNC_COMMANDS) {
      if (name != command) continue;
      SyncContext ctx{state_, autostart_, listener_};
      answer->send(run(ctx, name, args));
      return;
    }
    if (command == "clear_stats") {
      // Reset at once; answered by the statistics writer once the file is
      // written, so the page learns of a failed write without the GTK thread
      // waiting for the disk.
      auto shared = std::make_shared<ReplyOnce>(std::move(*answer));
      stats::clear_stats(*state_.stats, [shared](std::expected<void, std::string> written) {
        shared->send(null_or_error(written));
      });
      // The reset holds even when the file cannot be written.
      tell(listener_.stats_changed);
      return;
    }
    for (const auto& [name, which] : TASK_COMMANDS) {
      if (name != command) continue;
      // The arguments are read by the task, as the other task commands'
      // owners expect; a task that never runs still answers (ReplyOnce).
      asio::co_spawn(
          env_.executor,
          run_task(which, std::string(name), args, state_, env_, listener_, std::move(*answer)),
          [](const std::exception_ptr&) noexcept {});
      return;
    }
    answer->send(std::unexpected("Command " + sanitize_utf8(command) + " not found"));
  } catch (const std::exception& error) {
    answer_failure(answer, reply, internal_error(command, error.what()));
  } catch (...) {
    answer_failure(answer, reply, internal_error(command, "unknown exception"));
  }
}

}  // namespace kr
