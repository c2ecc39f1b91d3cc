#include "program/release_delay.hpp"

#include "common/text.hpp"

namespace kr {

std::optional<std::chrono::seconds> release_delay(const char* value, bool automation) {
  const std::optional<std::chrono::seconds> unset =
      automation ? std::nullopt : std::optional(DEFAULT_RELEASE_AFTER);
  if (value == nullptr) return unset;
  const std::string_view text(value);
  if (text == "off") return std::nullopt;
  // A day is far beyond any use and keeps the milliseconds within a GLib timer.
  const auto delay = whole_seconds(text, std::chrono::hours(24));
  return delay ? delay : unset;
}

}  // namespace kr
