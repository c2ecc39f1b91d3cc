#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "stats/stats.hpp"

namespace kr::stats {

// The days the timeline looks back.
inline constexpr int TIMELINE_DAYS = 30;

using Hour = std::chrono::sys_time<std::chrono::hours>;

// What one hour of the wall clock saw, in an hour in which the program
// monitored. Checks are counted by outcome: answered (`checks`, of them
// `running` without a timeout) or failed by kind.
struct HourBucket {
  Hour hour{};
  std::int64_t monitored_seconds = 0;
  std::uint32_t checks = 0;
  std::uint32_t running = 0;
  std::uint32_t refused = 0;
  std::uint32_t unreachable = 0;
  std::uint32_t offline = 0;
  std::uint32_t restarts = 0;
  std::uint32_t held_back = 0;               // a timeout answered while restarts were held back
  std::optional<std::int32_t> first_frames;  // at the hour's first and last answered check
  std::optional<std::int32_t> last_frames;
  bool operator==(const HourBucket&) const = default;
};

// Oldest first, one bucket an hour at most.
struct Timeline {
  std::vector<HourBucket> buckets;
  bool operator==(const Timeline&) const = default;
};

enum class CheckOutcome { Running, Timeout, Refused, Unreachable, Offline };

struct CheckRecord {
  TimePoint time;
  CheckOutcome outcome = CheckOutcome::Running;
  std::optional<std::int32_t> frames;  // answered checks
  bool restarted = false;
  bool held_back = false;
};

Hour hour_of(TimePoint time);

// `length` of monitoring that ended at `end` (by the wall clock), split over
// the hours it spans.
void add_monitored(Timeline& timeline, TimePoint end, std::chrono::seconds length);
void add_check(Timeline& timeline, const CheckRecord& check);
// Drops the buckets older than TIMELINE_DAYS before `now`'s hour.
void drop_old(Timeline& timeline, TimePoint now);

// The buckets as the page and the file hold them.
nlohmann::ordered_json to_json(const Timeline& timeline);
std::expected<Timeline, std::string> timeline_from_json(const nlohmann::json& value);

// $XDG_STATE_HOME/klivora-rizarozud/timeline.json (~/.local/state/…).
std::optional<std::filesystem::path> timeline_file_path();
std::expected<Timeline, std::string> timeline_from_file_text(std::string_view text);
// A missing file is an empty timeline.
std::expected<Timeline, std::string> read_timeline_file();
// Mode 0600 in a folder made 0700, replaced atomically.
std::expected<void, std::string> write_timeline_file(const Timeline& timeline);

}  // namespace kr::stats
