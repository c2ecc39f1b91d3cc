#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kr {

inline constexpr std::string_view NO_HOME_ERROR = "Konnte Home-Verzeichnis nicht finden";

// HOME when set and not empty, else the password database entry of the real
// user id; none when neither gives a directory.
std::optional<std::filesystem::path> home_directory();

// A base folder of the desktop's rules: `variable` when it names an absolute
// path (a relative one is ignored, as the rules say), else `fallback` under
// the home directory; none without either.
std::optional<std::filesystem::path> xdg_folder(const char* variable, std::string_view fallback);

// The running program's own file (/proc/self/exe); the error is the errno.
// Things installed beside it (its helpers, its catalogues) are found from here.
std::expected<std::filesystem::path, int> running_executable();

// A program of ours that the running one starts: in libexec/klivora-rizarozud
// once installed, else (a build) beside the running program.
std::filesystem::path companion_program(std::string_view name);

}  // namespace kr
