// The program's entry: one process per home directory, the shared state, the
// task runtime, the window with the page, the tray, the GTK main loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "api/api.hpp"
#include "app/app_state.hpp"
#include "app/autostart.hpp"
#include "app/commands.hpp"
#include "common/paths.hpp"
#include "common/runtime.hpp"
#include "common/version.hpp"
#include "config/config.hpp"
#include "monitor/monitor.hpp"
#include "program/single_instance.hpp"
#include "program/tray.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/window.hpp"
#include "stats/stats.hpp"

namespace {

struct Arguments {
  bool minimized = false;
  bool automation = false;
};

Arguments read_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--minimized") args.minimized = true;
    if (arg == "--automation") args.automation = true;
  }
  return args;
}

int fail(std::string_view what) {
  std::fprintf(stderr, "%s: %.*s\n", kr::PROGRAM_NAME, static_cast<int>(what.size()), what.data());
  return 1;
}

struct InstanceWatch {
  kr::InstanceServer* server;
  kr::shell::MainWindow* window;
};

gboolean on_instance_request(gint, GIOCondition, gpointer data) noexcept {
  auto* watch = static_cast<InstanceWatch*>(data);
  if (watch->server->accept_requests()) watch->window->present();
  return G_SOURCE_CONTINUE;
}

int run(int argc, char** argv) {
  const Arguments args = read_arguments(argc, argv);

  // A second start on the same home shows the running instance and ends.
  std::optional<kr::InstanceServer> instance;
  if (const auto home = kr::home_directory()) {
    auto claim = kr::claim_instance(*home);
    if (!claim) return fail(claim.error());
    if (std::holds_alternative<kr::ForwardedToRunning>(*claim)) return 0;
    instance.emplace(std::move(std::get<kr::InstanceServer>(*claim)));
  }

  // Unreadable files are not reported: the defaults take their place.
  kr::AppState state(kr::stats::read_stats_file().value_or(kr::stats::Stats{}),
                     kr::config::read_config_file().value_or(kr::config::Config{}));
  auto autostart = kr::make_autostart_record({"--minimized"});
  if (!autostart) return fail(autostart.error());

  kr::Runtime runtime;
  kr::monitor::MonitorEnvironment env;
  env.executor = runtime.executor();
  env.client = kr::api::ClientSettings::from_environment();
  const auto abort_transfers = env.client.abort;

  g_set_prgname(kr::PROGRAM_NAME);
  g_set_application_name(kr::PRODUCT_NAME);
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");

  kr::AppDispatcher dispatcher(state, env, std::move(*autostart));
  auto window = kr::shell::MainWindow::create(
      dispatcher, {.start_hidden = args.minimized, .automation = args.automation});
  if (!window) return fail(window.error());
  kr::shell::MainWindow& main_window = **window;

  kr::TrayActions actions{
      .show = [&] { main_window.present(); },
      .start = [&] { main_window.emit("tray-start", nullptr); },
      .stop = [&] { main_window.emit("tray-stop", nullptr); },
      .quit =
          [&] {
            state.monitor.with([](kr::monitor::MonitorState& m) { kr::monitor::request_stop(m); });
            abort_transfers->store(true);
            gtk_main_quit();
          },
  };
  auto tray = kr::Tray::create(actions);
  if (!tray) return fail(tray.error());

  InstanceWatch watch{instance ? &*instance : nullptr, &main_window};
  kr::shell::SourceId instance_source;
  if (instance) {
    instance_source =
        kr::shell::SourceId(g_unix_fd_add(instance->fd(), G_IO_IN, on_instance_request, &watch));
  }

  gtk_main();

  instance_source.reset();
  // Tasks still running hold references into the dispatcher: end them first.
  runtime.shutdown();
  tray->reset();
  window->reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}
