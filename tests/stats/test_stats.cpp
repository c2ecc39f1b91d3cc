/*
 * Checks the statistics record along its whole way: decoding the JSON file, writing it back,
 * adding history entries, building the report and resetting it. Tables of cases feed the
 * parameterized tests, while plain tests cover what needs a sequence of calls. Tests that touch
 * the disk set up a temporary home first, because the stats functions take no path and find their
 * file below the current home. Queued writes finish on another thread, so those tests wait for the
 * callback or flush the queue before they look at the file.
 */
#include "stats/stats.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kr::stats::HistoryEntry;
using kr::stats::HistoryEvent;
using kr::stats::Stats;
using kr::stats::TimePoint;
using namespace kr::testing;

// The tests match these prefixes literally and leave the cause behind them open. A file that is
// not valid UTF-8 expects the read prefix; the other rejected files expect the parse prefix.
const std::string PARSE_ERROR = "Fehler beim Parsen der Statistiken: ";
const std::string READ_ERROR = "Fehler beim Lesen der Statistiken: ";

// Must name the same file that read_stats_file and write_stats_file derive from the home, or the
// cases would prepare one file and test another.
fs::path stats_path(const TempHome& home) {
  return home.dir() / ".klivora-restarter-stats.json";
}

// Uses the parser under test, and value() throws when it rejects the text, so a mistyped literal
// in a case cannot pass as some other time.
TimePoint at(std::string_view text) {
  return kr::stats::parse_rfc3339(text).value();
}

// Inserts the entries unescaped between the brackets, so an empty string gives an empty array.
// There is no session_start key, and the counters are fixed at 1 and 2; one_entry and many_entries
// build records with the same values.
std::string file_with_history(const std::string& entries) {
  return R"({"total_restarts":1,"total_checks":2,"history":[)" + entries + "]}";
}

// Makes the JSON counterpart of many_entries(count). All timestamps are equal, so the running
// number in details is what shows a lost or reordered entry.
std::string entries(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    // The first literal ends inside an open JSON string and the last one closes it: i = 7 gives
    // "details":"7"} at the end.
    text += R"({"timestamp":"2024-05-01T10:00:00Z","event":"check","details":")" +
            std::to_string(i) + R"("})";
  }
  return text;
}

// ---- Reading -----------------------------------------------------------

struct ReadCase {
  std::string name;
  // No value and an empty string are different cases: without a file the defaults are returned,
  // while a file of zero bytes is a parse error.
  std::optional<std::string> file;  // none: no file at all
  std::optional<Stats> expected;    // none: an error starting with error_prefix
  // A default, so that a case names a prefix just when it expects something other than a parse
  // error.
  std::string error_prefix = PARSE_ERROR;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class StatsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StatsRead, DecodesOrRejectsTheWholeFile) {
  const auto& c = GetParam();
  TempHome home;
  if (c.file) write_text(stats_path(home), *c.file);

  const auto result = kr::stats::read_stats_file();
  if (c.expected) {
    // Has to be an ASSERT, because the next line dereferences the result, which needs a value to
    // be there.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, *c.expected);
  } else {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    // A bare prefix would satisfy starts_with, so the length check demands some text after it.
    EXPECT_GT(result.error().size(), c.error_prefix.size()) << "the cause is missing";
  }
}

// The counters match file_with_history and are not derived from the entry: reading takes them from
// the file and does not recount the history.
Stats one_entry(HistoryEntry entry) {
  Stats stats{std::nullopt, 1, 2, {}};
  stats.history.push_back(std::move(entry));
  return stats;
}

Stats many_entries(int count) {
  Stats stats{std::nullopt, 1, 2, {}};
  for (int i = 0; i < count; ++i) {
    stats.history.push_back({at("2024-05-01T10:00:00Z"), HistoryEvent::Check, std::to_string(i)});
  }
  return stats;
}

// The accepted cases show what reading tolerates: a missing or null session_start, missing
// details, an unknown key, and 150 entries although adding keeps a full list of 100 at 100. An
// offset is subtracted, so 12:00:00.5 at -01:30 becomes 13:30:00.5Z. Counters must be whole
// numbers from 0 to 4294967295, and one more is rejected. One bad entry rejects the whole file,
// such as 29 February in 2023, which was no leap year. The byte C0 cannot occur in UTF-8, so that
// file fails before its JSON counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsRead,
    ::testing::Values(
        ReadCase{"missing_file_gives_defaults", std::nullopt, Stats{}},
        ReadCase{"session_start_missing", file_with_history(""), Stats{std::nullopt, 1, 2, {}}},
        ReadCase{"session_start_null",
                 R"({"session_start":null,"total_restarts":0,"total_checks":0,"history":[]})",
                 Stats{}},
        ReadCase{"session_start_with_offset",
                 R"({"session_start":"2024-05-01T12:00:00.5-01:30","total_restarts":4294967295,)"
                 R"("total_checks":0,"history":[],"extra":{"a":1}})",
                 Stats{at("2024-05-01T13:30:00.5Z"), 4294967295u, 0, {}}},
        ReadCase{"error_event_and_missing_details_kept",
                 file_with_history(R"({"timestamp":"2024-05-01T12:00:00+02:00","event":"error"})"),
                 one_entry({at("2024-05-01T10:00:00Z"), HistoryEvent::Error, std::nullopt})},
        ReadCase{"more_than_the_bound_loads_whole", file_with_history(entries(150)),
                 many_entries(150)},
        ReadCase{"negative_count", R"({"total_restarts":-1,"total_checks":0,"history":[]})",
                 std::nullopt},
        ReadCase{"count_past_u32", R"({"total_restarts":0,"total_checks":4294967296,"history":[]})",
                 std::nullopt},
        ReadCase{"fractional_count", R"({"total_restarts":1.5,"total_checks":0,"history":[]})",
                 std::nullopt},
        ReadCase{"missing_count", R"({"total_restarts":0,"history":[]})", std::nullopt},
        ReadCase{"missing_history", R"({"total_restarts":0,"total_checks":0})", std::nullopt},
        ReadCase{"unknown_event",
                 file_with_history(R"({"timestamp":"2024-05-01T10:00:00Z","event":"pause"})"),
                 std::nullopt},
        ReadCase{"event_name_case_matters",
                 file_with_history(R"({"timestamp":"2024-05-01T10:00:00Z","event":"Start"})"),
                 std::nullopt},
        ReadCase{"missing_timestamp", file_with_history(R"({"event":"stop"})"), std::nullopt},
        ReadCase{"date_time_without_offset",
                 file_with_history(R"({"timestamp":"2024-05-01T10:00:00","event":"stop"})"),
                 std::nullopt},
        ReadCase{"impossible_date",
                 file_with_history(R"({"timestamp":"2023-02-29T10:00:00Z","event":"stop"})"),
                 std::nullopt},
        ReadCase{
            "number_as_details",
            file_with_history(R"({"timestamp":"2024-05-01T10:00:00Z","event":"stop","details":3})"),
            std::nullopt},
        ReadCase{"key_twice_inside_an_entry",
                 file_with_history(
                     R"({"timestamp":"2024-05-01T10:00:00Z","event":"stop","event":"start"})"),
                 std::nullopt},
        ReadCase{"empty_file", "", std::nullopt}, ReadCase{"null_document", "null", std::nullopt},
        ReadCase{"not_utf8", file_with_history("") + "\xC0", std::nullopt, READ_ERROR}),
    [](const auto& info) { return info.param.name; });

// ---- Writing -----------------------------------------------------------

struct WriteCase {
  std::string name;
  Stats stats;
  // The complete expected file, byte for byte, including that no newline follows the closing
  // brace.
  std::string text;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class StatsWrite : public ::testing::TestWithParam<WriteCase> {};

// Checks both directions, because a writer and a reader that share a mistake would still agree
// with each other; the literal text catches that.
TEST_P(StatsWrite, ExactTextThatReadsBack) {
  const auto& c = GetParam();
  TempHome home;
  ASSERT_TRUE(kr::stats::write_stats_file(c.stats));
  EXPECT_EQ(read_text(stats_path(home)), c.text);
  // The result equals the record just when it holds a value, so a read error fails here without a
  // separate check.
  EXPECT_EQ(kr::stats::read_stats_file(), c.stats);
}

// Covers each form the writer has to handle: fractions of three, six and no digits, absent and
// present details, and the largest counter. The details hold a two-byte UTF-8 character, which is
// written as it is, and a quote and a backslash, which are escaped.
Stats two_entries() {
  Stats stats{at("2024-05-01T09:59:59.25Z"), 3, 4294967295u, {}};
  stats.history.push_back({at("2024-05-01T10:00:00.123456Z"), HistoryEvent::Start, std::nullopt});
  stats.history.push_back(
      {at("2024-05-01T10:00:01Z"), HistoryEvent::Check, "Frames: 12 \xC3\xBC\"\\"});
  return stats;
}

// The key order is part of the format. A default nlohmann::json object sorts its keys and would
// put history first, so the writer has to keep insertion order. Absent values are written as null
// instead of being left out, and .25 s is padded to .250.
INSTANTIATE_TEST_SUITE_P(Cases, StatsWrite,
                         ::testing::Values(WriteCase{"empty_history", Stats{},
                                                     "{\n"
                                                     "  \"session_start\": null,\n"
                                                     "  \"total_restarts\": 0,\n"
                                                     "  \"total_checks\": 0,\n"
                                                     "  \"history\": []\n"
                                                     "}"},
                                           WriteCase{"two_entries", two_entries(),
                                                     "{\n"
                                                     "  \"session_start\": "
                                                     "\"2024-05-01T09:59:59.250Z\",\n"
                                                     "  \"total_restarts\": 3,\n"
                                                     "  \"total_checks\": 4294967295,\n"
                                                     "  \"history\": [\n"
                                                     "    {\n"
                                                     "      \"timestamp\": "
                                                     "\"2024-05-01T10:00:00.123456Z\",\n"
                                                     "      \"event\": \"start\",\n"
                                                     "      \"details\": null\n"
                                                     "    },\n"
                                                     "    {\n"
                                                     "      \"timestamp\": "
                                                     "\"2024-05-01T10:00:01Z\",\n"
                                                     "      \"event\": \"check\",\n"
                                                     "      \"details\": \"Frames: 12 "
                                                     "\xC3\xBC\\\"\\\\\"\n"
                                                     "    }\n"
                                                     "  ]\n"
                                                     "}"}),
                         [](const auto& info) { return info.param.name; });

// A time is kept as an instant, not with its offset, so 12:00 at +02:00 returns to the file as
// 10:00Z. The text searched for includes the space after the colon that the indented output has.
TEST(StatsWrite, OffsetTimestampIsWrittenBackInUtc) {
  TempHome home;
  write_text(stats_path(home),
             file_with_history(R"({"timestamp":"2024-05-01T12:00:00+02:00","event":"stop"})"));
  const auto stats = kr::stats::read_stats_file();
  ASSERT_TRUE(stats) << stats.error();
  ASSERT_TRUE(kr::stats::write_stats_file(*stats));
  EXPECT_NE(read_text(stats_path(home)).find("\"timestamp\": \"2024-05-01T10:00:00Z\""),
            std::string::npos)
      << read_text(stats_path(home));
}

struct ModeCase {
  std::string name;
  // Mode of a file that is already there; no value means the write creates the file.
  std::optional<mode_t> existing;
  mode_t umask;
  mode_t expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

class StatsFileMode : public ::testing::TestWithParam<ModeCase> {};

// A new file gets 0666 without the umask bits: 027 leaves 0640. A replaced file keeps its own mode
// whatever the umask is.
TEST_P(StatsFileMode, KeepsTheReplacedFilesModeOrFollowsTheUmask) {
  const auto& c = GetParam();
  TempHome home;
  // Set before the first file is created, since the umask acts at creation.
  ScopedUmask umask(c.umask);
  if (c.existing) {
    // This text lacks the counters and would be rejected by a read, yet the write must succeed, as
    // it does not depend on the old content. The mode is set with chmod afterwards because chmod
    // ignores the umask, while creating the file does not.
    write_text(stats_path(home), "{}");
    ::chmod(stats_path(home).c_str(), *c.existing);
  }
  ASSERT_TRUE(kr::stats::write_stats_file(Stats{}));
  EXPECT_EQ(mode_of(stats_path(home)), c.expected);
}

// The 0604 case under umask 077 is the telling one: a replacement merely created under that umask
// could have 0600 at most, so the old mode has to be put back explicitly.
INSTANTIATE_TEST_SUITE_P(Cases, StatsFileMode,
                         ::testing::Values(ModeCase{"existing_0640", 0640, 022, 0640},
                                           ModeCase{"existing_0604_umask_077", 0604, 077, 0604},
                                           ModeCase{"new_umask_022", std::nullopt, 022, 0644},
                                           ModeCase{"new_umask_027", std::nullopt, 027, 0640},
                                           ModeCase{"new_umask_0", std::nullopt, 0, 0666}),
                         [](const auto& info) { return info.param.name; });

// ---- Date-times -------------------------------------------------------------

struct FormatCase {
  std::string name;
  TimePoint time;
  std::string text;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class StatsRfc3339Format : public ::testing::TestWithParam<FormatCase> {};

// The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing: 1500us needs
// six and gives .001500. Parsing the text must return the identical instant.
TEST_P(StatsRfc3339Format, ShortestExactFraction) {
  const auto& c = GetParam();
  EXPECT_EQ(kr::stats::format_rfc3339(c.time), c.text);
  EXPECT_EQ(kr::stats::parse_rfc3339(c.text), c.time);
}

// 2024-05-01T10:00:00Z
const TimePoint BASE{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h};

// Half a second before 1970 must round down to 23:59:59 and keep a positive fraction. On the first
// day, midnight lies before TimePoint::min(), so turning the day's start into nanoseconds would
// overflow. The late case adds 23:47:16 to 00:12:43 and takes the fraction off, which gives
// exactly 23:59:59 on that day.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsRfc3339Format,
    ::testing::Values(
        FormatCase{"exact_second", BASE, "2024-05-01T10:00:00Z"},
        FormatCase{"whole_ms", BASE + 120ms, "2024-05-01T10:00:00.120Z"},
        FormatCase{"whole_us", BASE + 1500us, "2024-05-01T10:00:00.001500Z"},
        FormatCase{"nanoseconds", BASE + 1ns, "2024-05-01T10:00:00.000000001Z"},
        FormatCase{"before_1970", TimePoint{} - 500ms, "1969-12-31T23:59:59.500Z"},
        // The ends of the clock's range: the first and the last
        // day it holds are not whole.
        FormatCase{"earliest_instant", TimePoint::min(), "1677-09-21T00:12:43.145224192Z"},
        FormatCase{"late_on_the_first_day", TimePoint::min() + 23h + 47min + 16s - 145224192ns,
                   "1677-09-21T23:59:59Z"},
        FormatCase{"latest_instant", TimePoint::max(), "2262-04-11T23:47:16.854775807Z"}),
    [](const auto& info) { return info.param.name; });

struct ParseCase {
  std::string text;
  std::optional<TimePoint> expected;  // none: rejected
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.text;
}

class StatsRfc3339Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StatsRfc3339Parse, ConvertsAnyOffsetToUtc) {
  const auto& c = GetParam();
  const auto result = kr::stats::parse_rfc3339(c.text);
  if (c.expected) {
    // Compares without dereferencing, so a rejected text fails the expectation instead of reading
    // a missing value. The conditional is needed because error() may be called just when there is
    // no value.
    EXPECT_EQ(result, *c.expected) << (result ? "" : result.error());
  } else {
    EXPECT_FALSE(result);
  }
}

// The offset is subtracted and may change the day: 00:30 at +14:30 is 10:00 on the day before. A
// tenth fraction digit is dropped, and lowercase t and z are accepted. Two rejected texts lie one
// nanosecond outside the clock's range, while the +01:00 one lands exactly on its first instant.
// The cases get numbers instead of names, since GoogleTest names cannot hold characters such as
// colons.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsRfc3339Parse,
    ::testing::Values(ParseCase{"2024-05-01T12:00:00+02:00", BASE},
                      ParseCase{"2024-05-01T05:30:00-04:30", BASE},
                      ParseCase{"2024-05-01t10:00:00z", BASE},
                      ParseCase{"2024-05-01T10:00:00+00:00", BASE},
                      ParseCase{"2024-05-01T00:30:00+14:30", BASE - 24h},
                      ParseCase{"2024-05-01T10:00:00.1234567891Z", BASE + 123456789ns},
                      ParseCase{"2024-05-01T10:00:00", std::nullopt},
                      ParseCase{"2024-05-01 10:00:00Z", std::nullopt},
                      ParseCase{"2024-05-01T10:00:00.Z", std::nullopt},
                      ParseCase{"2024-05-01T24:00:00Z", std::nullopt},
                      ParseCase{"2024-04-31T10:00:00Z", std::nullopt},
                      ParseCase{"2024-05-01T10:00:00+0200", std::nullopt},
                      ParseCase{"2024-05-01T10:00:00Z ", std::nullopt},
                      ParseCase{"9999-12-31T23:59:59Z", std::nullopt},  // past the clock's range
                      ParseCase{"1677-09-21T00:12:43.145224191Z", std::nullopt},
                      ParseCase{"2262-04-11T23:47:16.854775808Z", std::nullopt},
                      ParseCase{"1677-09-21T01:12:43.145224192+01:00", TimePoint::min()},
                      ParseCase{"", std::nullopt}));

// ---- History -------------------------------------------------------------

TEST(StatsAddHistoryEntry, EachEventChangesOnlyItsCounter) {
  // Check and Restart each raise their own counter by one, and Stop raises neither. The session
  // start stays empty because no Start was added.
  Stats stats;
  kr::stats::add_history_entry(stats, HistoryEvent::Check, "Frames: 5");
  kr::stats::add_history_entry(stats, HistoryEvent::Check, "Frames: 6");
  kr::stats::add_history_entry(stats, HistoryEvent::Restart, "Browser neu gestartet");
  kr::stats::add_history_entry(stats, HistoryEvent::Stop, std::nullopt);
  EXPECT_EQ(stats.total_checks, 2u);
  EXPECT_EQ(stats.total_restarts, 1u);
  EXPECT_FALSE(stats.session_start);
  ASSERT_EQ(stats.history.size(), 4u);
  EXPECT_EQ(stats.history[0].details, "Frames: 5");
  EXPECT_EQ(stats.history[3].event, HistoryEvent::Stop);
  // Entries are stamped inside add_history_entry, and two calls may read the same time, so equal
  // timestamps are allowed.
  EXPECT_LE(stats.history[0].timestamp, stats.history[3].timestamp);
}

// Reaching the top is neither an error nor a stop at the maximum: 4294967295 + 1 becomes 0, as
// unsigned arithmetic defines it.
TEST(StatsAddHistoryEntry, CountersWrapAtTheTopOfU32) {
  Stats stats{std::nullopt, UINT32_MAX, UINT32_MAX, {}};
  kr::stats::add_history_entry(stats, HistoryEvent::Check, "Frames: 1");
  kr::stats::add_history_entry(stats, HistoryEvent::Restart, "Browser neu gestartet");
  EXPECT_EQ(stats.total_checks, 0u);
  EXPECT_EQ(stats.total_restarts, 0u);
}

// The list starts with details "0" to "99"; the new entry pushes out "0", so "1" is now in front.
// The counter goes from 2 to 3 because it counts events, not the entries still held.
TEST(StatsAddHistoryEntry, OldestLeavesWhenTheBoundIsPassed) {
  Stats stats = many_entries(100);
  kr::stats::add_history_entry(stats, HistoryEvent::Check, "new");
  ASSERT_EQ(stats.history.size(), 100u);
  EXPECT_EQ(stats.history.front().details, "1");
  EXPECT_EQ(stats.history.back().details, "new");
  EXPECT_EQ(stats.total_checks, 3u) << "dropping an entry must not reduce the count";

  Stats long_list = many_entries(150);  // as loaded from an older file
  // One entry leaves for the one that comes in, 150 + 1 - 1, so a list that is too long stays as
  // long as it is and is not cut down to 100.
  kr::stats::add_history_entry(long_list, HistoryEvent::Stop, std::nullopt);
  EXPECT_EQ(long_list.history.size(), 150u);
  EXPECT_EQ(long_list.history.front().details, "1");
}

TEST(StatsAddHistoryEntry, SecondStartMovesTheSessionStart) {
  Stats stats;
  kr::stats::add_history_entry(stats, HistoryEvent::Start, std::nullopt);
  const TimePoint first = stats.session_start.value();
  // The session start may be read from the clock after the entry's timestamp, so the two need not
  // be equal, but it must not be earlier.
  EXPECT_GE(first, stats.history.back().timestamp);
  kr::stats::add_history_entry(stats, HistoryEvent::Stop, std::nullopt);
  // Stop leaves the session start in place; the next Start is what moves it.
  EXPECT_EQ(stats.session_start, first);
  kr::stats::add_history_entry(stats, HistoryEvent::Start, std::nullopt);
  EXPECT_GT(stats.session_start.value(), first);
  EXPECT_GE(stats.session_start.value(), stats.history.back().timestamp);
}

// ---- The two commands ------------------------------------------------------

TEST(GetStats, WithoutStartTime) {
  // Without a start the uptime is 0, not absent. The report calls its key session_start_time,
  // while the file calls it session_start.
  const kr::Guarded<Stats> held;
  EXPECT_EQ(kr::stats::to_json(kr::stats::get_stats(held)).dump(),
            R"({"session_start_time":null,"total_restarts":0,"total_checks":0,)"
            R"("uptime_seconds":0,"history":[]})");
}

TEST(GetStats, ReportsOffsetTextAndHistory) {
  Stats stats = one_entry({at("2024-05-01T10:00:00.5Z"), HistoryEvent::Restart, "x"});
  stats.session_start = at("2024-05-01T09:00:00.25Z");
  const kr::Guarded<Stats> held(stats);
  const auto report = kr::stats::get_stats(held);
  // The report writes the start with +00:00, whereas its history entries below keep the Z form
  // used in the file.
  EXPECT_EQ(report.session_start_time, "2024-05-01T09:00:00.250+00:00");
  EXPECT_GT(report.uptime_seconds, 0);
  EXPECT_EQ(kr::stats::to_json(report)["history"].dump(),
            R"([{"timestamp":"2024-05-01T10:00:00.500Z","event":"restart","details":"x"}])");
}

// Truncation toward zero: a start 3600.5 s ahead is -3600, not -3601; one
// 90.5 s ago is 90. The half second leaves room for a slow machine.
TEST(GetStats, UptimeIsTruncatedTowardZero) {
  kr::Guarded<Stats> held(Stats{kr::stats::now() + 3600s + 500ms, 0, 0, {}});
  EXPECT_EQ(kr::stats::get_stats(held).uptime_seconds, -3600);
  held.replace(Stats{kr::stats::now() - 90s - 500ms, 0, 0, {}});
  EXPECT_EQ(kr::stats::get_stats(held).uptime_seconds, 90);
}

using WriteResult = std::expected<void, std::string>;

// clear_stats and its answer, which comes from the writer's thread.
WriteResult clear_and_wait(kr::Guarded<Stats>& held) {
  // The callback refers to this local promise, so the function must not return before the answer
  // is there; get() below waits for it. An answer that does not come would hang the test, and a
  // second one would make set_value throw.
  std::promise<WriteResult> written;
  auto future = written.get_future();
  kr::stats::clear_stats(held, [&](WriteResult result) { written.set_value(std::move(result)); });
  return future.get();
}

// About 348 years: more nanoseconds than the clock's count holds.
TEST(GetStats, UptimeFromTheEarliestInstant) {
  // Subtracting TimePoint::min() from the present in nanoseconds would overflow 64 bits, so the
  // uptime has to be worked out in a coarser unit or in parts.
  const kr::Guarded<Stats> held(Stats{TimePoint::min(), 0, 0, {}});
  const auto report = kr::stats::get_stats(held);
  EXPECT_EQ(report.session_start_time, "1677-09-21T00:12:43.145224192+00:00");
  // Splits the span at 1970 so that neither part overflows: the seconds since then, plus the
  // 9223372036 whole seconds from the earliest instant up to it. The tolerance of two seconds
  // covers the dropped fraction and the time between the two clock readings.
  const auto expected =
      std::chrono::duration_cast<std::chrono::seconds>(kr::stats::now() - TimePoint{}).count() +
      9'223'372'036;
  EXPECT_NEAR(static_cast<double>(report.uptime_seconds), static_cast<double>(expected), 2.0);
}

TEST(ClearStats, ResetsAndWrites) {
  TempHome home;
  kr::Guarded<Stats> held(two_entries());
  // The file may be read just after the answer, because the write runs on another thread.
  ASSERT_TRUE(clear_and_wait(held));
  EXPECT_EQ(held.copy(), Stats{});
  EXPECT_EQ(kr::stats::read_stats_file(), Stats{});
}

TEST(ClearStats, ResetStaysWhenTheWriteFails) {
  TempHome base;
  write_text(base.dir() / "plain", "");
  // The home lies below a regular file, so opening anything there fails with ENOTDIR, whose system
  // text ends the expected message.
  ScopedEnv home("HOME", (base.dir() / "plain" / "home").string());
  kr::Guarded<Stats> held(two_entries());

  // The caller learns of the failure, but the reset in memory is not undone: the report afterwards
  // shows no start, no checks and no history.
  EXPECT_EQ(clear_and_wait(held),
            std::unexpected(std::string("Fehler beim Speichern: Not a directory")));
  const auto report = kr::stats::get_stats(held);
  EXPECT_FALSE(report.session_start_time);
  EXPECT_EQ(report.total_checks, 0u);
  EXPECT_TRUE(report.history.empty());
}

// The writer is held inside a write (its answer waits for the test): changes
// and clear_stats still return at once, every queued write is answered once,
// and the file ends at the newest record, each home its own.
TEST(QueuedWrites, NeverWaitForTheDiskAndEndAtTheNewestRecord) {
  TempHome first_home;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Two signals steer the writer's thread: entered tells the test that the callback is running,
  // and release lets that callback end.
  std::promise<void> entered;
  kr::stats::queue_stats_write(two_entries(), [&](WriteResult result) {
    EXPECT_TRUE(result);
    entered.set_value();
    released.wait();
  });
  // From here on the writer is known to be busy, so the calls below really meet a blocked queue.
  entered.get_future().wait();

  std::mutex mutex;
  std::vector<int> answered;
  kr::Guarded<Stats> held{Stats{}};
  for (int i = 0; i < 50; ++i) {
    // Queuing inside with() gives the writes the same order as the changes. A queue that waited
    // for the disk would hang here, since the writer is released further down.
    held.with([&](Stats& stats) {
      kr::stats::add_history_entry(stats, HistoryEvent::Check, std::to_string(i));
      // The index is captured by value because the callback runs after the loop has moved on; the
      // mutex guards the list, which the writer's thread fills.
      kr::stats::queue_stats_write(stats, [&, i](WriteResult result) {
        EXPECT_TRUE(result);
        std::scoped_lock lock(mutex);
        answered.push_back(i);
      });
    });
  }
  // Changes the home while writes for the first one are still waiting. They must land in the first
  // home all the same, so each write has to fix its target when it is queued.
  TempHome second_home;
  kr::stats::queue_stats_write(many_entries(3));
  std::promise<WriteResult> cleared;
  kr::stats::clear_stats(held, [&](WriteResult result) { cleared.set_value(result); });

  // Has to come before the flush, which would otherwise wait for a writer that waits for this
  // signal.
  release.set_value();
  kr::stats::flush_stats_writes();
  // Read without the mutex, which relies on the flush having let the callbacks finish. Writes may
  // be merged, but each one still gets its answer.
  EXPECT_EQ(answered.size(), 50u);
  EXPECT_TRUE(cleared.get_future().get());
  // The second home received three entries and then the reset, so the empty record is its newest.
  EXPECT_EQ(kr::stats::read_stats_file(), Stats{});
  ScopedEnv back("HOME", first_home.dir().string());
  const auto first = kr::stats::read_stats_file();
  ASSERT_TRUE(first);
  // The fifty checks are still there, so the reset queued under the second home did not reach this
  // file.
  EXPECT_EQ(first->total_checks, 50u);
  EXPECT_EQ(first->history.back().details, "49");
}

TEST(WriteStats, FailedWriteKeepsThePreviousFile) {
  TempHome home;
  ASSERT_TRUE(kr::stats::write_stats_file(two_entries()));
  const std::string before = read_text(stats_path(home));

  // Declared outside the block so that the size limit is lifted again before the results are
  // compared and the file is read.
  std::expected<void, std::string> result;
  {
    FileSizeLimit limit(64);
    result = kr::stats::write_stats_file(many_entries(100));
  }
  EXPECT_EQ(result, std::unexpected(std::string("Fehler beim Speichern: File too large")));
  EXPECT_EQ(read_text(stats_path(home)), before);
  // Nothing else may be left in the home, so a file begun by the failed write has to be removed.
  EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{".klivora-restarter-stats.json"});
}

}  // namespace
