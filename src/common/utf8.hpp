#pragma once

#include <string>
#include <string_view>

namespace kr {

bool is_valid_utf8(std::string_view text);

// Every malformed sequence becomes U+FFFD (maximal subparts, as WHATWG and
// the Unicode standard recommend), so the result is always valid UTF-8.
std::string sanitize_utf8(std::string_view text);

// The scalar that starts at text[i] and, in `length`, how many bytes it
// takes; a malformed sequence is U+FFFD over its maximal subpart.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length);

}  // namespace kr
