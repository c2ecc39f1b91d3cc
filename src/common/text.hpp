#pragma once

#include <string>
#include <string_view>

namespace kr {

// A-Z become a-z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// Replaces every occurrence of `needle`, left to right; the replacement text
// is never searched again.
void replace_all(std::string& text, std::string_view needle, std::string_view replacement);

}  // namespace kr
