#include "config/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/file_io.hpp"
#include "common/fill.hpp"
#include "common/json_strict.hpp"
#include "common/utf8.hpp"

namespace kr::config {
namespace {

using nlohmann::json;

std::optional<std::filesystem::path> home_from_password_database() {
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(entry.pw_dir);
  }
}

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

}  // namespace

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home);
  }
  return home_from_password_database();
}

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
  auto auto_start = member(value, "auto_start", false);
  if (!auto_start) return std::unexpected(auto_start.error());
  if (*auto_start != nullptr) {
    if (!(*auto_start)->is_boolean()) {
      return std::unexpected(type_mismatch("auto_start", "boolean", **auto_start));
    }
    config.auto_start = (*auto_start)->get<bool>();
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
  return out;
}

std::expected<Config, std::string> config_from_file_text(std::string_view text) {
  if (!is_valid_utf8(text)) {
    return std::unexpected(
        "Fehler beim Lesen der Konfiguration: stream did not contain valid UTF-8");
  }
  auto parsed = parse_json_strict(text);
  auto config = parsed ? config_from_json(*parsed)
                       : std::expected<Config, std::string>(std::unexpect, parsed.error());
  if (!config) return std::unexpected("Fehler beim Parsen der Konfiguration: " + config.error());
  return config;
}

std::expected<std::string, std::string> config_file_text(const Config& config) {
  auto text = dump_pretty(config_to_json(config));
  if (!text) return std::unexpected("Fehler beim Serialisieren: " + text.error());
  return text;
}

std::expected<Config, std::string> read_config_file() {
  const auto path = config_file_path();
  if (!path) return std::unexpected(std::string(NO_HOME_ERROR));
  if (!path_exists(*path)) return Config{};
  const auto text = read_whole_file(*path);
  if (!text) return std::unexpected("Fehler beim Lesen der Konfiguration: " + text.error());
  return config_from_file_text(*text);
}

std::expected<void, std::string> write_config_file(const Config& config) {
  const auto path = config_file_path();
  if (!path) return std::unexpected(std::string(NO_HOME_ERROR));
  const auto text = config_file_text(config);
  if (!text) return std::unexpected(text.error());
  // Holds the code in plain text: owner-only from the first byte on.
  if (auto written = write_file_atomically(*path, *text, FileMode::OwnerOnly); !written) {
    return std::unexpected("Fehler beim Speichern: " + written.error());
  }
  return {};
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
