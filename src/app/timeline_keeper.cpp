/*
 * Records monitored time and check outcomes in the shared timeline, driven by cycle reports and
 * change news. Both paths use running_ and mark_: count_monitored() adds the time since the mark
 * and moves it on, so it has to run before running_ is cleared. Writing and emitting are left to
 * the callbacks given at construction.
 */
#include "app/timeline_keeper.hpp"

#include <utility>

namespace kr {
namespace {

stats::CheckOutcome outcome_of(const monitor::CycleReport& report) {
  using monitor::SurfbarState;
  // An answered check is judged by its answer alone; the monitor's state matters only when the
  // check failed.
  if (report.result) {
    return report.result->timeout_reached ? stats::CheckOutcome::Timeout
                                          : stats::CheckOutcome::Running;
  }
  switch (report.state) {
    case SurfbarState::CodeRefused:
      return stats::CheckOutcome::Refused;
    case SurfbarState::Offline:
      return stats::CheckOutcome::Offline;
    default:
      return stats::CheckOutcome::Unreachable;
  }
}

stats::TimePoint wall_time(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<stats::TimePoint::duration>(time);
}

}  // namespace

TimelineKeeper::TimelineKeeper(AppState& state, Emit emit, Write write, Clocks clocks)
    : state_(state), emit_(std::move(emit)), write_(std::move(write)), clocks_(std::move(clocks)) {}

void TimelineKeeper::count_monitored() {
  const auto now = clocks_.steady();
  if (!running_) return;
  // Whole seconds; the rest stays for the next count.
  const auto whole = std::chrono::floor<std::chrono::seconds>(now - mark_);
  // The mark moves by the counted seconds, not to now: after 61.7 s, 61 are added and 0.7 remain
  // for the next count.
  mark_ += whole;
  const auto wall = wall_time(clocks_.wall());
  state_.timeline.with(
      [&](stats::Timeline& timeline) { stats::add_monitored(timeline, wall, whole); });
}

void TimelineKeeper::cycle_made(const monitor::CycleReport& report) {
  // A cycle can arrive before changed() has seen the start; the run then begins here, and
  // changed() later finds nothing new.
  if (!running_) {
    running_ = true;
    mark_ = clocks_.steady();
  }
  count_monitored();
  const auto now = wall_time(clocks_.wall());
  stats::CheckRecord check;
  check.time = now;
  check.outcome = outcome_of(report);
  if (report.result) check.frames = report.result->frames;
  check.restarted = report.restarted;
  // A timeout answered while the care rule holds restarts back.
  check.held_back = report.result && report.result->timeout_reached && !report.restarted &&
                    report.state == monitor::SurfbarState::NotComingBack;
  const auto hour = stats::hour_of(now);
  // False for the first check, when hour_ is empty. A check at 14:59 followed by one at 15:00
  // closes the hour.
  const bool hour_closed = hour_ && *hour_ != hour;
  state_.timeline.with([&](stats::Timeline& timeline) {
    stats::add_check(timeline, check);
    if (hour_closed) stats::drop_old(timeline, now);
  });
  hour_ = hour;
  if (hour_closed) write_();
  tell();
}

void TimelineKeeper::changed(Changes changes) {
  if (changes.cleared) {
    state_.timeline.replace({});
    // Moving the mark keeps time from before the clear out of the emptied timeline.
    if (running_) mark_ = clocks_.steady();
    write_();
    tell();
    return;
  }
  if (!changes.monitor) return;
  const bool running = monitor::get_monitor_status(state_.monitor).is_running;
  if (running == running_) return;
  if (running) {
    running_ = true;
    mark_ = clocks_.steady();
  } else {
    // Must precede clearing running_, or count_monitored() would return without adding the last
    // stretch.
    count_monitored();
    running_ = false;
    write_();
  }
  hour_ = stats::hour_of(wall_time(clocks_.wall()));
  tell();
}

void TimelineKeeper::finish() {
  count_monitored();
  running_ = false;
}

void TimelineKeeper::tell() {
  // Calling an empty std::function throws, hence the test.
  if (emit_) emit_("timeline-changed", stats::to_json(state_.timeline.copy()));
}

}  // namespace kr
