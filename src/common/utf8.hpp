#pragma once

#include <string>
#include <string_view>

namespace kr {

bool is_valid_utf8(std::string_view text);

// Every malformed sequence becomes U+FFFD (maximal subparts, as WHATWG and
// the Unicode standard recommend), so the result is always valid UTF-8.
std::string sanitize_utf8(std::string_view text);

}  // namespace kr
