#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kr {

inline constexpr std::string_view NO_HOME_ERROR = "Konnte Home-Verzeichnis nicht finden";

// HOME when set and not empty, else the password database entry of the real
// user id; none when neither gives a directory.
std::optional<std::filesystem::path> home_directory();

}  // namespace kr
