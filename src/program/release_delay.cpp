#include "program/release_delay.hpp"

#include <charconv>
#include <limits>

namespace kr {
namespace {

// A day is far beyond any use and keeps the milliseconds within a GLib timer.
constexpr long long MAX_SECONDS = 24 * 60 * 60;

}  // namespace

std::optional<std::chrono::seconds> release_delay(const char* value, bool automation) {
  const std::optional<std::chrono::seconds> unset =
      automation ? std::nullopt : std::optional(DEFAULT_RELEASE_AFTER);
  if (value == nullptr) return unset;
  const std::string_view text(value);
  if (text == "off") return std::nullopt;
  long long seconds = -1;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || error != std::errc{} || stop != end || seconds < 0 || seconds > MAX_SECONDS) {
    return unset;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace kr
