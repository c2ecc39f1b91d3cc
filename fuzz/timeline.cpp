// The timeline file as the program reads it at start-up: whatever the bytes,
// the reader answers with a timeline or one of its error texts; an accepted
// timeline has its hours in order, each within its hour, and is written as
// text that reads back equal; the page's answer carries every bucket.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "common/json_file.hpp"
#include "common/utf8.hpp"
#include "stats/timeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view READ_ERROR = "Fehler beim Lesen der Zeitleiste: ";
  constexpr std::string_view PARSE_ERROR = "Fehler beim Parsen der Zeitleiste: ";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto timeline = kr::stats::timeline_from_file_text(text);
  if (!timeline) {
    const std::string& error = timeline.error();
    FUZZ_CHECK(error.starts_with(READ_ERROR) || error.starts_with(PARSE_ERROR));
    FUZZ_CHECK(kr::is_valid_utf8(error));
    return 0;
  }
  for (std::size_t i = 0; i < timeline->buckets.size(); ++i) {
    const auto& bucket = timeline->buckets[i];
    FUZZ_CHECK(bucket.monitored_seconds >= 0 && bucket.monitored_seconds <= 3600);
    if (i > 0) FUZZ_CHECK(timeline->buckets[i - 1].hour < bucket.hour);
  }
  const auto answer = kr::stats::to_json(*timeline);
  FUZZ_CHECK(answer.size() == timeline->buckets.size());
  const auto written = kr::json_file_text(answer);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(kr::stats::timeline_from_file_text(*written) == timeline);
  return 0;
}
