#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kr {

// JSON text as the page receives it: ASCII only (\u escapes), invalid UTF-8
// replaced by U+FFFD, never throws.
std::string ascii_json(const nlohmann::json& value);
std::string ascii_json(const nlohmann::ordered_json& value);

}  // namespace kr
