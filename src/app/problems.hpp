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

// Decides when an unattended user hears of trouble. A check that fails once
// is ordinary (a short outage, a slow service) and the next one usually
// succeeds, so only a streak of failed checks is worth a word, and its end
// one more. A browser that cannot be ended or started and a statistics file
// that cannot be written are told once for each distinct failure, until a
// later cycle shows them gone. Not thread-safe: one owner feeds it in the order the
// cycles ran.
class ProblemWatch {
 public:
  static constexpr int FAILED_CHECKS_BEFORE_NOTICE = 3;

  // The notices a cycle's outcome calls for, in the order to show them.
  std::vector<Notice> observe(const monitor::CycleReport& report);
  // A new run starts from a clean slate: its first failures are not the
  // previous run's streak.
  void reset();
  // Whether something is wrong right now: the failure streak has been told,
  // or a kill, launch or write failure has not cleared.
  bool has_problem() const;

  bool operator==(const ProblemWatch&) const = default;

 private:
  int failed_checks_ = 0;
  bool failing_told_ = false;
  std::optional<std::string> kill_problem_;
  std::optional<std::string> launch_problem_;
  std::optional<std::string> stats_problem_;
};

TrayState tray_state(bool running, const ProblemWatch& watch);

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
