#include "config/config.hpp"

#include "common/fill.hpp"
#include "common/json_file.hpp"
#include "common/paths.hpp"

namespace kr::config {
namespace {

using nlohmann::json;

// The file's name in the reader's messages.
constexpr std::string_view SUBJECT = "Konfiguration";

// Looks up `key` in `object`; a missing key is an error only when required.
std::expected<const json*, std::string> member(const json& object, const char* key, bool required) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) return std::unexpected(fill("key '{}' not found", {key}));
    return nullptr;
  }
  return &*it;
}

std::string type_mismatch(const char* key, const char* expected, const json& value) {
  return fill("type of '{}' must be {}, but is {}", {key, expected, value.type_name()});
}

std::expected<void, std::string> read_text(const json& object, const char* key, bool required,
                                           std::string& out) {
  auto value = member(object, key, required);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return {};
  if (!(*value)->is_string()) return std::unexpected(type_mismatch(key, "string", **value));
  out = (*value)->get<std::string>();
  return {};
}

// An optional flag: a file written before the flag existed keeps its default.
std::expected<void, std::string> read_flag(const json& object, const char* key, bool& out) {
  auto value = member(object, key, false);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return {};
  if (!(*value)->is_boolean()) return std::unexpected(type_mismatch(key, "boolean", **value));
  out = (*value)->get<bool>();
  return {};
}

}  // namespace

std::optional<std::filesystem::path> config_file_path() {
  auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / CONFIG_FILE_NAME;
}

std::expected<Config, std::string> config_from_json(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(fill("type must be object, but is {}", {value.type_name()}));
  }
  Config config;
  for (auto [key, out] : {std::pair{"username", &config.username},
                          std::pair{"rizarozud_code", &config.rizarozud_code},
                          std::pair{"browser", &config.browser}}) {
    if (auto ok = read_text(value, key, true, *out); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = read_text(value, "custom_browser_path", false, config.custom_browser_path); !ok) {
    return std::unexpected(ok.error());
  }
  for (auto [key, out] : {std::pair{"auto_start", &config.auto_start},
                          std::pair{"monitor_on_start", &config.monitor_on_start},
                          std::pair{"notify_problems", &config.notify_problems}}) {
    if (auto ok = read_flag(value, key, *out); !ok) return std::unexpected(ok.error());
  }
  return config;
}

nlohmann::ordered_json config_to_json(const Config& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["username"] = config.username;
  out["rizarozud_code"] = config.rizarozud_code;
  out["browser"] = config.browser;
  out["custom_browser_path"] = config.custom_browser_path;
  out["auto_start"] = config.auto_start;
  out["monitor_on_start"] = config.monitor_on_start;
  out["notify_problems"] = config.notify_problems;
  return out;
}

std::expected<Config, std::string> config_from_file_text(std::string_view text) {
  return json_record_from_text<Config>(text, SUBJECT, config_from_json);
}

std::expected<std::string, std::string> config_file_text(const Config& config) {
  return json_file_text(config_to_json(config));
}

std::expected<Config, std::string> read_config_file() {
  return read_json_record<Config>(config_file_path(), SUBJECT, config_from_json);
}

std::expected<void, std::string> write_config_file(const Config& config) {
  // Holds the code in plain text: owner-only from the first byte on.
  return write_json_file(config_file_path(), config_to_json(config), FileMode::OwnerOnly);
}

Config load_config(const Guarded<Config>& held) {
  return held.copy();
}

std::expected<void, std::string> save_config(Guarded<Config>& held, const Config& config) {
  // The file first: a failed write must leave the held record as it was.
  if (auto written = write_config_file(config); !written) return written;
  held.replace(config);
  return {};
}

}  // namespace kr::config
