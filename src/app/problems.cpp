/*
 * Turns each cycle report into desktop notices, a tray state, status texts and log lines.
 * ProblemWatch::observe() compares a report with what earlier cycles left in its fields, so the
 * order of the calls decides what is told. tray_state() reads the same fields through
 * has_problem(), which keeps the icon in step with the notices. The status texts and log lines
 * hold nothing between calls, so a lasting failure is logged anew for each report.
 */
#include "app/problems.hpp"

#include <chrono>
#include <ctime>
#include <utility>

#include "common/translate.hpp"
#include "common/url.hpp"

namespace kr {
namespace {

// N_() follows the gettext convention of marking a text for translation; the lookup is the tr()
// call where a notice is built.
constexpr std::string_view FAILING_SUMMARY = N_("Surfbar-Prüfung schlägt fehl");
constexpr std::string_view REFUSED_SUMMARY = N_("Rizarozud-Code abgelehnt");
constexpr std::string_view BACK_SUMMARY = N_("Surfbar läuft wieder");
constexpr std::string_view BACK_BODY = N_("Nach den Neustarts kommen wieder Frames.");
constexpr std::string_view RECOVERED_SUMMARY = N_("Surfbar-Prüfung wieder erfolgreich");
constexpr std::string_view RECOVERED_BODY = N_("Die Prüfungen gelingen wieder.");
constexpr std::string_view KILL_SUMMARY = N_("Browser konnte nicht beendet werden");
constexpr std::string_view LAUNCH_SUMMARY = N_("Browser konnte nicht gestartet werden");
constexpr std::string_view STATS_SUMMARY = N_("Statistik konnte nicht gespeichert werden");

// Tells a failure once: again only when it differs from the one told.
void tell_once(std::optional<std::string>& told, const std::optional<std::string>& now,
               std::string_view summary, std::vector<Notice>& notices) {
  // Only the last text told is remembered: failures A, A, B, A give three notices, for A, B and A
  // again.
  if (!now || now == told) return;
  told = now;
  notices.push_back({tr(summary), *now});
}

// A time of day on the user's clock, "14:32".
std::string clock_time(stats::TimePoint time) {
  const std::time_t seconds =
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  std::tm local{};
  // localtime_r() fails when the year does not fit its result; the question mark then stands in
  // for the time.
  if (localtime_r(&seconds, &local) == nullptr) return "?";
  char text[8] = {};
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

// With both times the body reads "Letzter Neustart um 14:02, nächster um 15:02."; with neither it
// stays empty, without a lone full stop.
std::string holding_body(const monitor::CycleReport& report) {
  std::string body;
  if (report.last_restart) body = tr("Letzter Neustart um ") + clock_time(*report.last_restart);
  if (report.next_restart) {
    body += body.empty() ? tr("Nächster Neustart um ") : tr(", nächster um ");
    body += clock_time(*report.next_restart);
  }
  return body.empty() ? body : body + ".";
}

// The log has the client's own words beside ours.
std::string log_text(const api::CheckFailure& failure) {
  if (failure.detail.empty()) return failure.text;
  return failure.text + " (" + failure.detail + ")";
}

}  // namespace

std::vector<Notice> ProblemWatch::observe(const monitor::CycleReport& report) {
  std::vector<Notice> notices;
  // A failed check ends here, so the holding, stuck, kill, launch and statistics fields keep their
  // values until a check is answered.
  if (!report.result) {
    // notice_due may stay set through a streak; failing_told_ keeps the later cycles quiet.
    if (report.failure.notice_due && !failing_told_) {
      failing_told_ = true;
      const bool refused = report.state == monitor::SurfbarState::CodeRefused;
      notices.push_back(
          {tr(refused ? REFUSED_SUMMARY : FAILING_SUMMARY), report.result.error().text});
    }
    return notices;
  }

  // The exchange reads and clears the flag in one step. A streak too short to have been told also
  // ends without a notice.
  if (std::exchange(failing_told_, false)) {
    notices.push_back({tr(RECOVERED_SUMMARY), tr(RECOVERED_BODY)});
  }
  if (report.holding_starts) {
    holding_ = true;
    notices.push_back({tr(monitor::NOT_COMING_BACK), holding_body(report)});
  }
  // report.back is tested first, so holding_ is cleared only when the Surfbar is back, and the
  // notice comes only if holding back was told.
  if (report.back && std::exchange(holding_, false)) {
    notices.push_back({tr(BACK_SUMMARY), tr(BACK_BODY)});
  }
  // Told once for each copy that outlives its kill; a copy started again ends it.
  if (report.restarted) stuck_ = false;
  if (report.stuck_news) {
    stuck_ = true;
    // A view into the report's own text: cutting the lead-in up to the first ": " copies nothing.
    // "x: a: b" becomes "a: b", and a text without that mark is shown whole.
    std::string_view names(*report.stuck_news);
    if (const auto colon = names.find(": "); colon != std::string_view::npos)
      names.remove_prefix(colon + 2);
    notices.push_back({tr(monitor::BROWSER_WONT_END),
                       tr("Gesucht wurde: ") + std::string(names) +
                           tr(". Solange er läuft, wird keine weitere Kopie gestartet.")});
  }
  // Only a restart ends and starts the browser, and every answered check writes.
  if (report.restarted && !report.kill_error) kill_problem_.reset();
  tell_once(kill_problem_, report.kill_error, KILL_SUMMARY, notices);
  if (report.restarted && !report.launch_error) launch_problem_.reset();
  tell_once(launch_problem_, report.launch_error, LAUNCH_SUMMARY, notices);
  // Unlike the two above, this needs no restart: one answered check without a write error clears
  // it.
  if (!report.stats_error) stats_problem_.reset();
  tell_once(stats_problem_, report.stats_error, STATS_SUMMARY, notices);
  return notices;
}

// Assigning a default-made watch resets every field at once, the remembered failure texts
// included, so the same failure can be told again.
void ProblemWatch::reset() {
  *this = ProblemWatch{};
}

bool ProblemWatch::has_problem() const {
  return failing_told_ || holding_ || stuck_ || kill_problem_ || launch_problem_ || stats_problem_;
}

TrayState tray_state(monitor::SurfbarState state, const ProblemWatch& watch) {
  using monitor::SurfbarState;
  switch (state) {
    // Stopped wins over anything the watch still holds.
    case SurfbarState::Stopped:
      return TrayState::Stopped;
    case SurfbarState::NotComingBack:
    case SurfbarState::CodeRefused:
    case SurfbarState::Offline:
      return TrayState::Problem;
    // Here the watch decides: Unreachable, for one, still shows as Running until the failure
    // streak has been told or another problem is held.
    default:
      return watch.has_problem() ? TrayState::Problem : TrayState::Running;
  }
}

std::string state_summary(const monitor::MonitorStatus& status) {
  using monitor::SurfbarState;
  // Without a default case, compilers can warn when a new state has no text here; the return after
  // the switch catches values outside the cases.
  switch (status.state) {
    case SurfbarState::Stopped:
      return tr("Gestoppt");
    case SurfbarState::Checking:
      return tr("Erste Prüfung läuft");
    case SurfbarState::Running:
      return tr("Läuft");
    case SurfbarState::Restarted:
      return tr("Neu gestartet – wartet auf die Surfbar");
    case SurfbarState::NotComingBack:
      // next_restart may be empty, and then the text names no time.
      if (status.next_restart) {
        return tr("Surfbar kommt nicht zurück – nächster Neustart um ") +
               clock_time(*status.next_restart);
      }
      return tr("Surfbar kommt nicht zurück");
    case SurfbarState::CodeRefused:
      return tr("Code abgelehnt – Zugangsdaten prüfen");
    case SurfbarState::Unreachable:
      return tr("Dienst nicht erreichbar");
    case SurfbarState::Offline:
      return tr("Offline – wartet auf das Netzwerk");
  }
  return tr("Läuft");
}

std::string status_line(const monitor::MonitorStatus& status) {
  std::string line = state_summary(status);
  if (status.last_check) line += tr(" · letzte Prüfung ") + clock_time(*status.last_check);
  return line;
}

std::vector<LogLine> cycle_log_lines(const monitor::CycleReport& report, bool verbose,
                                     std::string_view secret) {
  std::vector<LogLine> lines;
  // The parts are joined before the secret is hidden, so it is also found where it would span the
  // seam.
  const auto warn = [&](std::string_view what, const std::string& text) {
    lines.push_back({LogLevel::Warning, hide_secret(std::string(what) + text, secret)});
  };
  if (!report.result) {
    // A failed check leaves this one line; the rest of the report is not logged.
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
  // Why restarts stop (and start again) is worth a line without --verbose.
  if (report.holding_starts) {
    lines.push_back({LogLevel::Warning, "restarts did not bring the Surfbar back; held back now"});
  }
  if (report.back) lines.push_back({LogLevel::Info, "the Surfbar runs again; restarts as before"});
  if (report.kill_error) warn("ending the browser failed: ", *report.kill_error);
  // The news itself opens this line and the fixed words follow, the reverse of the other warnings.
  if (report.stuck_news) warn(*report.stuck_news, " (no further copy is started while it runs)");
  if (report.launch_error) warn("starting the browser failed: ", *report.launch_error);
  if (report.stats_error) warn("writing the statistics failed: ", *report.stats_error);
  return lines;
}

}  // namespace kr
