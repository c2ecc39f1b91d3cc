/*
 * Small byte-wise text helpers that do not depend on the locale.
 */
#include "common/text.hpp"

#include <charconv>

namespace kr {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  // An empty needle matches at every position, so the loop below would never end.
  if (needle.empty()) return;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + replacement.size())) {
    text.replace(at, needle.size(), replacement);
  }
}

std::optional<std::chrono::seconds> whole_seconds(std::string_view text, std::chrono::seconds max) {
  // from_chars accepts a minus sign, so "-0" would pass without this check.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  long long seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  // "5s" stops before the end and is refused, as is a number too large for long long.
  if (error != std::errc{} || stop != end || seconds > max.count()) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace kr
