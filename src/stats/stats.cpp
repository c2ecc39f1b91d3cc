#include "stats/stats.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/fill.hpp"
#include "common/json_file.hpp"
#include "common/paths.hpp"

namespace kr::stats {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The file's name in the reader's messages.
constexpr std::string_view SUBJECT = "Statistiken";

constexpr std::array<std::pair<HistoryEvent, std::string_view>, 5> EVENT_NAMES{{
    {HistoryEvent::Start, "start"},
    {HistoryEvent::Stop, "stop"},
    {HistoryEvent::Restart, "restart"},
    {HistoryEvent::Check, "check"},
    {HistoryEvent::Error, "error"},
}};

std::optional<HistoryEvent> event_from_name(std::string_view name) {
  for (const auto& [event, text] : EVENT_NAMES) {
    if (text == name) return event;
  }
  return std::nullopt;
}

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// Whole seconds (rounded down) and the nanoseconds past them. Splitting the
// count keeps every step inside the clock's range: a day or a second taken
// back to nanoseconds overflows on the first and last day the clock holds.
struct SplitTime {
  std::int64_t seconds;
  std::int64_t nanos;  // 0 to 999'999'999
};

SplitTime split(TimePoint time) {
  const std::int64_t count = time.time_since_epoch().count();
  SplitTime out{count / NANOS_PER_SECOND, count % NANOS_PER_SECOND};
  if (out.nanos < 0) {
    out.nanos += NANOS_PER_SECOND;
    --out.seconds;
  }
  return out;
}

// Writes `value` as exactly `width` decimal digits.
void put_digits(char* at, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Date, time and the shortest of 0/3/6/9 fraction digits that is exact.
// Written digit by digit: snprintf took most of the time of a full
// history's answer to the page.
std::string format_without_offset(TimePoint time) {
  const auto [whole, nanos] = split(time);
  const std::chrono::sys_seconds second{seconds{whole}};
  const auto day = std::chrono::floor<days>(second);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{second - day};
  std::array<char, 48> buffer{};
  int n = 0;
  if (const int year = int(date.year()); year >= 0 && year <= 9999) {
    put_digits(buffer.data(), year, 4);
    buffer[4] = '-';
    put_digits(buffer.data() + 5, unsigned(date.month()), 2);
    buffer[7] = '-';
    put_digits(buffer.data() + 8, unsigned(date.day()), 2);
    buffer[10] = 'T';
    put_digits(buffer.data() + 11, clock.hours().count(), 2);
    buffer[13] = ':';
    put_digits(buffer.data() + 14, clock.minutes().count(), 2);
    buffer[16] = ':';
    put_digits(buffer.data() + 17, clock.seconds().count(), 2);
    n = 19;
  } else {
    n = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02ld:%02ld:%02lld", year,
                      unsigned(date.month()), unsigned(date.day()), long(clock.hours().count()),
                      long(clock.minutes().count()),
                      static_cast<long long>(clock.seconds().count()));
  }
  const auto fraction = [&](std::int64_t value, int width) {
    buffer[static_cast<std::size_t>(n)] = '.';
    put_digits(buffer.data() + n + 1, value, width);
    n += width + 1;
  };
  if (nanos == 0) {
  } else if (nanos % 1'000'000 == 0) {
    fraction(nanos / 1'000'000, 3);
  } else if (nanos % 1'000 == 0) {
    fraction(nanos / 1'000, 6);
  } else {
    fraction(nanos, 9);
  }
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

ordered_json entry_to_json(const HistoryEntry& entry) {
  ordered_json out = ordered_json::object();
  out["timestamp"] = format_rfc3339(entry.timestamp);
  out["event"] = event_name(entry.event);
  out["details"] = entry.details ? ordered_json(*entry.details) : ordered_json(nullptr);
  return out;
}

ordered_json history_to_json(const std::deque<HistoryEntry>& history) {
  ordered_json out = ordered_json::array();
  for (const auto& entry : history) out.push_back(entry_to_json(entry));
  return out;
}

ordered_json stats_to_json(const Stats& stats) {
  ordered_json out = ordered_json::object();
  out["session_start"] =
      stats.session_start ? ordered_json(format_rfc3339(*stats.session_start)) : ordered_json();
  out["total_restarts"] = stats.total_restarts;
  out["total_checks"] = stats.total_checks;
  out["history"] = history_to_json(stats.history);
  return out;
}

using Decoded = std::expected<void, std::string>;

Decoded fail(std::string text) {
  return std::unexpected(std::move(text));
}

Decoded read_count(const json& object, const char* key, std::uint32_t& out) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(fill("key '{}' not found", {key}));
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
    return fail(
        fill("'{}' must be a whole number from 0 to 4294967295, but is {}", {key, it->dump()}));
  }
  out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  return {};
}

Decoded read_time(const json& value, const std::string& where, TimePoint& out) {
  if (!value.is_string()) {
    return fail(fill("type of '{}' must be string, but is {}", {where, value.type_name()}));
  }
  auto time = parse_rfc3339(value.get<std::string>());
  if (!time) return fail(fill("'{}': {}", {where, time.error()}));
  out = *time;
  return {};
}

Decoded read_entry(const json& value, std::size_t index, HistoryEntry& out) {
  const std::string where = fill("history[{}]", {std::to_string(index)});
  if (!value.is_object()) {
    return fail(fill("type of '{}' must be object, but is {}", {where, value.type_name()}));
  }
  const auto timestamp = value.find("timestamp");
  if (timestamp == value.end()) return fail(fill("key '{}.timestamp' not found", {where}));
  if (auto ok = read_time(*timestamp, where + ".timestamp", out.timestamp); !ok) return ok;

  const auto event = value.find("event");
  if (event == value.end()) return fail(fill("key '{}.event' not found", {where}));
  if (!event->is_string()) {
    return fail(fill("type of '{}.event' must be string, but is {}", {where, event->type_name()}));
  }
  const auto kind = event_from_name(event->get<std::string>());
  if (!kind) return fail(fill("unknown event '{}' in '{}'", {event->get<std::string>(), where}));
  out.event = *kind;

  out.details.reset();
  if (const auto details = value.find("details"); details != value.end() && !details->is_null()) {
    if (!details->is_string()) {
      return fail(fill("type of '{}.details' must be string or null, but is {}",
                       {where, details->type_name()}));
    }
    out.details = details->get<std::string>();
  }
  return {};
}

std::expected<Stats, std::string> stats_from_json(const json& value) {
  if (!value.is_object()) {
    return std::unexpected(fill("type must be object, but is {}", {value.type_name()}));
  }
  Stats stats;
  if (const auto start = value.find("session_start"); start != value.end() && !start->is_null()) {
    TimePoint time;
    if (auto ok = read_time(*start, "session_start", time); !ok) {
      return std::unexpected(ok.error());
    }
    stats.session_start = time;
  }
  if (auto ok = read_count(value, "total_restarts", stats.total_restarts); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = read_count(value, "total_checks", stats.total_checks); !ok) {
    return std::unexpected(ok.error());
  }
  const auto history = value.find("history");
  if (history == value.end()) return std::unexpected(std::string("key 'history' not found"));
  if (!history->is_array()) {
    return std::unexpected(
        fill("type of 'history' must be array, but is {}", {history->type_name()}));
  }
  // A longer list than the bound is kept whole: trimming it here would drop
  // entries the user never saw being removed.
  for (std::size_t i = 0; i < history->size(); ++i) {
    HistoryEntry entry{};
    if (auto ok = read_entry((*history)[i], i, entry); !ok) return std::unexpected(ok.error());
    stats.history.push_back(std::move(entry));
  }
  return stats;
}

// The file is rewritten at every check, for days: its content is flushed each
// time, its name is left to the file system (a power cut may cost the last
// count, never the file).
constexpr Durability DURABILITY = Durability::Content;

// Every write of the file, whichever thread makes it.
std::expected<void, std::string> write_stats_to(const std::optional<std::filesystem::path>& path,
                                                const Stats& stats) {
  return write_json_file(path, stats_to_json(stats), FileMode::KeepExisting, DURABILITY);
}

// The one writer of the statistics file: a thread that writes the newest
// queued record of each path. Lives until the process ends; its destructor
// (at exit) writes what is still queued before it joins the thread.
class StatsWriter {
 public:
  static StatsWriter& instance() {
    static StatsWriter writer;
    return writer;
  }
  StatsWriter(const StatsWriter&) = delete;
  StatsWriter& operator=(const StatsWriter&) = delete;

  void queue(std::optional<std::filesystem::path> path, const Stats& stats, WriteDone done) {
    std::scoped_lock lock(mutex_);
    auto job = std::find_if(queued_.begin(), queued_.end(),
                            [&](const Job& queued) { return queued.path == path; });
    if (job == queued_.end()) {
      queued_.push_back(Job{std::move(path), stats, {}});
      job = std::prev(queued_.end());
    } else {
      job->stats = stats;
    }
    if (done) job->done.push_back(std::move(done));
    // Started with the first write, so a process that never writes has no
    // thread for it.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_count_ + (queued_.empty() ? 0 : 1);
    idle_.wait(lock, [&] { return written_count_ >= target && !writing_; });
  }

  ~StatsWriter() {
    {
      std::scoped_lock lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  StatsWriter() = default;

  struct Job {
    std::optional<std::filesystem::path> path;
    Stats stats;
    std::vector<WriteDone> done;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return !queued_.empty() || stopping_; });
      if (queued_.empty()) return;
      std::vector<Job> jobs = std::exchange(queued_, {});
      const std::uint64_t batch = ++queued_count_;
      writing_ = true;
      lock.unlock();
      for (auto& job : jobs) {
        const auto result = write_stats_to(job.path, job.stats);
        for (auto& done : job.done) {
          try {
            done(result);
          } catch (...) {
            // Whoever waited for this write cannot be told otherwise.
          }
        }
      }
      jobs.clear();
      lock.lock();
      written_count_ = batch;
      writing_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<Job> queued_;
  std::uint64_t queued_count_ = 0;   // batches taken by the thread
  std::uint64_t written_count_ = 0;  // batches it has finished
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Truncated toward zero. The difference in nanoseconds overflows when the
// start lies near the edge of the clock's range, so seconds and nanoseconds
// are taken apart.
std::int64_t whole_seconds_between(TimePoint from, TimePoint to) {
  const auto a = split(from), b = split(to);
  std::int64_t whole = b.seconds - a.seconds;
  const std::int64_t nanos = b.nanos - a.nanos;
  if (whole > 0 && nanos < 0) --whole;
  if (whole < 0 && nanos > 0) ++whole;
  return whole;
}

}  // namespace

TimePoint now() {
  return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

std::string format_rfc3339(TimePoint time) {
  return format_without_offset(time) + "Z";
}

std::expected<TimePoint, std::string> parse_rfc3339(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected(fill("invalid RFC 3339 date-time '{}'", {text}));
  };
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return invalid();
  }
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{unsigned(*month)},
                                         std::chrono::day{unsigned(*day)}};
  // 60 is a leap second; it is counted as the first second of the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return invalid();

  std::size_t pos = 19;
  std::int64_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    int scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += (text[pos] - '0') * scale;  // digits past nanoseconds are dropped
      scale /= 10;
      ++pos;
    }
    if (pos == first) return invalid();
  }

  std::int64_t offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return invalid();
    offset_seconds = (text[pos] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return invalid();
  }
  if (pos != text.size()) return invalid();

  const std::int64_t day_count = std::chrono::sys_days{date}.time_since_epoch().count();
  std::int64_t utc_seconds =
      day_count * 86400 + *hour * 3600 + *minute * 60 + *second - offset_seconds;
  // Before 1970 the fraction is taken from the next second down, so that the
  // earliest instant of the clock, whose whole second alone lies out of its
  // range, is read as well.
  if (utc_seconds < 0 && fraction > 0) {
    ++utc_seconds;
    fraction -= NANOS_PER_SECOND;
  }
  std::int64_t total = 0;
  if (__builtin_mul_overflow(utc_seconds, NANOS_PER_SECOND, &total) ||
      __builtin_add_overflow(total, fraction, &total)) {
    return std::unexpected(fill("date-time '{}' is out of range", {text}));
  }
  return TimePoint{nanoseconds{total}};
}

std::string_view event_name(HistoryEvent event) {
  for (const auto& [kind, text] : EVENT_NAMES) {
    if (kind == event) return text;
  }
  return "error";
}

nlohmann::ordered_json to_json(const StatsReport& report) {
  ordered_json out = ordered_json::object();
  out["session_start_time"] =
      report.session_start_time ? ordered_json(*report.session_start_time) : ordered_json();
  out["total_restarts"] = report.total_restarts;
  out["total_checks"] = report.total_checks;
  out["uptime_seconds"] = report.uptime_seconds;
  out["history"] = history_to_json(report.history);
  return out;
}

std::optional<std::filesystem::path> stats_file_path() {
  auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / STATS_FILE_NAME;
}

std::expected<Stats, std::string> stats_from_file_text(std::string_view text) {
  return json_record_from_text<Stats>(text, SUBJECT, stats_from_json);
}

std::expected<std::string, std::string> stats_file_text(const Stats& stats) {
  return json_file_text(stats_to_json(stats));
}

std::expected<Stats, std::string> read_stats_file() {
  return read_json_record<Stats>(stats_file_path(), SUBJECT, stats_from_json);
}

std::expected<void, std::string> write_stats_file(const Stats& stats) {
  return write_stats_to(stats_file_path(), stats);
}

void queue_stats_write(const Stats& stats, WriteDone done) {
  StatsWriter::instance().queue(stats_file_path(), stats, std::move(done));
}

void flush_stats_writes() {
  StatsWriter::instance().flush();
}

void add_history_entry(Stats& stats, HistoryEvent event, std::optional<std::string> details) {
  const TimePoint timestamp = now();
  switch (event) {
    case HistoryEvent::Start:
      stats.session_start = now();
      break;
    case HistoryEvent::Restart:
      ++stats.total_restarts;  // unsigned: wraps to 0 past the maximum
      break;
    case HistoryEvent::Check:
      ++stats.total_checks;
      break;
    case HistoryEvent::Stop:
    case HistoryEvent::Error:
      break;
  }
  stats.history.push_back(HistoryEntry{timestamp, event, std::move(details)});
  // Only one entry leaves per addition, so a longer list loaded from the file
  // keeps its length.
  if (stats.history.size() > MAX_HISTORY) stats.history.pop_front();
}

StatsReport get_stats(const Guarded<Stats>& held) {
  return held.with([](const Stats& stats) {
    StatsReport report;
    if (stats.session_start) {
      report.session_start_time = format_without_offset(*stats.session_start) + "+00:00";
      report.uptime_seconds = whole_seconds_between(*stats.session_start, now());
    }
    report.total_restarts = stats.total_restarts;
    report.total_checks = stats.total_checks;
    report.history = stats.history;
    return report;
  });
}

void clear_stats(Guarded<Stats>& held, WriteDone done) {
  held.with([&](Stats& stats) {
    // The reset stays even if the file cannot be written.
    stats = Stats{};
    queue_stats_write(stats, std::move(done));
  });
}

}  // namespace kr::stats
