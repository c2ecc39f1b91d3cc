#pragma once

#include "common/translate.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace kr::monitor {

// The one state of the monitor, as the window and the tray show it.
enum class SurfbarState {
  Stopped,
  Checking,       // no check answered or failed yet in this run
  Running,        // the last answer reported no timeout
  Restarted,      // a timeout was reported and the browser restarted
  NotComingBack,  // restarts did not help and are held back
  CodeRefused,    // the service refused the user name and code
  Unreachable,    // checks fail
  Offline,        // checks fail while the desktop reports no network
};
// A fixed English word per state, as the page receives it.
std::string_view state_word(SurfbarState state);

// The history entry and the notice when restarts stop helping.
inline constexpr std::string_view NOT_COMING_BACK = N_("Surfbar kommt nach Neustarts nicht zurück");

// Why a check failed, as far as the monitor acts on it.
enum class FailureClass { Refused, Unreachable, Offline };

// Watches over one run the way a careful supervisor would: restarts that do
// not help come ever more rarely, and a streak of failures is recorded and
// counted once. Counted in checks, not in time, so that a run with a short
// interval goes through the whole rule in seconds. Plain state, fed in the
// order the checks ran; not thread-safe.
class Care {
 public:
  using Clock = std::chrono::system_clock;

  // Restarts after which the wait doubles, and the longest wait, in checks.
  static constexpr int RESTARTS_AT_EVERY_CHECK = 2;
  static constexpr int LONGEST_WAIT = 30;
  // A streak is told after this many failed checks, or after this many
  // intervals of failing, whichever comes first.
  static constexpr int FAILED_CHECKS_BEFORE_NOTICE = 3;
  static constexpr int FAILING_INTERVALS_BEFORE_NOTICE = 3;

  struct Answer {
    bool restart = false;         // restart the browser now
    bool holding_starts = false;  // the first restart held back since restarts stopped helping
    bool back = false;            // the Surfbar runs again after restarts were held back
  };
  // An answered check.
  Answer answered(bool timeout_reached);

  explicit Care(std::chrono::milliseconds interval = std::chrono::seconds(60))
      : interval_(interval) {}

  struct Failure {
    bool streak_starts = false;  // the first failure of its kind in a row: worth an entry
    bool notice_due = false;     // the streak is worth a notice now (once is enough)
  };
  // A failed check that began at `started` and failed at `ended`. A refused
  // code is worth a notice at once; other failures after three in a row, or
  // three intervals of failing. Failures while offline, or shortly after
  // the machine woke (`waking`), are not counted and start nothing: the
  // network is on its way back.
  Failure failed(FailureClass kind, Clock::time_point started, Clock::time_point ended,
                 bool waking);

  SurfbarState state() const { return state_; }
  // While restarts are held back: how many checks until the next one.
  int checks_until_restart() const;

  // The wait before the restart that follows `restarts` unhelped ones.
  static int wait_after(int restarts);

 private:
  std::chrono::milliseconds interval_;
  SurfbarState state_ = SurfbarState::Checking;
  int unhelped_ = 0;  // restarts since the last check without a timeout
  int since_restart_ = 0;
  bool holding_ = false;
  std::optional<FailureClass> streak_;
  int counted_ = 0;
  std::optional<Clock::time_point> failing_since_;
};

}  // namespace kr::monitor
