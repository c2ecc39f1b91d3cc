// The statistics file as the program reads it at start-up, and the report of
// get_stats made from it: whatever the bytes, the reader answers with a
// record or one of its error texts; an accepted record is written as valid
// JSON of the file's shape, with date-times in their written form, and reads
// back equal.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "common/guarded.hpp"
#include "common/json_strict.hpp"
#include "common/utf8.hpp"
#include "stats/stats.hpp"

namespace {

using nlohmann::ordered_json;

constexpr std::string_view READ_ERROR = "Fehler beim Lesen der Statistiken: ";
constexpr std::string_view PARSE_ERROR = "Fehler beim Parsen der Statistiken: ";
constexpr std::array<std::string_view, 5> EVENTS = {"start", "stop", "restart", "check", "error"};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// YYYY-MM-DDTHH:MM:SS, then a fraction of 3, 6 or 9 digits that does not end
// in a group of three zeros (the shortest exact one), then `ending`.
bool is_written_date_time(std::string_view text, std::string_view ending) {
  if (!text.ends_with(ending)) return false;
  text.remove_suffix(ending.size());
  constexpr std::string_view PATTERN = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < PATTERN.size()) return false;
  for (std::size_t i = 0; i < PATTERN.size(); ++i) {
    if (PATTERN[i] == 'd' ? !is_digit(text[i]) : text[i] != PATTERN[i]) return false;
  }
  const std::string_view fraction = text.substr(PATTERN.size());
  if (fraction.empty()) return true;
  if (fraction.front() != '.') return false;
  const std::string_view digits = fraction.substr(1);
  if (digits.size() != 3 && digits.size() != 6 && digits.size() != 9) return false;
  for (const char c : digits) {
    if (!is_digit(c)) return false;
  }
  return !digits.ends_with("000");
}

bool is_count(const ordered_json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX;
}

bool keys_are(const ordered_json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  auto key = keys.begin();
  for (const auto& [name, value] : object.items()) {
    if (name != *key++) return false;
  }
  return true;
}

// The shape of the file: the four members in order, each entry with its
// three members in order, known event names, date-times as written.
void check_shape(const ordered_json& file) {
  FUZZ_CHECK(keys_are(file, {"session_start", "total_restarts", "total_checks", "history"}));
  const auto& start = file["session_start"];
  FUZZ_CHECK(start.is_null() ||
             (start.is_string() && is_written_date_time(start.get<std::string>(), "Z")));
  FUZZ_CHECK(is_count(file["total_restarts"]) && is_count(file["total_checks"]));
  FUZZ_CHECK(file["history"].is_array());
  for (const auto& entry : file["history"]) {
    FUZZ_CHECK(keys_are(entry, {"timestamp", "event", "details"}));
    FUZZ_CHECK(entry["timestamp"].is_string() &&
               is_written_date_time(entry["timestamp"].get<std::string>(), "Z"));
    FUZZ_CHECK(entry["event"].is_string());
    FUZZ_CHECK(std::ranges::find(EVENTS, entry["event"].get<std::string>()) != EVENTS.end());
    FUZZ_CHECK(entry["details"].is_null() || entry["details"].is_string());
  }
}

// Two blanks per level, no blank at a line's end, no newline at the end.
void check_layout(std::string_view text) {
  FUZZ_CHECK(text.starts_with("{\n") && text.ends_with("\n}"));
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    const std::size_t end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, end - line_start);
    FUZZ_CHECK(!line.empty() && line.back() != ' ');
    FUZZ_CHECK(line.find_first_not_of(' ') % 2 == 0);
    line_start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto stats = kr::stats::stats_from_file_text(text);
  if (!stats) {
    const std::string& error = stats.error();
    FUZZ_CHECK(error.starts_with(READ_ERROR) || error.starts_with(PARSE_ERROR));
    FUZZ_CHECK(error.size() > PARSE_ERROR.size());
    FUZZ_CHECK(kr::is_valid_utf8(error));
    return 0;
  }

  const auto written = kr::stats::stats_file_text(*stats);
  FUZZ_CHECK(written.has_value());
  const auto file = kr::parse_json_strict(*written);
  FUZZ_CHECK(file.has_value());
  check_shape(ordered_json::parse(*written));
  check_layout(*written);
  FUZZ_CHECK(kr::stats::stats_from_file_text(*written) == stats);

  // The report carries the same instants, with "+00:00" for the start.
  const kr::Guarded<kr::stats::Stats> held(*stats);
  const auto report = kr::stats::get_stats(held);
  FUZZ_CHECK(report.session_start_time.has_value() == stats->session_start.has_value());
  if (report.session_start_time) {
    FUZZ_CHECK(is_written_date_time(*report.session_start_time, "+00:00"));
    FUZZ_CHECK(kr::stats::parse_rfc3339(*report.session_start_time) == *stats->session_start);
  } else {
    FUZZ_CHECK(report.uptime_seconds == 0);
  }
  FUZZ_CHECK(report.history == stats->history);
  // The page's answer carries the same figures and every entry.
  const auto answer = kr::stats::to_json(report);
  FUZZ_CHECK(answer["history"].size() == report.history.size());
  FUZZ_CHECK(answer["total_checks"] == report.total_checks);
  return 0;
}
