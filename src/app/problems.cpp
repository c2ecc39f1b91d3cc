#include "app/problems.hpp"

#include <utility>

#include "common/url.hpp"

namespace kr {
namespace {

constexpr std::string_view FAILING_SUMMARY = "Surfbar-Prüfung schlägt fehl";
constexpr std::string_view RECOVERED_SUMMARY = "Surfbar-Prüfung wieder erfolgreich";
constexpr std::string_view RECOVERED_BODY = "Die Prüfungen gelingen wieder.";
constexpr std::string_view KILL_SUMMARY = "Browser konnte nicht beendet werden";
constexpr std::string_view LAUNCH_SUMMARY = "Browser konnte nicht gestartet werden";
constexpr std::string_view STATS_SUMMARY = "Statistik konnte nicht gespeichert werden";

// Tells a failure once: again only when it differs from the one told.
void tell_once(std::optional<std::string>& told, const std::optional<std::string>& now,
               std::string_view summary, std::vector<Notice>& notices) {
  if (!now || now == told) return;
  told = now;
  notices.push_back({std::string(summary), *now});
}

// The log has the client's own words beside ours.
std::string log_text(const api::CheckFailure& failure) {
  if (failure.detail.empty()) return failure.text;
  return failure.text + " (" + failure.detail + ")";
}

}  // namespace

std::vector<Notice> ProblemWatch::observe(const monitor::CycleReport& report) {
  std::vector<Notice> notices;
  if (!report.result) {
    ++failed_checks_;
    if (!failing_told_ && failed_checks_ >= FAILED_CHECKS_BEFORE_NOTICE) {
      failing_told_ = true;
      notices.push_back({std::string(FAILING_SUMMARY), report.result.error().text});
    }
    return notices;
  }

  failed_checks_ = 0;
  if (std::exchange(failing_told_, false)) {
    notices.push_back({std::string(RECOVERED_SUMMARY), std::string(RECOVERED_BODY)});
  }
  // Only a restart ends and starts the browser, and every answered check writes.
  if (report.restarted && !report.kill_error) kill_problem_.reset();
  tell_once(kill_problem_, report.kill_error, KILL_SUMMARY, notices);
  if (report.restarted && !report.launch_error) launch_problem_.reset();
  tell_once(launch_problem_, report.launch_error, LAUNCH_SUMMARY, notices);
  if (!report.stats_error) stats_problem_.reset();
  tell_once(stats_problem_, report.stats_error, STATS_SUMMARY, notices);
  return notices;
}

void ProblemWatch::reset() {
  *this = ProblemWatch{};
}

bool ProblemWatch::has_problem() const {
  return failing_told_ || kill_problem_ || launch_problem_ || stats_problem_;
}

TrayState tray_state(bool running, const ProblemWatch& watch) {
  if (!running) return TrayState::Stopped;
  return watch.has_problem() ? TrayState::Problem : TrayState::Running;
}

std::vector<LogLine> cycle_log_lines(const monitor::CycleReport& report, bool verbose,
                                     std::string_view secret) {
  std::vector<LogLine> lines;
  const auto warn = [&](std::string_view what, const std::string& text) {
    lines.push_back({LogLevel::Warning, hide_secret(std::string(what) + text, secret)});
  };
  if (!report.result) {
    warn("check failed: ", log_text(report.result.error()));
    return lines;
  }
  if (verbose) {
    const auto& answer = *report.result;
    lines.push_back(
        {LogLevel::Info,
         hide_secret("check answered: Frames=" + std::to_string(answer.frames) +
                         ", Timeout_reached=" + (answer.timeout_reached ? "true" : "false") +
                         (report.restarted ? ", browser restarted" : ""),
                     secret)});
  }
  if (report.kill_error) warn("ending the browser failed: ", *report.kill_error);
  if (report.launch_error) warn("starting the browser failed: ", *report.launch_error);
  if (report.stats_error) warn("writing the statistics failed: ", *report.stats_error);
  return lines;
}

}  // namespace kr
