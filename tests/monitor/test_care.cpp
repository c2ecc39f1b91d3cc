#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/care.hpp"

namespace kr::monitor {
namespace {

using namespace std::chrono_literals;

// A run of checks written as letters: 'T' an answer with the timeout
// reached, 'F' one without, 'x' a check that failed (service unreachable).
// What the rule made of each check, as letters again: 'R' restart, 'h' the
// first restart held back, '.' nothing, 'B' the Surfbar back after restarts
// were held back, 'x' a failed check.
std::string run(Care& care, std::string_view checks) {
  std::string actions;
  const auto now = Care::Clock::now();
  for (char check : checks) {
    if (check == 'x') {
      care.failed(FailureClass::Unreachable, now, now, false);
      actions += 'x';
      continue;
    }
    const auto answer = care.answered(check == 'T');
    actions += answer.restart ? 'R' : answer.holding_starts ? 'h' : answer.back ? 'B' : '.';
  }
  return actions;
}

struct RestartCase {
  const char* name;
  const char* checks;
  const char* actions;
  SurfbarState state;  // after the last check
};

class CareRestarts : public testing::TestWithParam<RestartCase> {};

TEST_P(CareRestarts, FollowTheRule) {
  const auto& param = GetParam();
  Care care;
  EXPECT_EQ(run(care, param.checks), param.actions);
  EXPECT_EQ(care.state(), param.state);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CareRestarts,
    testing::Values(
        // Two restarts one check apart, then waits of 2, 4 and 8 checks.
        RestartCase{"never_back", "TTTTTTTTTTTTTTTTT", "RRhR...R.......R.",
                    SurfbarState::NotComingBack},
        RestartCase{"helped", "TFTF", "R.R.", SurfbarState::Running},
        RestartCase{"restarted_awaits_the_next_answer", "FT", ".R", SurfbarState::Restarted},
        // A check without the timeout ends the holding and starts the rule over.
        RestartCase{"back_resets", "TTTTFTT", "RRhRBRR", SurfbarState::Restarted},
        // The wait is counted in checks, answered or not.
        RestartCase{"failed_checks_count_towards_the_wait", "TTxTxxT", "RRxRxxh",
                    SurfbarState::NotComingBack},
        RestartCase{"a_failure_holds_the_state_of_the_service", "TTTx", "RRhx",
                    SurfbarState::Unreachable}),
    [](const auto& info) { return info.param.name; });

TEST(CareRestarts, AtMostEightAnHourAndTwiceAnHourAfter) {
  Care care;
  const std::string first_hour = run(care, std::string(60, 'T'));
  const std::string next_two_hours = run(care, std::string(120, 'T'));
  const auto restarts = [](const std::string& actions) {
    return std::count(actions.begin(), actions.end(), 'R');
  };
  EXPECT_LE(restarts(first_hour), 8);
  EXPECT_GE(restarts(first_hour), 5);
  EXPECT_EQ(restarts(next_two_hours), 4);
  EXPECT_GE(care.checks_until_restart(), 1);
  EXPECT_LE(care.checks_until_restart(), Care::LONGEST_WAIT);
}

// A failed check: its class, how long it took, and whether the machine had
// just woken; what the rule makes of it.
struct Failed {
  FailureClass kind;
  std::chrono::seconds took = 1s;
  bool waking = false;
};
struct Told {
  bool streak_starts;
  bool notice_due;
  SurfbarState state;
  bool operator==(const Told&) const = default;
};

std::vector<Told> fail_in_turn(Care& care, const std::vector<Failed>& checks) {
  std::vector<Told> told;
  auto now = Care::Clock::now();
  for (const auto& check : checks) {
    const auto failure = care.failed(check.kind, now, now + check.took, check.waking);
    told.push_back({failure.streak_starts, failure.notice_due, care.state()});
    now += 60s;
  }
  return told;
}

TEST(CareFailures, AStreakIsRecordedOnceAndToldAfterThreeChecksOrAtOnceWhenRefused) {
  using enum FailureClass;
  using S = SurfbarState;
  struct Case {
    const char* name;
    std::vector<Failed> checks;
    std::vector<Told> told;
  };
  const std::vector<Case> cases = {
      {"unreachable",
       {{Unreachable}, {Unreachable}, {Unreachable}, {Unreachable}},
       {{true, false, S::Unreachable},
        {false, false, S::Unreachable},
        {false, true, S::Unreachable},
        {false, true, S::Unreachable}}},
      {"refused at once",
       {{Refused}, {Refused}},
       {{true, true, S::CodeRefused}, {false, true, S::CodeRefused}}},
      // A service that never answers: one check takes three intervals.
      {"slow", {{Unreachable, 180s}}, {{true, true, S::Unreachable}}},
      {"offline records and tells nothing",
       {{Offline}, {Offline}, {Offline}, {Unreachable}},
       {{false, false, S::Offline},
        {false, false, S::Offline},
        {false, false, S::Offline},
        {true, false, S::Unreachable}}},
      // Offline checks do not end the streak, and are not counted in it.
      {"offline inside a streak",
       {{Unreachable}, {Offline}, {Unreachable}, {Unreachable, 1s}},
       {{true, false, S::Unreachable},
        {false, false, S::Offline},
        {false, false, S::Unreachable},
        {false, true, S::Unreachable}}},
      {"waking counts nothing but a refused code",
       {{Unreachable, 1s, true}, {Unreachable, 1s, true}, {Refused, 1s, true}},
       {{false, false, S::Unreachable},
        {false, false, S::Unreachable},
        {true, true, S::CodeRefused}}},
      {"a new cause is a new streak",
       {{Unreachable}, {Refused}, {Unreachable}},
       {{true, false, S::Unreachable},
        {true, true, S::CodeRefused},
        {true, false, S::Unreachable}}},
  };
  for (const auto& c : cases) {
    Care care;
    EXPECT_EQ(fail_in_turn(care, c.checks), c.told) << c.name;
  }
}

TEST(CareFailures, TheNoticeTimeIsCountedInIntervals) {
  // With a 2-s interval, three checks of 2 s each are six seconds of failing.
  Care care(2s);
  const auto told = fail_in_turn(care, {{FailureClass::Unreachable, 7s}});
  EXPECT_TRUE(told.at(0).notice_due);
  Care patient(60s);
  EXPECT_FALSE(fail_in_turn(patient, {{FailureClass::Unreachable, 7s}}).at(0).notice_due);
}

TEST(CareFailures, AnAnswerEndsTheStreak) {
  Care care;
  fail_in_turn(care, {{FailureClass::Unreachable}, {FailureClass::Unreachable}});
  care.answered(false);
  EXPECT_EQ(care.state(), SurfbarState::Running);
  const auto told = fail_in_turn(care, {{FailureClass::Unreachable}, {FailureClass::Unreachable}});
  EXPECT_TRUE(told[0].streak_starts);
  EXPECT_FALSE(told[1].notice_due);
}

}  // namespace
}  // namespace kr::monitor
