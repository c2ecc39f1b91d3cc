#pragma once

#include <string>
#include <string_view>

namespace kr {

// Every byte except A-Z a-z 0-9 "-" "." "_" "~" becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// Escapes that are not two hexadecimal digits are kept as they are.
std::string percent_decode(std::string_view text);

}  // namespace kr
