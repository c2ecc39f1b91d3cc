#include "program/problem_reporter.hpp"

#include "common/url.hpp"
#include "config/config.hpp"
#include "program/diagnostics.hpp"
#include "program/notifier.hpp"
#include "program/tray.hpp"
#include "shell/main_queue.hpp"

namespace kr {

ProblemReporter::ProblemReporter(AppState& state, bool verbose)
    : state_(state), verbose_(verbose), queue_(shell::MainQueue::create()) {}

ProblemReporter::~ProblemReporter() {
  close();
}

bool ProblemReporter::note_cycle(const monitor::CycleReport& report) {
  const auto config = config::load_config(state_.config);
  for (const auto& line : cycle_log_lines(report, verbose_, config.rizarozud_code)) {
    if (line.level == LogLevel::Warning)
      log_failure(line.text);
    else
      log_detail(line.text);
  }
  // The watch is calm only when every cycle before this one has reached it.
  if (cycles_on_the_way_.load() == 0 && calm_.load() && ProblemWatch::leaves_calm(report))
    return false;
  ++cycles_on_the_way_;
  return true;
}

void ProblemReporter::on_cycle(const monitor::CycleReport& report) {
  const auto notices = watch_.observe(report);
  calm_ = watch_.calm();
  --cycles_on_the_way_;
  const auto settings = config::load_config(state_.config);
  if (settings.notify_problems) {
    // The code is the user's credential: never on the screen of a notice.
    for (const auto& notice : notices)
      send_notice({notice.summary, hide_secret(notice.body, settings.rizarozud_code)});
  }
  show_state();
}

StateListener ProblemReporter::listener() {
  return StateListener{.stats_changed = {}, .monitor_changed = [queue = queue_, this] {
                         queue->post([this] {
                           // A stopped run's problems end with it; the next run starts clean.
                           if (!monitor::get_monitor_status(state_.monitor).is_running) {
                             watch_.reset();
                             calm_ = true;
                           }
                           show_state();
                         });
                       }};
}

void ProblemReporter::attach(Tray* tray) noexcept {
  tray_ = tray;
  if (tray_) show_state();
}

void ProblemReporter::close() noexcept {
  tray_ = nullptr;
  if (queue_) queue_->close();
}

void ProblemReporter::show_state() {
  if (!tray_) return;
  const bool running = monitor::get_monitor_status(state_.monitor).is_running;
  tray_->show_state(tray_state(running, watch_));
}

}  // namespace kr
