/*
 * Finds the user's folders and the program's own files from the environment, the password database
 * and /proc. The lookups build on each other: a desktop folder falls back to the home directory,
 * and a helper program is searched from the running executable.
 */
#include "common/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kr {
namespace {

std::optional<std::filesystem::path> home_from_password_database() {
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles while the entry does not fit, from 1024 up to 1048576 bytes at the
    // default start; ERANGE at that size or above ends as no directory.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
      return std::nullopt;
    }
    // pw_dir points into the local buffer, so the path must copy it before returning.
    return std::filesystem::path(entry.pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home);
  }
  return home_from_password_database();
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, std::string_view fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::expected<std::filesystem::path, int> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.value());
  return path;
}

std::filesystem::path companion_program(std::string_view name) {
  const auto self = running_executable();
  const auto dir = self ? self->parent_path() : std::filesystem::path(".");
  std::error_code error;
  const auto installed = dir / ".." / "libexec" / "klivora-rizarozud" / name;
  // For a program in /usr/bin this gives /usr/libexec/klivora-rizarozud/name; the error argument
  // keeps a failed check from throwing and leads to the fallback.
  if (std::filesystem::exists(installed, error)) return installed.lexically_normal();
  return dir / name;
}

}  // namespace kr
