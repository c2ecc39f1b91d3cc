#include "program/command_line.hpp"

#include "common/fill.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "config/config.hpp"
#include "stats/stats.hpp"

namespace kr {

std::expected<Command, std::string> read_command_line(std::span<const char* const> args) {
  RunOptions run;
  for (const char* raw : args) {
    const std::string_view arg = raw;
    if (arg == "--help" || arg == "-h") return ShowHelp{};
    if (arg == "--version") return ShowVersion{};
    if (arg == "--minimized") {
      run.minimized = true;
    } else if (arg == "--automation") {
      run.automation = true;
    } else if (arg == "--verbose") {
      run.verbose = true;
    } else if (arg == "--start" || arg == "--stop") {
      const auto order = arg == "--start" ? MonitoringOrder::Start : MonitoringOrder::Stop;
      if (run.order != MonitoringOrder::None && run.order != order)
        return std::unexpected(std::string("--start and --stop exclude each other"));
      run.order = order;
    } else {
      return std::unexpected(
          fill(arg.starts_with('-') ? "unknown option '{}'" : "unexpected argument '{}'", {arg}));
    }
  }
  return run;
}

std::string usage_line() {
  return fill(
      "Usage: {} [--minimized] [--start | --stop] [--verbose] [--automation] [--help] "
      "[--version]",
      {PROGRAM_NAME});
}

// Laid out for help2man, which makes the manual page from it: sections end
// in ':', an entry's text follows two spaces or starts a line indented by 20.
std::string help_text(const ServiceDefaults& defaults) {
  constexpr std::string_view TEXT =
      R"({}
Keeps a Klivora Surfbar running unattended. Every 60 seconds the program asks
the Klivora restarter service whether the Surfbar's timeout was reached; if so,
it kills the chosen browser and starts it again on the Surfbar's address. It
lives in the system tray; its window holds the settings, the status and the
statistics. One instance runs per home directory: a second start shows the
window of the first.

Options:
  --minimized         start hidden in the tray (the autostart entry passes it)
  --start             start monitoring: in the running program, or in this
                      one when none runs yet
  --stop              stop monitoring in the running program (nothing to do
                      when none runs)
  --verbose           log one line for every check, besides the failures
  --automation        let WebKitWebDriver drive the window (for the tests)
  -h, --help          show this help and exit
  --version           show the version and exit

Files:
  ~/{}
                      the settings: user name, Rizarozud-Code and browser
                      (readable by the user only)
  ~/{}
                      the statistics and the last 100 events
  $XDG_CONFIG_HOME/autostart/{}.desktop
                      the autostart entry, present while starting at login is
                      ticked in the window (XDG_CONFIG_HOME: ~/.config when
                      unset or not an absolute path)
  $XDG_STATE_HOME/klivora-rizarozud/timeline.json
                      what the last 30 days looked like, hour by hour
                      (XDG_STATE_HOME: ~/.local/state when unset or not an
                      absolute path)
  $XDG_DATA_HOME/klivora-rizarozud/profiles/<browser>/
                      the Surfbar's own browser profile, when it is to open
                      in one (XDG_DATA_HOME: ~/.local/share likewise)

Environment:
  HOME                the home directory that holds these files
  KLIVORA_BASE_URL    the service's address (default: {})
  KLIVORA_FALLBACK_BASE_URL
                      the address tried when the first one cannot be reached
                      (default: {})
  SSL_CERT_FILE       a PEM bundle of the certificate authorities to trust
                      (default: the system's root store)
  PATH                where the browser, pkill and xdg-open are looked up
  KLIVORA_CHECK_INTERVAL
                      seconds between checks instead of 60, honoured only
                      with --automation (for the tests and the demo)
  KLIVORA_REQUEST_TIMEOUT
                      seconds each request to the service may take instead
                      of 30, honoured only with --automation (for the tests)
  KLIVORA_RELEASE_AFTER
                      seconds the window stays hidden before its page is
                      released (default 60; off keeps the page)

Diagnostics:
  Failures the window does not show (checks, ending and starting the browser,
  writing the statistics, unreadable files at start-up, the tray) are logged
  through GLib with the log domain {}: to the journal when the desktop
  started the program, else to standard error. There is no log file.
)";
  return fill(TEXT, {usage_line(), config::CONFIG_FILE_NAME, stats::STATS_FILE_NAME, PRODUCT_NAME,
                     defaults.base_url, defaults.fallback_base_url, PROGRAM_NAME});
}

std::optional<std::chrono::seconds> automation_seconds(const char* value) {
  if (value == nullptr) return std::nullopt;
  const auto interval = whole_seconds(value, std::chrono::hours(1));
  if (!interval || *interval < std::chrono::seconds(1)) return std::nullopt;
  return interval;
}

std::string version_text() {
  return fill("{} {}\n", {PROGRAM_NAME, PRODUCT_VERSION});
}

}  // namespace kr
