#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/guarded.hpp"

namespace kr::stats {

inline constexpr std::string_view STATS_FILE_NAME = ".klivora-restarter-stats.json";
inline constexpr std::size_t MAX_HISTORY = 100;

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class HistoryEvent { Start, Stop, Restart, Check, Error };

struct HistoryEntry {
  TimePoint timestamp;
  HistoryEvent event;
  std::optional<std::string> details;
  bool operator==(const HistoryEntry&) const = default;
};

struct Stats {
  std::optional<TimePoint> session_start;
  std::uint32_t total_restarts = 0;
  std::uint32_t total_checks = 0;
  std::deque<HistoryEntry> history;
  bool operator==(const Stats&) const = default;
};

// The record lives behind one lock shared by the application state and the
// monitor task.
using SharedStats = std::shared_ptr<Guarded<Stats>>;

struct StatsReport {
  std::optional<std::string> session_start_time;
  std::uint32_t total_restarts = 0;
  std::uint32_t total_checks = 0;
  std::int64_t uptime_seconds = 0;
  std::deque<HistoryEntry> history;
};

TimePoint now();
std::string format_rfc3339(TimePoint time);  // UTC, "Z", 0/3/6/9 fraction digits
std::expected<TimePoint, std::string> parse_rfc3339(std::string_view text);
std::string_view event_name(HistoryEvent event);

// The report as the page receives it; keys in the order the file uses.
nlohmann::ordered_json to_json(const StatsReport& report);

std::optional<std::filesystem::path> stats_file_path();
// The file's content and back, with the file functions' error texts.
std::expected<Stats, std::string> stats_from_file_text(std::string_view text);
std::expected<std::string, std::string> stats_file_text(const Stats& stats);

std::expected<Stats, std::string> read_stats_file();
// Writes at once, on the calling thread.
std::expected<void, std::string> write_stats_file(const Stats& stats);

// What became of a queued write: nothing or the error text of
// write_stats_file. Runs on the writer's thread.
using WriteDone = std::function<void(std::expected<void, std::string>)>;

// Hands a copy of the record to the one writer of the statistics file and
// returns without touching the disk, so a slow disk never holds the lock or
// the thread that changed the record. The caller holds the lock: the copies
// reach the writer in the order of the changes, and the file goes only
// forward. A copy that a newer one replaced before the writer got to it is
// skipped (the newer one holds its change as well); its `done` gets the
// result of the write that covered it. The file's place is taken now.
void queue_stats_write(const Stats& stats, WriteDone done = {});

// Returns once every write queued before the call has ended. The program
// calls it before it ends; tests before they read the file.
void flush_stats_writes();

// The caller holds the lock and queues the write before releasing it.
void add_history_entry(Stats& stats, HistoryEvent event, std::optional<std::string> details);

StatsReport get_stats(const Guarded<Stats>& held);
// Resets the record at once and hands `done` the result of writing the reset
// record, from the writer's thread.
void clear_stats(Guarded<Stats>& held, WriteDone done);

}  // namespace kr::stats
