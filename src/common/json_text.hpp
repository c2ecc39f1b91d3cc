#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kr {

// JSON text as the page receives it: ASCII only (\u escapes), invalid UTF-8
// replaced by U+FFFD, never throws. Records written piece by piece with
// append_json_string come out as the same bytes as their tree would.
std::string ascii_json(const nlohmann::json& value);
std::string ascii_json(const nlohmann::ordered_json& value);
void append_json_string(std::string& out, std::string_view text);

}  // namespace kr
