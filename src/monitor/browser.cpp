#include "monitor/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "common/environment.hpp"
#include "common/posix.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "monitor/child_reaper.hpp"
#include "monitor/child_wait.hpp"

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

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
    // Runtime worker threads block every signal; a child must not inherit
    // that mask (the browser would ignore SIGTERM), nor our ignored signals.
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    flags_ = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Our sockets and pipes (GUI connection, transfers) are none of the child's business.
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void add_flags(short flags) { flags_ = static_cast<short>(flags_ | flags); }
  posix_spawn_file_actions_t* actions() { return &actions_; }

  // Starts the program (a name without "/" is looked up on PATH). Succeeds
  // only when the program could be executed: glibc reports exec failures.
  std::expected<pid_t, int> spawn(const std::string& program, std::vector<std::string> args) {
    ::posix_spawnattr_setflags(&attr_, flags_);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The user's environment, without what tunes this program's own libraries.
    std::vector<char*> env = environment_for_children();
    const int err =
        ::posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), env.data());
    if (err != 0) return std::unexpected(err);
    return pid;
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  short flags_ = 0;
};

// A free-standing process: its own session (a terminal's Ctrl-C for us does
// not reach it), never waited for by the caller, reaped when it ends.
std::expected<void, int> start_detached(const std::string& program, std::string url) {
  SpawnSetup setup;
  setup.add_flags(POSIX_SPAWN_SETSID);
  auto pid = setup.spawn(program, {std::move(url)});
  if (!pid) return std::unexpected(pid.error());
  reap_when_ended(*pid);
  return {};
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
      if (!custom_path) return {};
      std::string_view name(*custom_path);
      if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
      // "." and ".." name no program; as patterns they would match everything.
      if (name.empty() || name == "." || name == "..") return {};
      return {custom_pattern(name)};
    }
  }
  return {};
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

std::expected<void, std::string> open_url(std::string_view browser, std::string_view url,
                                          const std::optional<std::string>& custom_path) {
  const BrowserKind kind = decode_browser_kind(browser);
  if (kind == BrowserKind::Custom) {
    if (!custom_path) return std::unexpected("Kein benutzerdefinierter Browser-Pfad angegeben");
    if (auto started = start_detached(*custom_path, std::string(url)); !started)
      return std::unexpected("Fehler beim Starten des Browsers: " +
                             describe_errno(started.error()));
    return {};
  }
  if (start_detached(launch_executable(kind, custom_path), std::string(url))) return {};
  if (auto started = start_detached("xdg-open", std::string(url)); !started)
    return std::unexpected("Fehler beim Starten des Browsers: " + describe_errno(started.error()));
  return {};
}

}  // namespace kr::monitor
