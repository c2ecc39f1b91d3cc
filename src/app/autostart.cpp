#include "app/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "common/file_io.hpp"
#include "common/paths.hpp"
#include "common/posix.hpp"
#include "common/utf8.hpp"

namespace kr {
namespace {

constexpr std::string_view CHECK_ERROR = "Fehler beim Prüfen des Autostarts: ";
constexpr std::string_view ENABLE_ERROR = "Fehler beim Aktivieren des Autostarts: ";
constexpr std::string_view DISABLE_ERROR = "Fehler beim Deaktivieren des Autostarts: ";

std::string with_prefix(std::string_view prefix, std::string_view cause) {
  std::string text(prefix);
  text += cause;
  return text;
}

std::string system_error_text(std::string_view prefix, int error) {
  return with_prefix(prefix, describe_errno(error));
}

std::string no_home_text(std::string_view prefix) {
  return with_prefix(prefix, NO_HOME_ERROR);
}

// The folder the desktop reads: under XDG_CONFIG_HOME when that names an
// absolute path (the base directory rules ignore a relative one).
std::optional<std::filesystem::path> autostart_folder() {
  auto config_home = xdg_folder("XDG_CONFIG_HOME", ".config");
  if (!config_home) return std::nullopt;
  return *config_home / "autostart";
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether the entry's main group says Hidden=true: the desktop's own
// settings switch an entry off that way instead of deleting it.
bool hidden_entry(std::string_view content) {
  bool in_main_group = false;
  while (!content.empty()) {
    const auto end = content.find('\n');
    const std::string_view line = trimmed(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    if (trimmed(line.substr(0, equals)) == "Hidden" && trimmed(line.substr(equals + 1)) == "true")
      return true;
  }
  return false;
}

bool reserved_in_exec(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// One argument of an Exec line, written so that a desktop session hands the
// program exactly `text`. Two layers are involved, and readers undo them in
// this order: first the string escapes of every .desktop value ("\\" for a
// backslash, "\n", "\t", "\r"), then the Exec quoting (an argument holding
// a reserved character is put in double quotes, inside which `"`, "`", "$"
// and "\" take a backslash). Writing reverses that: quote first, then escape
// the result as a string. A literal backslash in a path therefore ends up as
// four backslashes and a "$" as "\\$". "%" starts a field code anywhere in
// the line, so it is doubled whether quoted or not. A path without reserved
// characters comes out unchanged, so ordinary paths give the plain line.
std::string exec_argument(std::string_view text) {
  bool needs_quotes = false;
  for (const char c : text) needs_quotes = needs_quotes || reserved_in_exec(c);

  std::string quoted;
  if (needs_quotes) quoted += '"';
  for (const char c : text) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  if (needs_quotes) quoted += '"';

  // Other control characters have no escape in a .desktop value; they are
  // written as they are (no real program path holds them).
  std::string escaped;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::expected<AutostartRecord, std::string> make_autostart_record(
    std::vector<std::string> launch_args) {
  AutostartRecord record{PRODUCT_NAME, {}, std::move(launch_args)};
  // An empty APPIMAGE names no file; the running executable is the better
  // guess then.
  if (const char* appimage = std::getenv("APPIMAGE");
      appimage != nullptr && appimage[0] != '\0' && is_valid_utf8(appimage)) {
    record.executable_path = appimage;
    return record;
  }
  const auto executable = running_executable();
  if (!executable) {
    return std::unexpected(with_prefix("Pfad des laufenden Programms nicht ermittelbar: ",
                                       describe_errno(executable.error())));
  }
  record.executable_path = sanitize_utf8(executable->string());
  return record;
}

std::string autostart_entry_content(const AutostartRecord& record) {
  std::string exec = exec_argument(record.executable_path);
  for (const auto& arg : record.launch_args) {
    exec += ' ';
    exec += exec_argument(arg);
  }
  std::string content;
  content += "[Desktop Entry]\n";
  content += "Type=Application\n";
  content += "Version=1.0\n";
  content += "Name=" + record.entry_name + "\n";
  content += "Comment=" + record.entry_name + "startup script\n";
  content += "Exec=" + exec + "\n";
  content += "StartupNotify=false\n";
  content += "Terminal=false";
  return content;
}

std::optional<std::filesystem::path> autostart_entry_path(const AutostartRecord& record) {
  auto folder = autostart_folder();
  if (!folder) return std::nullopt;
  return *folder / (record.entry_name + ".desktop");
}

std::expected<bool, std::string> is_autostart_enabled(const AutostartRecord& record) {
  const auto path = autostart_entry_path(record);
  if (!path) return std::unexpected(no_home_text(CHECK_ERROR));
  // Whatever cannot be examined counts as absent: a dangling link, a folder
  // that may not be searched. An entry that exists but cannot be read
  // counts as present: nothing shows that it was switched off.
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return false;
  const auto content = read_whole_file(*path);
  return !content || !hidden_entry(*content);
}

std::expected<void, std::string> enable_autostart(const AutostartRecord& record) {
  const auto folder = autostart_folder();
  if (!folder) return std::unexpected(no_home_text(ENABLE_ERROR));
  const auto path = *folder / (record.entry_name + ".desktop");
  const std::string content = autostart_entry_content(record);

  struct stat info {};
  // Only the last folder is made, private as the base directory rules ask: a
  // home without ".config" is left alone.
  if (::stat(folder->c_str(), &info) != 0 && ::mkdir(folder->c_str(), 0700) != 0) {
    return std::unexpected(system_error_text(ENABLE_ERROR, errno));
  }
  // Whoever may write the entry chooses what runs at the next login: it is
  // the user's alone whatever the umask, and never seen half-written.
  if (auto written = write_file_atomically(path, content, FileMode::OwnerWritable); !written) {
    return std::unexpected(with_prefix(ENABLE_ERROR, written.error()));
  }
  return {};
}

std::expected<void, std::string> disable_autostart(const AutostartRecord& record) {
  const auto path = autostart_entry_path(record);
  if (!path) return std::unexpected(no_home_text(DISABLE_ERROR));
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return {};
  if (::unlink(path->c_str()) != 0) return std::unexpected(system_error_text(DISABLE_ERROR, errno));
  return {};
}

}  // namespace kr
