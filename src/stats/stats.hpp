#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

nlohmann::ordered_json to_json(const StatsReport& report);

std::optional<std::filesystem::path> stats_file_path();
// The file's content and back, with the file functions' error texts.
std::expected<Stats, std::string> stats_from_file_text(std::string_view text);
std::expected<std::string, std::string> stats_file_text(const Stats& stats);

std::expected<Stats, std::string> read_stats_file();
std::expected<void, std::string> write_stats_file(const Stats& stats);

// The caller holds the lock and writes the file before releasing it.
void add_history_entry(Stats& stats, HistoryEvent event, std::optional<std::string> details);

StatsReport get_stats(const Guarded<Stats>& held);
std::expected<void, std::string> clear_stats(Guarded<Stats>& held);

}  // namespace kr::stats
