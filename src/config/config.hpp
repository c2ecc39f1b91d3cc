#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/guarded.hpp"

namespace kr::config {

inline constexpr std::string_view CONFIG_FILE_NAME = ".klivora-rizarozud.json";

// Each member's declaration gives its type and default; its row in
// CONFIG_FIELDS gives its key, its place in the file and whether a file must
// hold it.
struct Config {
  std::string username;
  std::string rizarozud_code;
  std::string browser = "firefox";
  std::string custom_browser_path;
  bool auto_start = false;
  bool monitor_on_start = false;     // start monitoring when the program starts
  bool notify_problems = true;       // desktop notifications about problems
  bool own_browser_profile = false;  // the Surfbar in a browser instance of its own

  bool operator==(const Config&) const = default;
};

// Whether a JSON object without the key is rejected. The keys added after the
// first version are optional, so that files written before them still load.
enum class Presence { Required, Optional };

struct ConfigField {
  std::string_view key;
  std::variant<std::string Config::*, bool Config::*> member;
  Presence presence;
};

// Every member of Config, in the key order of every JSON form written. Reading,
// writing and the page's defaults all follow this table.
inline constexpr std::array CONFIG_FIELDS{
    ConfigField{"username", &Config::username, Presence::Required},
    ConfigField{"rizarozud_code", &Config::rizarozud_code, Presence::Required},
    ConfigField{"browser", &Config::browser, Presence::Required},
    ConfigField{"custom_browser_path", &Config::custom_browser_path, Presence::Optional},
    ConfigField{"auto_start", &Config::auto_start, Presence::Optional},
    ConfigField{"monitor_on_start", &Config::monitor_on_start, Presence::Optional},
    ConfigField{"notify_problems", &Config::notify_problems, Presence::Optional},
    ConfigField{"own_browser_profile", &Config::own_browser_profile, Presence::Optional},
};

std::optional<std::filesystem::path> config_file_path();

// Decodes an already parsed JSON value (the bridge's argument, or the file's
// content); the error is the JSON reader's description of the fault.
std::expected<Config, std::string> config_from_json(const nlohmann::json& value);
nlohmann::ordered_json config_to_json(const Config& config);

// The file's content and back, with the file functions' error texts.
std::expected<Config, std::string> config_from_file_text(std::string_view text);
std::expected<std::string, std::string> config_file_text(const Config& config);

std::expected<Config, std::string> read_config_file();
std::expected<void, std::string> write_config_file(const Config& config);

// The two commands, on the configuration held in the application state.
Config load_config(const Guarded<Config>& held);
std::expected<void, std::string> save_config(Guarded<Config>& held, const Config& config);

}  // namespace kr::config
