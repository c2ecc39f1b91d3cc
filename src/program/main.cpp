// The program's entry: one process per home directory, the shared state, the
// task runtime, the window with the page, the tray, the GTK main loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "api/api.hpp"
#include "app/app_state.hpp"
#include "app/autostart.hpp"
#include "app/commands.hpp"
#include "app/news.hpp"
#include "app/timeline_keeper.hpp"
#include "common/environment.hpp"
#include "common/file_io.hpp"
#include "common/paths.hpp"
#include "common/runtime.hpp"
#include "common/translate.hpp"
#include "common/version.hpp"
#include "config/config.hpp"
#include "monitor/monitor.hpp"
#include "program/command_line.hpp"
#include "program/desktop_watch.hpp"
#include "program/diagnostics.hpp"
#include "program/notifier.hpp"
#include "program/page_events.hpp"
#include "program/problem_reporter.hpp"
#include "program/release_delay.hpp"
#include "program/single_instance.hpp"
#include "program/tray.hpp"
#include "program/window_host.hpp"
#include "shell/dispatcher.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_queue.hpp"
#include "stats/stats.hpp"
#include "stats/timeline.hpp"

namespace {

int fail(std::string_view what) {
  std::fprintf(stderr, "%s: %.*s\n", kr::PROGRAM_NAME, static_cast<int>(what.size()), what.data());
  return 1;
}

struct InstanceWatch {
  kr::InstanceServer* server;
  const kr::TrayActions* actions;
};

// A later start asks what its options say, as the tray's items would.
gboolean on_instance_request(gint, GIOCondition, gpointer data) noexcept {
  auto* watch = static_cast<InstanceWatch*>(data);
  for (const auto request : watch->server->accept_requests()) {
    switch (request) {
      case kr::InstanceRequest::Show:
        watch->actions->show();
        break;
      case kr::InstanceRequest::Start:
        watch->actions->start();
        break;
      case kr::InstanceRequest::Stop:
        watch->actions->stop();
        break;
    }
  }
  return G_SOURCE_CONTINUE;
}

kr::InstanceRequest request_of(kr::MonitoringOrder order) {
  switch (order) {
    case kr::MonitoringOrder::Start:
      return kr::InstanceRequest::Start;
    case kr::MonitoringOrder::Stop:
      return kr::InstanceRequest::Stop;
    case kr::MonitoringOrder::None:
      break;
  }
  return kr::InstanceRequest::Show;
}

int run(int argc, char** argv) {
  kr::init_translations();
  // Answered before anything needs a display, a home or a bus.
  const auto command = kr::read_command_line({argv + 1, argv + argc});
  if (!command) {
    std::fprintf(stderr, "%s: %s\n%s\n", kr::PROGRAM_NAME, command.error().c_str(),
                 kr::usage_line().c_str());
    return kr::EXIT_USAGE;
  }
  if (std::holds_alternative<kr::ShowHelp>(*command)) {
    const auto defaults = kr::api::ClientSettings::defaults();
    std::fputs(kr::help_text({defaults.base_url, defaults.fallback_base_url}).c_str(), stdout);
    return 0;
  }
  if (std::holds_alternative<kr::ShowVersion>(*command)) {
    std::fputs(kr::version_text().c_str(), stdout);
    return 0;
  }
  const kr::RunOptions args = std::get<kr::RunOptions>(*command);

  // A second start on the same home shows the running instance (or starts
  // or stops its monitoring) and ends.
  std::optional<kr::InstanceServer> instance;
  if (const auto home = kr::home_directory()) {
    auto claim = kr::claim_instance(*home, request_of(args.order));
    if (!claim) return fail(claim.error());
    if (std::holds_alternative<kr::ForwardedToRunning>(*claim)) return 0;
    instance.emplace(std::move(std::get<kr::InstanceServer>(*claim)));
  }
  if (args.order == kr::MonitoringOrder::Stop) {
    std::fprintf(stderr, "%s: not running, nothing to stop\n", kr::PROGRAM_NAME);
    return 0;
  }

  // Writes killed before their rename may have left temporary files behind
  // (the configuration's hold the code); this instance owns the home now.
  for (const auto& file : {kr::config::config_file_path(), kr::stats::stats_file_path(),
                           kr::stats::timeline_file_path()}) {
    if (file) kr::remove_stale_temporaries(*file);
  }

  // Unreadable files are not reported in the window: the defaults take their
  // place, and the log says why.
  auto saved_stats = kr::stats::read_stats_file();
  if (!saved_stats)
    kr::log_failure("statistics file unreadable, starting anew: " + saved_stats.error());
  auto saved_config = kr::config::read_config_file();
  if (!saved_config) {
    kr::log_failure("configuration file unreadable, using the defaults: " + saved_config.error());
  }
  kr::AppState state(std::move(saved_stats).value_or(kr::stats::Stats{}),
                     std::move(saved_config).value_or(kr::config::Config{}));
  auto saved_timeline = kr::stats::read_timeline_file();
  if (!saved_timeline)
    kr::log_failure("timeline file unreadable, starting anew: " + saved_timeline.error());
  auto timeline_kept = std::move(saved_timeline).value_or(kr::stats::Timeline{});
  // A program that did not run for weeks starts with the last 30 days only.
  kr::stats::drop_old(timeline_kept, kr::stats::now());
  state.timeline.replace(std::move(timeline_kept));
  auto autostart = kr::make_autostart_record({"--minimized"});
  if (!autostart) return fail(autostart.error());

  // The application id ties the window to its launcher and icon: Wayland's
  // app id is the program name, X11's window class (both parts) is set to
  // the same, as the launcher's StartupWMClass says.
  g_set_prgname(kr::APP_ID);
  g_set_application_name(kr::PRODUCT_NAME);
  // The tray draws nothing with OpenGL; merely probing for it would load the
  // GL driver stack (Mesa with LLVM, some 30 MB) into a program that spends
  // its life in the tray.
  kr::set_own_default("GDK_GL", "disable");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gdk_set_program_class(kr::APP_ID);

  // Two workers: a check's kill waits for pkill (up to its time limit), and
  // meanwhile the page's calls (a connection test) must still be answered.
  kr::Runtime runtime(2);
  kr::monitor::MonitorEnvironment env;
  env.executor = runtime.executor();
  env.client = kr::api::ClientSettings::from_environment();
  // Tests and the demo watch several checks in a minute; a user's program
  // keeps the service's pace.
  if (args.automation) {
    if (auto interval = kr::automation_seconds(std::getenv("KLIVORA_CHECK_INTERVAL")))
      env.interval = *interval;
    // And a service that never answers fails its check in seconds.
    if (auto limit = kr::automation_seconds(std::getenv("KLIVORA_REQUEST_TIMEOUT")))
      env.client.request_timeout = *limit;
  }
  const auto abort_transfers = env.client.abort;

  // The one way onto the GTK thread: a cycle's report, the commands' news
  // and the answers to the page all cross there, in the order posted.
  auto gtk = kr::shell::MainQueue::create();
  kr::News news(state, [gtk](std::move_only_function<void()> work) { gtk->post(std::move(work)); });
  env.on_cycle = [&news](const kr::monitor::CycleReport& report) { news.cycle_made(report); };

  kr::shell::Commands commands(runtime.executor());
  kr::App app{state, env, std::move(*autostart), news};
  kr::add_app_commands(commands, app);
  // The window is a process of its own, started when it is needed.
  kr::WindowHost main_window(
      commands, gtk,
      {.program = kr::WindowHost::find_window_program(),
       .automation = args.automation,
       .release_after = kr::release_delay(std::getenv("KLIVORA_RELEASE_AFTER"), args.automation)});
  // The window's process starts first: its GTK and WebKit take the longest,
  // and the tray and the desktop's watches are made meanwhile.
  if (!args.minimized) main_window.present();

  // Told in this order: the page shows the state, then the log, the
  // notices and the tray icon follow the problem rule.
  kr::PageEvents page_events(state, [&main_window](std::string event, const auto& payload) {
    main_window.emit(std::move(event), payload);
  });
  kr::ProblemReporter reporter(state, args.verbose, kr::send_notice);
  // The timeline's file is written off the GTK thread, one write after the other.
  auto timeline_writes = asio::make_strand(runtime.executor());
  kr::TimelineKeeper timeline(
      state,
      [&main_window](std::string event, const auto& payload) {
        main_window.emit(std::move(event), payload);
      },
      [&state, timeline_writes] {
        asio::post(timeline_writes, [&state] {
          if (auto written = kr::stats::write_timeline_file(state.timeline.copy()); !written)
            kr::log_failure("writing the timeline failed: " + written.error());
        });
      });
  news.listen(page_events);
  news.listen(reporter);
  news.listen(timeline);

  // Whether the user can see the window, or has seen it: a hidden start
  // without a tray to bring it back shows it.
  bool window_reached = !args.minimized;
  kr::TrayActions actions{
      .show =
          [&] {
            window_reached = true;
            main_window.present();
          },
      // The page runs the start and stop sequences; one is made for them if needed.
      .start = [&] { main_window.emit("tray-start", nullptr, kr::shell::Unheard::Waits); },
      .stop = [&] { main_window.emit("tray-stop", nullptr, kr::shell::Unheard::Waits); },
      .quit =
          [&] {
            state.monitor.with([](kr::monitor::MonitorState& m) { kr::monitor::request_stop(m); });
            abort_transfers->store(true);
            gtk_main_quit();
          },
      .unreachable =
          [&] {
            // Hidden, the window could not be brought back: closing it
            // minimises it from now on, and monitoring goes on.
            main_window.minimize_on_close();
            if (std::exchange(window_reached, true)) return;
            main_window.present();
          },
  };
  main_window.on_quit(actions.quit);
  auto tray = kr::Tray::create(actions);
  if (!tray) return fail(tray.error());
  reporter.attach(tray->get());

  InstanceWatch watch{instance ? &*instance : nullptr, &actions};
  kr::shell::SourceId instance_source;
  if (instance) {
    instance_source =
        kr::shell::SourceId(g_unix_fd_add(instance->fd(), G_IO_IN, on_instance_request, &watch));
  }

  // The network coming back and the machine waking are worth a check at
  // once; the loop reads the desktop's word on the network only once a
  // check has failed.
  const auto desktop = env.desktop;
  auto desktop_watch = kr::DesktopWatch::start(
      {.network_changed =
           [&state, desktop](bool available) {
             desktop->network_available.store(available);
             if (available) kr::monitor::check_now(state.monitor);
           },
       .woke =
           [&state, desktop] {
             desktop->woke_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
             kr::monitor::check_now(state.monitor);
           }});
  desktop->network_available.store(desktop_watch->network_available());

  if (args.minimized && args.automation) {
    // WebDriver attaches to the window's context: there is one from the start.
    main_window.start_hidden();
  }

  // Shown or hidden: the page learns of this start when it loads.
  kr::start_saved_monitoring(app);
  if (args.order == kr::MonitoringOrder::Start) actions.start();

  gtk_main();

  instance_source.reset();
  desktop_watch.reset();
  kr::monitor::end_child_waits();  // a hung pkill must not hold up the join below
  // Tasks still running hold references into the application: end them
  // first. What they post stays in the queue, which drops it here, before
  // the window and the listeners it would reach are gone.
  runtime.shutdown(kr::stats::flush_stats_writes);
  kr::stats::flush_stats_writes();
  timeline.finish();
  if (auto written = kr::stats::write_timeline_file(state.timeline.copy()); !written)
    kr::log_failure("writing the timeline failed: " + written.error());
  gtk->close();
  reporter.attach(nullptr);
  tray->reset();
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
