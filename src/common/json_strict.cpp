#include "common/json_strict.hpp"

#include "common/fill.hpp"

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
  return std::string(text);
}

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
  using nlohmann::json;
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
    json value = json::parse(text, track_keys, /*allow_exceptions=*/true);
    if (duplicate) return std::unexpected(fill("duplicate key '{}'", {*duplicate}));
    return value;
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
