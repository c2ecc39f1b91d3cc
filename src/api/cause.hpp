#pragma once

// The short German cause that stands in a failure's text where the user
// reads it (the window, a notice), for the failures a user meets. Private to
// src/api; the client's own English text goes to the log instead.

#include <optional>
#include <string>

#include "api/outcome.hpp"

namespace kr::api {

// What the user is told of a failed transfer; none where we have no words
// of our own (the client's text then stands in for it).
std::optional<std::string> german_cause(const Outcome& outcome);

}  // namespace kr::api
