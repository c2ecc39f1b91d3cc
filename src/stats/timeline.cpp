/*
 * Keeps an hour-by-hour record of monitoring and turns it into JSON and back for a file in the
 * state folder. Monitoring time and check results both go through one lookup that finds or creates
 * the bucket of an hour, so the list stays sorted with no hour twice. Reading accepts a list only
 * in that order, because the lookup is a binary search that depends on it. Old hours go only when
 * the caller asks for it with the current time.
 */
#include "stats/timeline.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "common/fill.hpp"
#include "common/json_file.hpp"
#include "common/paths.hpp"
#include "common/posix.hpp"

namespace kr::stats {
namespace {

using json = nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view SUBJECT = "Zeitleiste";

// The binary search needs sorted buckets, and inserting at the position it returns keeps them
// sorted. With 10:00 and 12:00 stored, asking for 11:00 inserts between them, and asking again
// finds that bucket. The reference holds only until the next insertion, which may move the
// vector's elements.
HourBucket& bucket_for(Timeline& timeline, Hour hour) {
  auto& buckets = timeline.buckets;
  auto at = std::ranges::lower_bound(buckets, hour, {}, &HourBucket::hour);
  if (at == buckets.end() || at->hour != hour) {
    HourBucket bucket;
    bucket.hour = hour;
    at = buckets.insert(at, bucket);
  }
  return *at;
}

using Decoded = std::expected<void, std::string>;

// Checks the range before converting, since the conversion itself would wrap a number too large
// for the field. Unsigned JSON integers are compared as 64-bit unsigned and the others as signed,
// so 4294967296 and -1 are both refused for a 32-bit unsigned counter. A value written as 3.0 is
// not an integer here and fails too. `out` is untouched on failure.
template <class Number>
Decoded read_number(const json& object, const std::string& where, const char* key, Number& out) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fill("key '{}.{}' not found", {where, key}));
  const bool fits = it->is_number_integer() &&
                    (it->is_number_unsigned()
                         ? it->get<std::uint64_t>() <=
                               static_cast<std::uint64_t>(std::numeric_limits<Number>::max())
                         : it->get<std::int64_t>() >= std::numeric_limits<Number>::min() &&
                               it->get<std::int64_t>() <= std::numeric_limits<Number>::max());
  if (!fits)
    return std::unexpected(
        fill("'{}.{}' must be a whole number in range, but is {}", {where, key, it->dump()}));
  out = it->get<Number>();
  return {};
}

// A missing key and null both mean that no frames were seen and leave `out` alone; a value that is
// present must pass the range check.
Decoded read_frames(const json& object, const std::string& where, const char* key,
                    std::optional<std::int32_t>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  std::int32_t value = 0;
  if (auto ok = read_number(object, where, key, value); !ok) return ok;
  out = value;
  return {};
}

Decoded read_bucket(const json& value, std::size_t index, HourBucket& out) {
  const std::string where = fill("[{}]", {std::to_string(index)});
  if (!value.is_object())
    return std::unexpected(
        fill("type of '{}' must be object, but is {}", {where, value.type_name()}));
  const auto hour = value.find("hour");
  if (hour == value.end() || !hour->is_string())
    return std::unexpected(fill("'{}.hour' must be a time", {where}));
  const auto time = parse_rfc3339(hour->get<std::string>());
  if (!time) return std::unexpected(fill("'{}.hour': {}", {where, time.error()}));
  out.hour = hour_of(*time);
  // hour_of rounds down, so 12:30 gives 12:00 and the two differ. Accepting it would file the
  // bucket under an hour the text did not name.
  if (*time != TimePoint(out.hour))
    return std::unexpected(fill("'{}.hour' is not the start of an hour", {where}));
  for (auto [key, field] : {std::pair{"checks", &HourBucket::checks},
                            {"running", &HourBucket::running},
                            {"refused", &HourBucket::refused},
                            {"unreachable", &HourBucket::unreachable},
                            {"offline", &HourBucket::offline},
                            {"restarts", &HourBucket::restarts},
                            {"held_back", &HourBucket::held_back}}) {
    if (auto ok = read_number(value, where, key, out.*field); !ok) return ok;
  }
  if (auto ok = read_number(value, where, "monitored_seconds", out.monitored_seconds); !ok)
    return ok;
  // The field's type allows far larger numbers; 3600 is the ceiling that add_monitored keeps as
  // well.
  if (out.monitored_seconds < 0 || out.monitored_seconds > 3600)
    return std::unexpected(fill("'{}.monitored_seconds' must lie within the hour", {where}));
  if (auto ok = read_frames(value, where, "first_frames", out.first_frames); !ok) return ok;
  return read_frames(value, where, "last_frames", out.last_frames);
}

}  // namespace

Hour hour_of(TimePoint time) {
  return std::chrono::floor<std::chrono::hours>(time);
}

void add_monitored(Timeline& timeline, TimePoint end, std::chrono::seconds length) {
  using std::chrono::seconds;
  if (length <= seconds::zero()) return;
  // On whole seconds, so the pieces add up to the length exactly.
  const auto last = std::chrono::floor<seconds>(end);
  // An end of 12:10:00.7 with a length of 1200 seconds covers 11:50:00 to 12:10:00, so the loop
  // books 600 seconds on 11:00 and 600 on 12:00.
  auto start = last - length;
  while (start < last) {
    const Hour hour = hour_of(start);
    const auto piece_end = std::min(last, std::chrono::sys_seconds(hour + std::chrono::hours(1)));
    auto& bucket = bucket_for(timeline, hour);
    // A wall clock set back may bring an hour round twice: it still holds 3600 at most.
    bucket.monitored_seconds =
        std::min<std::int64_t>(3600, bucket.monitored_seconds + (piece_end - start).count());
    start = piece_end;
  }
}

void add_check(Timeline& timeline, const CheckRecord& check) {
  auto& bucket = bucket_for(timeline, hour_of(check.time));
  switch (check.outcome) {
    case CheckOutcome::Running:
      // A running answer is also an answered check, so it falls through and counts in both.
      ++bucket.running;
      [[fallthrough]];
    case CheckOutcome::Timeout:
      ++bucket.checks;
      if (check.frames) {
        // First and last follow the order of the calls, not the times in the records. An answer
        // without frames changes neither.
        if (!bucket.first_frames) bucket.first_frames = check.frames;
        bucket.last_frames = check.frames;
      }
      break;
    case CheckOutcome::Refused:
      ++bucket.refused;
      break;
    case CheckOutcome::Unreachable:
      ++bucket.unreachable;
      break;
    case CheckOutcome::Offline:
      ++bucket.offline;
      break;
  }
  if (check.restarted) ++bucket.restarts;
  if (check.held_back) ++bucket.held_back;
}

void drop_old(Timeline& timeline, TimePoint now) {
  // 24 * 30 - 1 is 719, so the current hour and the 719 before it stay, 720 in all. Hours later
  // than `now` are kept.
  const Hour oldest = hour_of(now) - std::chrono::hours(24 * TIMELINE_DAYS - 1);
  std::erase_if(timeline.buckets, [&](const HourBucket& bucket) { return bucket.hour < oldest; });
}

// The ordered type writes the keys in the order listed here. Unset frames become null, which
// read_frames takes back as unset.
ordered_json to_json(const Timeline& timeline) {
  ordered_json out = ordered_json::array();
  for (const auto& bucket : timeline.buckets) {
    const auto frames = [](const std::optional<std::int32_t>& value) {
      return value ? ordered_json(*value) : ordered_json();
    };
    out.push_back({{"hour", format_rfc3339(TimePoint(bucket.hour))},
                   {"monitored_seconds", bucket.monitored_seconds},
                   {"checks", bucket.checks},
                   {"running", bucket.running},
                   {"refused", bucket.refused},
                   {"unreachable", bucket.unreachable},
                   {"offline", bucket.offline},
                   {"restarts", bucket.restarts},
                   {"held_back", bucket.held_back},
                   {"first_frames", frames(bucket.first_frames)},
                   {"last_frames", frames(bucket.last_frames)}});
  }
  return out;
}

std::expected<Timeline, std::string> timeline_from_json(const json& value) {
  if (!value.is_array())
    return std::unexpected(fill("type must be array, but is {}", {value.type_name()}));
  Timeline timeline;
  for (std::size_t i = 0; i < value.size(); ++i) {
    HourBucket bucket;
    if (auto ok = read_bucket(value[i], i, bucket); !ok) return std::unexpected(ok.error());
    // Equal hours are refused as well as falling ones: bucket_for would reach only the first of
    // two equal buckets, and in an unsorted list it could miss an hour and insert it again.
    if (!timeline.buckets.empty() && timeline.buckets.back().hour >= bucket.hour)
      return std::unexpected(
          fill("'[{}].hour' is not later than the one before", {std::to_string(i)}));
    timeline.buckets.push_back(bucket);
  }
  return timeline;
}

std::optional<std::filesystem::path> timeline_file_path() {
  auto state_home = xdg_folder("XDG_STATE_HOME", ".local/state");
  if (!state_home) return std::nullopt;
  return *state_home / "klivora-rizarozud" / "timeline.json";
}

std::expected<Timeline, std::string> timeline_from_file_text(std::string_view text) {
  return json_record_from_text<Timeline>(text, SUBJECT, timeline_from_json);
}

std::expected<Timeline, std::string> read_timeline_file() {
  return read_json_record<Timeline>(timeline_file_path(), SUBJECT, timeline_from_json);
}

std::expected<void, std::string> write_timeline_file(const Timeline& timeline) {
  const auto path = timeline_file_path();
  if (!path) return std::unexpected(std::string(NO_HOME_ERROR));
  if (auto made = make_private_folders(path->parent_path()); !made)
    return std::unexpected(
        fill("Fehler beim Schreiben der {}: {}", {SUBJECT, describe_errno(made.error())}));
  // Written a few times an hour: the name is flushed as well.
  return write_json_file(path, to_json(timeline), FileMode::OwnerOnly);
}

}  // namespace kr::stats
