#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/version.hpp"

namespace kr {

// Fixed once at start-up; the three commands work on it alone.
struct AutostartRecord {
  std::string entry_name;       // the product name
  std::string executable_path;  // APPIMAGE when valid UTF-8, else the running executable
  std::vector<std::string> launch_args;
};

// Fails when the running executable's path cannot be determined.
std::expected<AutostartRecord, std::string> make_autostart_record(
    std::vector<std::string> launch_args);

std::string autostart_entry_content(const AutostartRecord& record);
std::optional<std::filesystem::path> autostart_entry_path(const AutostartRecord& record);

std::expected<bool, std::string> is_autostart_enabled(const AutostartRecord& record);
std::expected<void, std::string> enable_autostart(const AutostartRecord& record);
std::expected<void, std::string> disable_autostart(const AutostartRecord& record);

}  // namespace kr
