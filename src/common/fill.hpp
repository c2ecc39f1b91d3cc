#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kr {

// Replaces each "{}" in `pattern` by the next argument, in order (the
// toolchain has no <format> yet). Surplus placeholders stay as written.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
        next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace kr
