/*
 * Turns each cycle report into log lines, desktop notices and a tray update, and each monitor
 * change into a tray update. The problem watch links the two paths: reports feed it, a stopped run
 * clears it, and the icon is derived from it, so it has to be updated before the tray is redrawn.
 */
#include "program/problem_reporter.hpp"

#include <utility>

#include "common/url.hpp"
#include "config/config.hpp"
#include "program/diagnostics.hpp"
#include "program/tray.hpp"

namespace kr {

ProblemReporter::ProblemReporter(AppState& state, bool verbose, Notify notify)
    : state_(state), verbose_(verbose), notify_(std::move(notify)) {}

void ProblemReporter::cycle_made(const monitor::CycleReport& report) {
  const auto settings = config::load_config(state_.config);
  for (const auto& line : cycle_log_lines(report, verbose_, settings.rizarozud_code)) {
    if (line.level == LogLevel::Warning)
      log_failure(line.text);
    else
      log_detail(line.text);
  }
  // Observed even when notices are switched off, because the tray state is derived from the same
  // watch.
  const auto notices = watch_.observe(report);
  if (settings.notify_problems && notify_) {
    // The code is the user's credential: never on the screen of a notice.
    for (const auto& notice : notices)
      notify_({notice.summary, hide_secret(notice.body, settings.rizarozud_code)});
  }
  show_state();
}

void ProblemReporter::changed(Changes changes) {
  if (!changes.monitor) return;
  // A stopped run's problems end with it; the next run starts clean.
  if (!monitor::get_monitor_status(state_.monitor).is_running) watch_.reset();
  show_state();
}

void ProblemReporter::attach(Tray* tray) noexcept {
  // Borrowed, not owned: detach before the tray is destroyed, since later reports call through
  // this pointer.
  tray_ = tray;
  if (tray_) show_state();
}

void ProblemReporter::show_state() {
  if (!tray_) return;
  const auto status = monitor::get_monitor_status(state_.monitor);
  tray_->show_state(tray_state(status.state, watch_), state_summary(status), status_line(status),
                    status.is_running);
}

}  // namespace kr
