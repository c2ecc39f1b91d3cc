// Date-times of the statistics file: any text the reader accepts is an
// instant whose written form reads back as the same instant, and every
// instant the clock can hold (all 2^64 counts of nanoseconds) is written and
// read back without loss; the uptime of get_stats stays defined for each.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.hpp"
#include "common/guarded.hpp"
#include "stats/stats.hpp"

namespace {

using kr::stats::TimePoint;

// A text already in the written form: upper-case T and Z, no leap second,
// the shortest exact fraction. The reader and writer must agree on it.
bool is_written_form(std::string_view text) {
  if (text.size() < 20 || text.back() != 'Z' || text[10] != 'T') return false;
  if (text.substr(17, 2) == "60") return false;
  const std::string_view fraction = text.substr(19, text.size() - 20);
  if (fraction.empty()) return true;
  const std::size_t digits = fraction.size() - 1;
  return fraction.front() == '.' && (digits == 3 || digits == 6 || digits == 9) &&
         !fraction.ends_with("000") &&
         fraction.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// Whole seconds from `from` to `to`, truncated toward zero, computed wide.
std::int64_t reference_uptime(TimePoint from, TimePoint to) {
  __extension__ typedef __int128 Wide;
  const Wide nanos = Wide{to.time_since_epoch().count()} - from.time_since_epoch().count();
  return static_cast<std::int64_t>(nanos / 1'000'000'000);
}

void check_instant(TimePoint time) {
  const std::string text = kr::stats::format_rfc3339(time);
  FUZZ_CHECK(is_written_form(text));
  FUZZ_CHECK(kr::stats::parse_rfc3339(text) == time);

  const TimePoint before = kr::stats::now();
  const kr::Guarded<kr::stats::Stats> held(kr::stats::Stats{time, 0, 0, {}});
  const auto report = kr::stats::get_stats(held);
  const TimePoint after = kr::stats::now();
  FUZZ_CHECK(report.session_start_time == text.substr(0, text.size() - 1) + "+00:00");
  FUZZ_CHECK(report.uptime_seconds >= reference_uptime(time, before));
  FUZZ_CHECK(report.uptime_seconds <= reference_uptime(time, after));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto time = kr::stats::parse_rfc3339(text)) {
    check_instant(*time);
    if (is_written_form(text)) FUZZ_CHECK(kr::stats::format_rfc3339(*time) == text);
  } else {
    FUZZ_CHECK(!time.error().empty());
  }

  // The first eight bytes as a count of nanoseconds.
  if (size >= sizeof(std::int64_t)) {
    std::int64_t count = 0;
    std::memcpy(&count, data, sizeof count);
    check_instant(TimePoint{std::chrono::nanoseconds{count}});
  }
  return 0;
}
