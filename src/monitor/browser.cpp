#include "monitor/browser.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "common/posix.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "monitor/child_wait.hpp"
#include "monitor/spawn.hpp"

namespace kr::monitor {

namespace {

// The keywords are plain ASCII. Besides A-Z, the only code point whose full
// lower-case mapping is pure ASCII is U+212A KELVIN SIGN ("k"); U+0130 maps to
// "i" plus a combining dot and so never yields ASCII alone. Every other byte
// is kept, so a non-ASCII character can never equal a keyword.
std::string lower_case(std::string_view text) {
  std::string out = ascii_lower(text);
  replace_all(out, "\xE2\x84\xAA", "k");
  return out;
}

// The kernel keeps only the first 15 bytes of a process name, and pkill
// compares against that, so a longer pattern would never match.
constexpr std::size_t COMM_LENGTH = 15;

// Cut to at most 15 bytes without splitting a UTF-8 sequence: the shorter
// text is still a prefix of the kernel's name, which pkill matches anywhere.
std::string_view cut_to_comm(std::string_view name) {
  if (name.size() <= COMM_LENGTH) return name;
  std::size_t cut = COMM_LENGTH;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// pkill reads its pattern as an extended regular expression; a user's path
// must match only itself. Escaping happens after the cut, so no backslash is
// ever left dangling at the end.
std::string escape_ere(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A user's name may be as short as "a" or "fox": found anywhere it would
// kill every process whose name merely contains it. Anchored at the start it
// still finds wrappers ("vivaldi" also ends "vivaldi-bin"). The anchor also
// keeps a leading "-" from being read as an option.
std::string custom_pattern(std::string_view name) {
  return "^" + escape_ere(cut_to_comm(name));
}

// The program's name in a custom path; empty when it names none ("." and
// ".." as patterns would match everything).
std::string_view custom_name(const std::optional<std::string>& custom_path) {
  if (!custom_path) return {};
  std::string_view name(*custom_path);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool found_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty entry means the working directory, as for execvp
    if (is_executable_file(dir + "/" + std::string(name))) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

struct PkillFailure {
  std::string text;
  bool hung;  // it did not end in time, or the program quits
};

std::expected<void, PkillFailure> run_pkill(const std::string& pattern,
                                            std::chrono::milliseconds limit) {
  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(setup.actions(), STDOUT_FILENO, STDERR_FILENO);
  auto pid = setup.spawn("pkill", {"-9", pattern});
  if (!pid)
    return std::unexpected(
        PkillFailure{"Fehler beim Beenden des Prozesses: " + describe_errno(pid.error()), false});
  switch (wait_for_child(*pid, limit)) {
    case ChildEnd::Exited:
      return {};
    case ChildEnd::TimedOut:
      return std::unexpected(
          PkillFailure{"pkill did not end within " + describe_limit(limit), true});
    case ChildEnd::Quitting:
      return std::unexpected(PkillFailure{"pkill was ended as the program quit", true});
  }
  return {};
}

}  // namespace

BrowserKind decode_browser_kind(std::string_view browser) {
  const std::string lower = lower_case(browser);
  if (lower == "chrome") return BrowserKind::Chrome;
  if (lower == "edge") return BrowserKind::Edge;
  if (lower == "custom") return BrowserKind::Custom;
  return BrowserKind::Firefox;
}

std::vector<std::string> browser_process_names(BrowserKind kind,
                                               const std::optional<std::string>& custom_path) {
  switch (kind) {
    case BrowserKind::Firefox:
      return {"firefox", "firefox-esr"};
    case BrowserKind::Chrome:
      return {"chrome", "chromium", std::string(cut_to_comm("chromium-browser")), "google-chrome"};
    case BrowserKind::Edge:
      return {"microsoft-edge", "msedge"};
    case BrowserKind::Custom: {
      const auto name = custom_name(custom_path);
      if (name.empty()) return {};
      return {custom_pattern(name)};
    }
  }
  return {};
}

std::string tried_names(BrowserKind kind, const std::optional<std::string>& custom_path) {
  if (kind == BrowserKind::Custom) return std::string(cut_to_comm(custom_name(custom_path)));
  std::string names;
  for (const auto& name : browser_process_names(kind, custom_path))
    names += (names.empty() ? "" : ", ") + name;
  return names;
}

std::string launch_executable(BrowserKind kind, const std::optional<std::string>& custom_path) {
  switch (kind) {
    case BrowserKind::Firefox:
      return "firefox";
    case BrowserKind::Chrome:
      for (const char* name : {"google-chrome", "chromium", "chromium-browser"})
        if (found_on_path(name)) return name;
      return "google-chrome";
    case BrowserKind::Edge:
      return "microsoft-edge";
    case BrowserKind::Custom:
      return custom_path.value_or("");
  }
  return "firefox";
}

std::string surfbar_url(std::string_view base_url, std::string_view username) {
  return std::string(base_url) + "/surfbar/" + percent_encode(username);
}

std::expected<void, std::string> kill_browser(std::string_view browser,
                                              const std::optional<std::string>& custom_path,
                                              std::chrono::milliseconds limit) {
  // A pkill that cannot be started is passed over; the next name still gets
  // its turn. One that hangs ends the kill: the next one would read the same
  // hung command lines.
  std::optional<std::string> last_error;
  for (const auto& name : browser_process_names(decode_browser_kind(browser), custom_path)) {
    auto killed = run_pkill(name, limit);
    if (killed) continue;
    last_error = std::move(killed.error().text);
    if (killed.error().hung) break;
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  return {};
}

std::expected<pid_t, std::string> start_browser(std::string_view browser, std::string_view url,
                                                const std::optional<std::string>& custom_path) {
  const BrowserKind kind = decode_browser_kind(browser);
  if (kind == BrowserKind::Custom) {
    if (!custom_path) return std::unexpected("Kein benutzerdefinierter Browser-Pfad angegeben");
    auto started = start_detached(*custom_path, {std::string(url)});
    if (!started)
      return std::unexpected("Fehler beim Starten des Browsers: " +
                             describe_errno(started.error()));
    return *started;
  }
  if (auto started = start_detached(launch_executable(kind, custom_path), {std::string(url)}))
    return *started;
  auto started = start_detached("xdg-open", {std::string(url)});
  if (!started)
    return std::unexpected("Fehler beim Starten des Browsers: " + describe_errno(started.error()));
  return *started;
}

std::expected<void, std::string> open_url(std::string_view browser, std::string_view url,
                                          const std::optional<std::string>& custom_path) {
  auto started = start_browser(browser, url, custom_path);
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

std::vector<std::string> profile_arguments(BrowserKind kind, const std::string& folder,
                                           std::string url) {
  switch (kind) {
    case BrowserKind::Firefox:
      return {"--no-remote", "--profile", folder, std::move(url)};
    case BrowserKind::Chrome:
    case BrowserKind::Edge:
      return {"--user-data-dir=" + folder, "--no-first-run", "--no-default-browser-check",
              std::move(url)};
    case BrowserKind::Custom:
      break;
  }
  return {std::move(url)};
}

}  // namespace kr::monitor
