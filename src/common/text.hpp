#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kr {

// A-Z become a-z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// Replaces every occurrence of `needle`, left to right; the replacement text
// is never searched again.
void replace_all(std::string& text, std::string_view needle, std::string_view replacement);

// A count of seconds written as plain decimal digits, from 0 to `max`; none
// for anything else (signs, blanks, units, fractions, an empty text).
std::optional<std::chrono::seconds> whole_seconds(std::string_view text, std::chrono::seconds max);

}  // namespace kr
