#include "app/commands.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>

#include "api/api.hpp"
#include "app/arguments.hpp"
#include "config/config.hpp"
#include "monitor/browser.hpp"
#include "stats/stats.hpp"

namespace kr {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using shell::Reply;
using shell::ReplyValue;

ReplyValue null_or_error(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return ordered_json(nullptr);
}

// ---- On the GTK thread ----

ReplyValue load_config(App& app, const json&) {
  return config::config_to_json(config::load_config(app.state.config));
}

ReplyValue save_config(App& app, const json& args) {
  auto config = config_arg("save_config", args, "config");
  if (!config) return std::unexpected(config.error());
  return null_or_error(config::save_config(app.state.config, *config));
}

ReplyValue get_stats(App& app, const json&) {
  return stats_answer(app.state);
}

ReplyValue get_monitor_status(App& app, const json&) {
  return monitor_answer(app.state);
}

void stop_monitoring(App& app, const json&, Reply reply) {
  // Answered once the file holds the stop entry, without the GTK thread
  // waiting for the disk; a failed write is no failure of the stop.
  monitor::stop_monitoring(
      app.state.monitor, *app.state.stats,
      [reply](std::expected<void, std::string>) { reply(ordered_json(nullptr)); });
  app.news.changed({.monitor = true, .stats = true});
}

ReplyValue get_timeline(App& app, const json&) {
  return stats::to_json(app.state.timeline.copy());
}

void clear_stats(App& app, const json&, Reply reply) {
  // Reset at once; answered by the statistics writer once the file is
  // written, so the page learns of a failed write without the GTK thread
  // waiting for the disk.
  stats::clear_stats(*app.state.stats, [reply](std::expected<void, std::string> written) {
    reply(null_or_error(written));
  });
  // The reset holds even when the file cannot be written. The timeline
  // goes with it.
  app.news.changed({.stats = true, .cleared = true});
}

ReplyValue open_url(App&, const json& args) {
  auto browser = text_arg("open_url", args, "browserType");
  if (!browser) return std::unexpected(browser.error());
  auto url = text_arg("open_url", args, "url");
  if (!url) return std::unexpected(url.error());
  auto custom_path = optional_text_arg("open_url", args, "customPath");
  if (!custom_path) return std::unexpected(custom_path.error());
  return null_or_error(monitor::open_url(*browser, *url, *custom_path));
}

ReplyValue is_autostart_enabled(App& app, const json&) {
  auto enabled = kr::is_autostart_enabled(app.autostart);
  if (!enabled) return std::unexpected(enabled.error());
  return ordered_json(*enabled);
}

ReplyValue enable_autostart(App& app, const json&) {
  return null_or_error(kr::enable_autostart(app.autostart));
}

ReplyValue disable_autostart(App& app, const json&) {
  return null_or_error(kr::disable_autostart(app.autostart));
}

// ---- As tasks on the runtime ----
// Every co_await stands alone in a statement: g++ 12 mishandles it inside
// larger expressions (conditionals, call arguments).

// Whether the Surfbar gets a browser of its own is a saved setting only:
// the page saves the settings before it starts.
asio::awaitable<std::expected<void, std::string>> start_and_tell(
    App& app, std::string username, std::string code, std::string browser,
    std::optional<std::string> custom_path) {
  const bool own_profile = config::load_config(app.state.config).own_browser_profile;
  auto started = co_await monitor::start_monitoring(
      app.env, app.state.monitor, app.state.stats, std::move(username), std::move(code),
      std::move(browser), std::move(custom_path), own_profile);
  if (started) app.news.changed({.monitor = true, .stats = true});
  co_return started;
}

asio::awaitable<ReplyValue> start_monitoring(App& app, json args) {
  constexpr const char* name = "start_monitoring";
  auto username = text_arg(name, args, "username");
  if (!username) co_return std::unexpected(username.error());
  auto code = text_arg(name, args, "code");
  if (!code) co_return std::unexpected(code.error());
  auto browser = text_arg(name, args, "browser");
  if (!browser) co_return std::unexpected(browser.error());
  auto custom_path = optional_text_arg(name, args, "customPath");
  if (!custom_path) co_return std::unexpected(custom_path.error());
  auto started = co_await start_and_tell(app, std::move(*username), std::move(*code),
                                         std::move(*browser), std::move(*custom_path));
  co_return null_or_error(started);
}

asio::awaitable<ReplyValue> check_status(App& app, json args) {
  auto username = text_arg("check_status", args, "username");
  if (!username) co_return std::unexpected(username.error());
  auto code = text_arg("check_status", args, "code");
  if (!code) co_return std::unexpected(code.error());
  auto response =
      co_await api::check_status(app.env.client, std::move(*username), std::move(*code));
  if (!response) co_return std::unexpected(response.error());
  co_return api::to_json(*response);
}

asio::awaitable<ReplyValue> test_connection(App& app, json) {
  auto text = co_await api::test_connection(app.env.client);
  if (!text) co_return std::unexpected(text.error());
  co_return ordered_json(*text);
}

// A kill waits for its pkill processes: off the GTK thread, which would
// stop answering the window meanwhile.
asio::awaitable<ReplyValue> kill_browser(App&, json args) {
  auto browser = text_arg("kill_browser", args, "browserType");
  if (!browser) co_return std::unexpected(browser.error());
  auto custom_path = optional_text_arg("kill_browser", args, "customPath");
  if (!custom_path) co_return std::unexpected(custom_path.error());
  [[maybe_unused]] auto killed = monitor::kill_browser(*browser, *custom_path);
  co_return ordered_json(nullptr);
}

// The saved settings' start runs like the command's task, minus the reply.
asio::awaitable<void> run_saved_start(App& app, config::Config config) {
  // The page sends a path only for its "custom" choice.
  std::optional<std::string> custom_path;
  if (config.browser == "custom") custom_path = std::move(config.custom_browser_path);
  [[maybe_unused]] auto started =
      co_await start_and_tell(app, std::move(config.username), std::move(config.rizarozud_code),
                              std::move(config.browser), std::move(custom_path));
}

}  // namespace

void add_app_commands(shell::Commands& commands, App& app) {
  using Answer = ReplyValue (*)(App&, const json&);
  using Later = void (*)(App&, const json&, Reply);
  using Task = asio::awaitable<ReplyValue> (*)(App&, json);
  const auto at_once = [&](std::string name, Answer run) {
    commands.add(std::move(name),
                 [&app, run](const json& args, const Reply& reply) { reply(run(app, args)); });
  };
  const auto later = [&](std::string name, Later run) {
    commands.add(std::move(name),
                 [&app, run](const json& args, const Reply& reply) { run(app, args, reply); });
  };
  const auto task = [&](std::string name, Task run) {
    commands.add_task(std::move(name),
                      [&app, run](json args) { return run(app, std::move(args)); });
  };
  at_once("load_config", load_config);
  at_once("save_config", save_config);
  at_once("get_stats", get_stats);
  at_once("get_timeline", get_timeline);
  later("clear_stats", clear_stats);
  task("start_monitoring", start_monitoring);
  later("stop_monitoring", stop_monitoring);
  at_once("get_monitor_status", get_monitor_status);
  at_once("open_url", open_url);
  task("kill_browser", kill_browser);
  task("check_status", check_status);
  task("test_connection", test_connection);
  at_once("is_autostart_enabled", is_autostart_enabled);
  at_once("enable_autostart", enable_autostart);
  at_once("disable_autostart", disable_autostart);
}

ordered_json stats_answer(AppState& state) {
  return stats::to_json(stats::get_stats(*state.stats));
}

ordered_json monitor_answer(AppState& state) {
  return monitor::to_json(monitor::get_monitor_status(state.monitor));
}

bool start_saved_monitoring(App& app) {
  auto config = config::load_config(app.state.config);
  if (!config.monitor_on_start || config.username.empty() || config.rizarozud_code.empty())
    return false;
  asio::co_spawn(app.env.executor, run_saved_start(app, std::move(config)),
                 [](const std::exception_ptr&) noexcept {});
  return true;
}

}  // namespace kr
