#pragma once

#include <string>
#include <string_view>

namespace kr {

// Every byte except A-Z a-z 0-9 "-" "." "_" "~" becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// Escapes that are not two hexadecimal digits are kept as they are.
std::string percent_decode(std::string_view text);

// `text` with `secret` blanked out as "***", as it is and percent-encoded (the
// form it takes in an address). A secret of one or two letters is blanked
// only in its encoded form when that differs: as it is, it would match
// ordinary words.
std::string hide_secret(std::string text, std::string_view secret);

}  // namespace kr
