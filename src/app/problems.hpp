#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor.hpp"

namespace kr {

// One desktop notification.
struct Notice {
  std::string summary;
  std::string body;
  bool operator==(const Notice&) const = default;
};

// What the tray icon shows.
enum class TrayState { Stopped, Running, Problem };

// Decides when an unattended user hears of trouble. The monitor's care rule
// says when a failure streak is worth a word (a refused code at once, other
// failures after three checks or three intervals, none while offline); this
// tells it once, and its end once more. So too restarts held back and the
// Surfbar back after them, and a browser that outlives its kill. A browser
// that cannot be ended or started and a statistics file that cannot be
// written are told once for each distinct failure, until a later cycle shows
// them gone. Not thread-safe: one owner
// feeds it in the order the cycles ran.
class ProblemWatch {
 public:
  // The notices a cycle's outcome calls for, in the order to show them.
  std::vector<Notice> observe(const monitor::CycleReport& report);
  // A new run starts from a clean slate: its first failures are not the
  // previous run's streak.
  void reset();
  // Whether something is wrong right now: a failure streak or held-back
  // restarts have been told, or a kill, launch or write failure has not cleared.
  bool has_problem() const;

  bool operator==(const ProblemWatch&) const = default;

 private:
  bool failing_told_ = false;
  bool holding_ = false;
  bool stuck_ = false;  // the browser outlived its kill
  std::optional<std::string> kill_problem_;
  std::optional<std::string> launch_problem_;
  std::optional<std::string> stats_problem_;
};

// The icon for the monitor's state: the states that need the user, and the
// problems told, show as a problem.
TrayState tray_state(monitor::SurfbarState state, const ProblemWatch& watch);

// The state in a few German words, for the tray's tooltip.
std::string state_summary(const monitor::MonitorStatus& status);

// The tray menu's first line: the state and, once there was one, the time of
// the last check ("Läuft · letzte Prüfung 14:31").
std::string status_line(const monitor::MonitorStatus& status);

// Diagnostic lines for the log.
enum class LogLevel { Warning, Info };
struct LogLine {
  LogLevel level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

// What a cycle leaves in the log: every failure as a warning, and with
// `verbose` one line for the check itself. `secret` (the user's code) is
// blanked out of every line, whatever the failure's text holds.
std::vector<LogLine> cycle_log_lines(const monitor::CycleReport& report, bool verbose,
                                     std::string_view secret);

}  // namespace kr
