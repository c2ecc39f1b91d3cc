/*
 * Keeps a list of the variables this process set for itself and filters them out of the
 * environment handed to children.
 */
#include "common/environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace kr {

namespace {

// Written while the program has one thread, read afterwards.
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

bool names_one_of(std::string_view entry, const std::vector<std::string>& names) {
  return std::ranges::any_of(names, [&](const std::string& name) {
    // The size test keeps the index in range, and the '=' stops FOO from matching "FOOBAR=1".
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  });
}

}  // namespace

void set_own_default(const char* name, const char* value) {
  // A variable set to an empty value also counts as present, so it is kept and passed on.
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 0) == 0) own_names().emplace_back(name);
}

std::vector<char*> environment_for_children() {
  std::vector<char*> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!names_one_of(*entry, own_names())) entries.push_back(*entry);
  }
  entries.push_back(nullptr);
  return entries;
}

}  // namespace kr
