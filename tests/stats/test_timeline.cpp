/*
 * Checks the timeline, a list of hourly buckets that collect monitored seconds and check results.
 * Tests build one with add_monitored and add_check, which find or create the bucket of the hour
 * and keep the list in time order, and drop_old removes what has become too old. The file tests
 * send a timeline through writing and reading and then make sure that malformed text is rejected.
 * Times are fixed on one day, so the hour boundaries do not depend on when the tests run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "stats/timeline.hpp"
#include "support/temp_home.hpp"

namespace kr::stats {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using namespace std::chrono;
using kr::testing::ScopedEnv;
using kr::testing::TempHome;

// 2026-12-17 at h:m:s UTC.
TimePoint at(int h, int m = 0, int s = 0) {
  return TimePoint(sys_days(year(2026) / December / 17) + hours(h) + minutes(m) + seconds(s));
}
Hour hour(int h) {
  return hour_of(at(h));
}

// Keeps the stored order, so comparing the pairs also checks that the buckets are sorted.
std::vector<std::pair<Hour, std::int64_t>> monitored(const Timeline& timeline) {
  std::vector<std::pair<Hour, std::int64_t>> out;
  for (const auto& bucket : timeline.buckets)
    out.emplace_back(bucket.hour, bucket.monitored_seconds);
  return out;
}

TEST(Timeline, MonitoredTimeIsSplitAtHourBoundariesAndNeverExceedsTheHour) {
  Timeline timeline;
  // The time given is the end of the span: 90 s back from 14:00:30 starts at 13:59:00, which puts
  // 60 s into hour 13 and 30 s into hour 14.
  add_monitored(timeline, at(14, 0, 30), 90s);
  EXPECT_EQ(monitored(timeline),
            (std::vector<std::pair<Hour, std::int64_t>>{{hour(13), 60}, {hour(14), 30}}));

  Timeline long_run;
  // Three hours back from 16:30 start at 13:30, so two half hours enclose two full ones: 1800 +
  // 3600 + 3600 + 1800 = 10800 s.
  add_monitored(long_run, at(16, 30), 3h);
  EXPECT_EQ(monitored(long_run),
            (std::vector<std::pair<Hour, std::int64_t>>{
                {hour(13), 1800}, {hour(14), 3600}, {hour(15), 3600}, {hour(16), 1800}}));
  // A wall clock set back brings 15:00 round again: the hour stays an hour.
  add_monitored(long_run, at(15, 40), 20min);
  // Index 2 is hour 15, which was already full; the twenty minutes up to 15:40 must not raise it
  // above 3600.
  EXPECT_EQ(long_run.buckets[2].monitored_seconds, 3600);
}

TEST(Timeline, ChecksAreCountedOnceInTheHourOfTheirWallClock) {
  Timeline timeline;
  add_check(timeline, {at(14, 5), CheckOutcome::Running, 100, false, false});
  add_check(timeline, {at(14, 6), CheckOutcome::Timeout, 90, true, false});
  add_check(timeline, {at(14, 7), CheckOutcome::Timeout, 95, false, true});
  add_check(timeline, {at(14, 8), CheckOutcome::Refused, std::nullopt, false, false});
  add_check(timeline, {at(14, 9), CheckOutcome::Unreachable, std::nullopt, false, false});
  add_check(timeline, {at(14, 10), CheckOutcome::Offline, std::nullopt, false, false});
  // The wall clock went back an hour: the check lands before, in order.
  add_check(timeline, {at(13, 59), CheckOutcome::Running, 80, false, false});

  ASSERT_EQ(timeline.buckets.size(), 2u);
  EXPECT_EQ(timeline.buckets[0].hour, hour(13));
  EXPECT_EQ(timeline.buckets[0].checks, 1u);
  const auto& b = timeline.buckets[1];
  // Six checks fall into this hour, but checks is 3: it counts the running one and the two
  // timeouts, while refused, unreachable and offline have counters of their own.
  EXPECT_EQ((std::vector<std::uint32_t>{b.checks, b.running, b.refused, b.unreachable, b.offline,
                                        b.restarts, b.held_back}),
            (std::vector<std::uint32_t>{3, 1, 1, 1, 1, 1, 1}));
  // Checks without a frame number leave both fields alone, so the last value is the 95 from 14:07.
  EXPECT_EQ(b.first_frames, 100);
  EXPECT_EQ(b.last_frames, 95);
}

TEST(Timeline, KeepsThirtyDays) {
  Timeline timeline;
  const auto now = at(14, 30);
  // Thirty days are 720 hours, counting the current one. The check 720 hours old therefore falls
  // out, and the one 719 hours old is the oldest to stay.
  for (const auto age : {hours(24 * 30), hours(24 * 30 - 1), hours(0)})
    add_check(timeline, {now - age, CheckOutcome::Running, 1, false, false});
  drop_old(timeline, now);
  ASSERT_EQ(timeline.buckets.size(), 2u);
  EXPECT_EQ(timeline.buckets[0].hour, hour_of(now - hours(24 * 30 - 1)));
}

// ---- the file ------------------------------------------------------------------

TEST(TimelineFile, RoundTripsPrivatelyUnderTheStateHome) {
  TempHome home;
  // With the variable unset, the path falls back to .local/state below the home; a value from the
  // caller's environment would lead elsewhere.
  ScopedEnv state_home("XDG_STATE_HOME", std::nullopt);
  EXPECT_EQ(read_timeline_file(), Timeline{});  // none yet
  Timeline timeline;
  add_monitored(timeline, at(14, 0, 30), 90s);
  // A negative frame number must survive the round trip, so the field is signed.
  add_check(timeline, {at(14, 0, 10), CheckOutcome::Running, -3, false, false});
  ASSERT_TRUE(write_timeline_file(timeline));

  const auto path = home.dir() / ".local/state/klivora-rizarozud/timeline.json";
  ASSERT_EQ(timeline_file_path(), path);
  struct stat file {};
  struct stat folder {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
  // The modes are exact, so the writer has to ask for them itself; a usual umask of 022 would
  // leave files readable by others. It also creates the missing folders.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(read_timeline_file(), timeline);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"hour\": \"2026-12-17T13:00:00Z\""), std::string::npos) << text;
}

TEST(TimelineFile, RejectsWhatIsNoTimeline) {
  const std::string good =
      R"({"hour":"2026-12-17T13:00:00Z","monitored_seconds":60,"checks":1,"running":1,)"
      R"("refused":0,"unreachable":0,"offline":0,"restarts":0,"held_back":0,)"
      R"("first_frames":null,"last_frames":5})";
  // Proves the base text valid, so each rejection below is caused by its one change.
  ASSERT_TRUE(timeline_from_file_text("[" + good + "]"));
  // Changes the first match in a fresh copy of the entry. If the searched text is absent, replace
  // throws, so a case cannot pass unchanged by mistake.
  const auto with = [&](std::string from, std::string to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return "[" + text + "]";
  };
  // Among the limits tested, an entry must start on a full hour, hold at most 3600 monitored
  // seconds, and have every counter exactly once.
  for (const std::string& bad : {
           std::string("{}"),
           std::string("[1]"),
           "[" + good + "," + good + "]",  // the same hour twice
           with("13:00:00Z", "13:30:00Z"),
           with("\"checks\":1", "\"checks\":-1"),
           with("\"checks\":1", "\"checks\":1.5"),
           with("\"monitored_seconds\":60", "\"monitored_seconds\":3601"),
           with("\"last_frames\":5", "\"last_frames\":\"5\""),
           with("\"offline\":0,", ""),
           with("\"running\":1", "\"running\":1,\"running\":2"),
       }) {
    const auto read = timeline_from_file_text(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_TRUE(read.error().starts_with("Fehler beim")) << read.error();
  }
}

}  // namespace
}  // namespace kr::stats
