#include "common/json_strict.hpp"

#include "common/fill.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace kr {

std::string describe_json_error(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos)
      text.remove_prefix(end + 2);
  }
  // The text quotes what was read, which may end inside a multi-byte
  // character ("1é" stops after the first byte of "é").
  return sanitize_utf8(text);
}

namespace {

// Where the reader would have stopped: no JSON text holds a NUL byte, not
// even inside a string, so the first one is a fault wherever it stands.
std::string nul_byte_error(std::string_view text, std::size_t position) {
  const std::string_view before = text.substr(0, position);
  const auto line_start = before.rfind('\n');
  const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  const std::size_t column =
      position - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return fill(
      "parse error at line {}, column {}: invalid character U+0000 (NUL); JSON text "
      "holds it only escaped, as \\u0000, inside a string",
      {std::to_string(line), std::to_string(column)});
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
  using nlohmann::json;
  // The reader takes a NUL byte for the end of the text: "1", a NUL and
  // anything at all would read as 1. So it only sees what comes before the
  // first NUL, and a fault found there comes first.
  const std::size_t nul = text.find('\0');
  const std::string_view readable = text.substr(0, nul);
  // One set of seen keys per object that is open at the moment.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  const json::parser_callback_t track_keys = [&](int /*depth*/, json::parse_event_t event,
                                                 json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    json value = json::parse(readable, track_keys, /*allow_exceptions=*/true);
    if (nul != std::string_view::npos) return std::unexpected(nul_byte_error(text, nul));
    if (duplicate) return std::unexpected(fill("duplicate key '{}'", {*duplicate}));
    return value;
  } catch (const json::parse_error& error) {
    // A fault at the end of the readable part is the NUL's.
    if (nul != std::string_view::npos && error.byte > readable.size()) {
      return std::unexpected(nul_byte_error(text, nul));
    }
    return std::unexpected(describe_json_error(error));
  } catch (const json::exception& error) {
    return std::unexpected(describe_json_error(error));
  }
}

std::expected<std::string, std::string> dump_pretty(const nlohmann::ordered_json& value) {
  try {
    return value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(describe_json_error(error));
  }
}

}  // namespace kr
