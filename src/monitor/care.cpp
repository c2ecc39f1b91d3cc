/*
 * Decides after each check of a run whether the browser is restarted and whether a failure is
 * worth a notice. The caller reports a check through answered() or failed() and gets flags back;
 * nothing here starts a process or reads a clock. Both calls advance since_restart_, the count of
 * checks that wait_after() is compared with.
 */
#include "monitor/care.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kr::monitor {

std::string_view state_word(SurfbarState state) {
  static constexpr std::array<std::pair<SurfbarState, std::string_view>, 8> WORDS{{
      {SurfbarState::Stopped, "stopped"},
      {SurfbarState::Checking, "checking"},
      {SurfbarState::Running, "running"},
      {SurfbarState::Restarted, "restarted"},
      {SurfbarState::NotComingBack, "not_coming_back"},
      {SurfbarState::CodeRefused, "code_refused"},
      {SurfbarState::Unreachable, "unreachable"},
      {SurfbarState::Offline, "offline"},
  }};
  for (const auto& [kind, word] : WORDS) {
    if (kind == state) return word;
  }
  return "unreachable";
}

int Care::wait_after(int restarts) {
  if (restarts < RESTARTS_AT_EVERY_CHECK) return 1;
  // 2, 4, 8, 16, then the longest wait.
  const int doublings = restarts - RESTARTS_AT_EVERY_CHECK + 1;
  // Five doublings would give 32, already past the limit of 30; returning here also keeps the
  // shift from overflowing.
  if (doublings >= 5) return LONGEST_WAIT;
  return std::min(1 << doublings, LONGEST_WAIT);
}

Care::Answer Care::answered(bool timeout_reached) {
  // Every answer ends a failure streak; the restart rule counts every check.
  streak_.reset();
  counted_ = 0;
  failing_since_.reset();
  ++since_restart_;

  Answer answer;
  if (!timeout_reached) {
    // A restart helped, or none was needed: the rule starts over.
    answer.back = holding_;
    unhelped_ = 0;
    holding_ = false;
    state_ = SurfbarState::Running;
    return answer;
  }
  // With a timeout at every check, restarts fall on checks 1, 2, 4, 8 and 16.
  if (unhelped_ == 0 || since_restart_ >= wait_after(unhelped_)) {
    answer.restart = true;
    ++unhelped_;
    since_restart_ = 0;
  } else {
    answer.holding_starts = !holding_;
    holding_ = true;
  }
  // holding_ outlasts a restart, so the state stays NotComingBack until an answer without a
  // timeout.
  state_ = holding_ ? SurfbarState::NotComingBack : SurfbarState::Restarted;
  return answer;
}

Care::Failure Care::failed(FailureClass kind, Clock::time_point started, Clock::time_point ended,
                           bool waking) {
  ++since_restart_;
  Failure failure;
  if (kind == FailureClass::Offline) {
    state_ = SurfbarState::Offline;
    return failure;
  }
  state_ = kind == FailureClass::Refused ? SurfbarState::CodeRefused : SurfbarState::Unreachable;
  // A refused code does not come right by waiting.
  if (waking && kind != FailureClass::Refused) return failure;
  if (streak_ != kind) {
    // A new cause is a new streak, with its own entry.
    failure.streak_starts = true;
    streak_ = kind;
    counted_ = 0;
    failing_since_ = started;
  }
  ++counted_;
  // At the default interval of 60 seconds, a second failure that ends 180 seconds after the first
  // began is due, though counted_ is only 2.
  failure.notice_due = kind == FailureClass::Refused || counted_ >= FAILED_CHECKS_BEFORE_NOTICE ||
                       ended - *failing_since_ >= FAILING_INTERVALS_BEFORE_NOTICE * interval_;
  return failure;
}

int Care::checks_until_restart() const {
  if (!holding_) return 0;
  // Failed checks can carry the count past the wait, as only answered() restarts; the result is
  // then 1, the next check.
  return std::max(wait_after(unhelped_) - since_restart_, 1);
}

}  // namespace kr::monitor
