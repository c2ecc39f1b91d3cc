#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kr {

// Parses exactly one JSON value (white space around it allowed). Unlike the
// plain reader, which silently keeps the last of two equal keys and ends the
// text at a NUL byte, an object that names a key twice is an error, and so
// is a NUL byte anywhere. The error is the reader's description.
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);

// The reader's description of an exception, without its "[json.exception...]"
// tag.
std::string describe_json_error(const nlohmann::json::exception& error);

// Pretty form of the files: two blanks per level, UTF-8 kept as is, no final
// newline. Text that is not valid UTF-8 is an error, described by the writer.
std::expected<std::string, std::string> dump_pretty(const nlohmann::ordered_json& value);

}  // namespace kr
