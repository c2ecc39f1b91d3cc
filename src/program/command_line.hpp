#pragma once

// The command line, read before anything needs a display: --help and
// --version answer anywhere, and a mistyped option (say, in an autostart
// entry) is reported instead of being ignored.
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kr {

// Monitoring started or stopped from outside, as the launcher's actions do:
// by the running program, or by this one once it runs.
enum class MonitoringOrder { None, Start, Stop };

struct RunOptions {
  bool minimized = false;  // start hidden in the tray
  MonitoringOrder order = MonitoringOrder::None;
  bool automation = false;  // let WebKitWebDriver drive the window
  bool verbose = false;     // log every check, not only the failures
  bool operator==(const RunOptions&) const = default;
};
struct ShowHelp {
  bool operator==(const ShowHelp&) const = default;
};
struct ShowVersion {
  bool operator==(const ShowVersion&) const = default;
};
using Command = std::variant<RunOptions, ShowHelp, ShowVersion>;

// The exit status of a call the program does not understand.
inline constexpr int EXIT_USAGE = 2;

// Reads the arguments after the program's name. --help and --version answer
// at once; the error names the first argument that is not understood.
std::expected<Command, std::string> read_command_line(std::span<const char* const> args);

// "Usage: …", the line printed under an error.
std::string usage_line();

// The service addresses that apply when the environment names none.
struct ServiceDefaults {
  std::string_view base_url;
  std::string_view fallback_base_url;
};

// --help: what the program does, its options, files and environment.
std::string help_text(const ServiceDefaults& defaults);

// --version: the program's name and version.
std::string version_text();

// KLIVORA_CHECK_INTERVAL (seconds between checks) and KLIVORA_REQUEST_TIMEOUT
// (seconds a request may take): whole seconds, 1 to 3600, for tests and the
// demo (the program honours them only with --automation). None when the value
// is absent or not such a number.
std::optional<std::chrono::seconds> automation_seconds(const char* value);

}  // namespace kr
