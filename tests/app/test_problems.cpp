/*
 * Hand-built check reports go into the code that turns them into notices, a tray state, a menu
 * line and log lines, and the output is compared. The builders stack: answered feeds restarted,
 * which feeds unkilled, and tests set further fields on the copy they get. A ProblemWatch
 * remembers what it has told, so the order of observe calls is part of a case and separate
 * scenarios take a separate watch. The log lines depend on no watch, only on the report, the
 * verbose flag and the code to hide.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/problems.hpp"
#include "support/temp_home.hpp"

namespace kr {
namespace {

using monitor::CycleReport;
using monitor::SurfbarState;

// Fields not set here keep their CycleReport defaults, so this stands for a check without restart
// or error. The 4 frames come back in the verbose log line expected further down.
CycleReport answered(bool timeout_reached = false) {
  api::RizarozudResponse answer;
  answer.frames = 4;
  answer.timeout_reached = timeout_reached;
  CycleReport report;
  report.result = answer;
  return report;
}

// A failed check; `due`: the care rule finds the streak worth a notice now.
CycleReport failed(std::string text, bool due = false,
                   monitor::SurfbarState state = monitor::SurfbarState::Unreachable) {
  CycleReport report;
  // An unexpected result is what makes the check a failed one; its text later becomes the body of
  // the notice.
  report.result = std::unexpected(api::failure(std::move(text)));
  report.state = state;
  // Set by hand, because the watch takes this verdict from the report: without it a failure stays
  // untold.
  report.failure.notice_due = due;
  return report;
}

// With std::nullopt the restart went through, and observing it clears an earlier launch, kill or
// stuck-browser problem.
CycleReport restarted(std::optional<std::string> launch_error) {
  CycleReport report = answered(true);
  report.restarted = true;
  report.launch_error = std::move(launch_error);
  return report;
}

// The launch is left without error, so a notice can come only from the kill.
CycleReport unkilled(std::optional<std::string> kill_error) {
  CycleReport report = restarted(std::nullopt);
  report.kill_error = std::move(kill_error);
  return report;
}

// The check itself succeeds; only saving the statistics fails.
CycleReport unwritten(std::string text) {
  CycleReport report = answered();
  report.stats_error = std::move(text);
  return report;
}

// The summaries of every notice a run of cycles gave, cycle by cycle.
std::vector<std::vector<std::string>> summaries(ProblemWatch& watch,
                                                const std::vector<CycleReport>& cycles) {
  // One entry per cycle, empty where nothing was told, so the expected lists match by position.
  // The watch is taken by reference and keeps its memory for later calls.
  std::vector<std::vector<std::string>> out;
  for (const auto& cycle : cycles) {
    std::vector<std::string> told;
    for (const auto& notice : watch.observe(cycle)) told.push_back(notice.summary);
    out.push_back(told);
  }
  return out;
}

const std::string FAILING = "Surfbar-Prüfung schlägt fehl";
const std::string RECOVERED = "Surfbar-Prüfung wieder erfolgreich";
const std::string KILL = "Browser konnte nicht beendet werden";
const std::string LAUNCH = "Browser konnte nicht gestartet werden";
const std::string STATS = "Statistik konnte nicht gespeichert werden";

TEST(ProblemWatch, TellsAStreakOnceWhenTheRuleSaysSoAndItsEndOnce) {
  ProblemWatch watch;
  const auto told =
      summaries(watch, {failed("a"), answered(), failed("a"), failed("b", true), failed("c", true),
                        failed("a", true), answered(), answered(), failed("a")});
  // Cycle 2 tells no recovery, as the failure before it was never told. Cycle 4 is the first one
  // due and tells; cycles 5 and 6 are due as well, but a changed text does not make a new streak.
  // Cycle 7 ends the told streak, and cycle 9 fails without being due.
  const std::vector<std::vector<std::string>> expected = {{}, {},          {}, {FAILING}, {},
                                                          {}, {RECOVERED}, {}, {}};
  EXPECT_EQ(told, expected);
}

TEST(ProblemWatch, TheNoticeCarriesTheCauseAndARefusedCodeIsNamed) {
  ProblemWatch watch;
  // Not due, so nothing is told yet; the body checked below must come from the second failure.
  watch.observe(failed("Zeitüberschreitung"));
  auto notices = watch.observe(failed("Verbindungsfehler: Verbindung abgelehnt", true));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (Notice{FAILING, "Verbindungsfehler: Verbindung abgelehnt"}));
  EXPECT_TRUE(watch.has_problem());

  ProblemWatch refused;
  // Same kind of failure, but the CodeRefused state selects another summary.
  notices = refused.observe(failed("Zugriff verweigert (403)", true, SurfbarState::CodeRefused));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (Notice{"Rizarozud-Code abgelehnt", "Zugriff verweigert (403)"}));
}

TEST(ProblemWatch, RestartsHeldBackAreToldWithTheirTimesAndTheSurfbarsReturnOnce) {
  ProblemWatch watch;
  CycleReport holding = answered(true);
  holding.state = SurfbarState::NotComingBack;
  holding.holding_starts = true;
  // The real clock is used, so the times in the body vary and only the fixed words around them are
  // compared.
  holding.last_restart = std::chrono::system_clock::now();
  holding.next_restart = *holding.last_restart + std::chrono::minutes(2);
  const auto notices = watch.observe(holding);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].summary, "Surfbar kommt nach Neustarts nicht zurück");
  EXPECT_TRUE(notices[0].body.starts_with("Letzter Neustart um ")) << notices[0].body;
  EXPECT_NE(notices[0].body.find(", nächster um "), std::string::npos) << notices[0].body;
  EXPECT_TRUE(watch.has_problem());

  // The end of the hold alone is no news; the return is told when a report has back set.
  holding.holding_starts = false;
  EXPECT_TRUE(watch.observe(holding).empty());
  CycleReport back = answered();
  back.back = true;
  // Both reports have back set, but the first ends the problem, so the second has nothing left to
  // tell.
  EXPECT_EQ(summaries(watch, {back, back}),
            (std::vector<std::vector<std::string>>{{"Surfbar läuft wieder"}, {}}));
  EXPECT_FALSE(watch.has_problem());
}

TEST(ProblemWatch, TheTrayShowsTheStatesThatNeedTheUserAsProblems) {
  // This watch has observed nothing, so the table shows what the state alone leads to.
  ProblemWatch calm;
  const std::vector<std::pair<SurfbarState, TrayState>> cases = {
      {SurfbarState::Stopped, TrayState::Stopped},
      {SurfbarState::Checking, TrayState::Running},
      {SurfbarState::Running, TrayState::Running},
      {SurfbarState::Restarted, TrayState::Running},
      {SurfbarState::Unreachable, TrayState::Running},  // one failed check is ordinary
      {SurfbarState::NotComingBack, TrayState::Problem},
      {SurfbarState::CodeRefused, TrayState::Problem},
      {SurfbarState::Offline, TrayState::Problem}};
  for (const auto& [state, icon] : cases) EXPECT_EQ(tray_state(state, calm), icon);
  ProblemWatch told;
  told.observe(failed("x", true));
  // The same state gave Running with the calm watch: here the told streak makes the difference.
  // Stopped still wins over a told problem, as the next line checks.
  EXPECT_EQ(tray_state(SurfbarState::Unreachable, told), TrayState::Problem);
  EXPECT_EQ(tray_state(SurfbarState::Stopped, told), TrayState::Stopped);
}

TEST(TrayWords, TheMenusFirstLineAddsTheLastCheckOnceThereWasOne) {
  // The line shows local time, so the zone is fixed; tzset makes the C library take over the
  // changed TZ.
  testing::ScopedEnv utc("TZ", "UTC");
  ::tzset();
  monitor::MonitorStatus status;
  // Without a last check the line ends after the state, with no separator.
  EXPECT_EQ(status_line(status), "Gestoppt");
  status.is_running = true;
  status.state = SurfbarState::Running;
  status.last_check = std::chrono::system_clock::from_time_t(1700000000);  // 22:13:20 UTC
  EXPECT_EQ(status_line(status), "Läuft · letzte Prüfung 22:13");
  status.state = SurfbarState::CodeRefused;
  EXPECT_EQ(status_line(status), "Code abgelehnt – Zugangsdaten prüfen · letzte Prüfung 22:13");
}

TEST(ProblemWatch, LaunchAndWriteFailuresAreToldOncePerDistinctProblemUntilCleared) {
  ProblemWatch watch;
  const auto told =
      summaries(watch, {restarted("kein Browser"), restarted("kein Browser"),
                        answered(),                   // no restart: the launch problem stays
                        restarted("anderer Fehler"),  // a different failure is told
                        restarted(std::nullopt),      // cleared
                        restarted("kein Browser"),    // told again after it cleared
                        unwritten("Platte voll"), unwritten("Platte voll"), failed("x"),
                        unwritten("Platte voll"), answered(), unwritten("Platte voll")});
  // The seventh cycle, the first STATS, starts the second row. The failed check after it does not
  // clear the write problem, so the same text stays untold in cycle 10. The answered check in
  // cycle 11 carries no write error and clears it, so cycle 12 tells it again.
  const std::vector<std::vector<std::string>> expected = {{LAUNCH}, {}, {}, {LAUNCH}, {}, {LAUNCH},
                                                          {STATS},  {}, {}, {},       {}, {STATS}};
  EXPECT_EQ(told, expected);
}

// A pkill that hangs or cannot be started fails every restart alike: told
// once, with the cause, and again only after a restart ended the browser.
TEST(ProblemWatch, KillFailuresAreToldLikeLaunchFailures) {
  ProblemWatch watch;
  const std::string hung = "pkill did not end within 10 s";
  // Both steps fail in one restart, which must give two notices in one cycle, the kill before the
  // launch.
  CycleReport both = unkilled(hung);
  both.launch_error = "kein Browser";
  const auto told = summaries(watch, {unkilled(hung), unkilled(hung), answered(),
                                      unkilled("pkill fehlt"), restarted(std::nullopt), both});
  // Cycle 3 has no restart and clears nothing. Cycle 4 is told because its text differs, cycle 5
  // clears the problem, and so the first text is told again in cycle 6.
  const std::vector<std::vector<std::string>> expected = {{KILL}, {}, {},
                                                          {KILL}, {}, {KILL, LAUNCH}};
  EXPECT_EQ(told, expected);

  ProblemWatch fresh;
  const auto notices = fresh.observe(unkilled(hung));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (Notice{KILL, hung}));
  EXPECT_EQ(tray_state(SurfbarState::Running, fresh), TrayState::Problem);
  fresh.observe(answered());  // no restart: nothing shows the kill mended
  EXPECT_TRUE(fresh.has_problem());
  fresh.observe(restarted(std::nullopt));
  EXPECT_FALSE(fresh.has_problem());
}

// A browser that outlives its kill is told once, with the name tried, and
// in the log once; while it lives no copy is started, so nothing restarts.
TEST(ProblemWatch, ABrowserThatOutlivesItsKillIsToldOnceUntilACopyStartsAgain) {
  // The first report carries the news text, the later one only the lasting condition. Notice and
  // log line hang on the text, so the second report gives neither.
  CycleReport news = answered(true);
  news.browser_stuck = true;
  news.stuck_news = "Browser lässt sich nicht beenden: wrap-x";
  CycleReport still = answered(true);
  still.browser_stuck = true;

  ProblemWatch watch;
  const auto notices = watch.observe(news);
  ASSERT_EQ(notices.size(), 1u);
  // The name after the colon in stuck_news, wrap-x, moves into the body, while the log line below
  // keeps the whole text and adds an English remark.
  EXPECT_EQ(
      notices[0],
      (Notice{"Browser lässt sich nicht beenden",
              "Gesucht wurde: wrap-x. Solange er läuft, wird keine weitere Kopie gestartet."}));
  EXPECT_TRUE(watch.observe(still).empty());
  EXPECT_EQ(tray_state(SurfbarState::Running, watch), TrayState::Problem);
  EXPECT_EQ(cycle_log_lines(news, false, "geheim"),
            (std::vector<LogLine>{{LogLevel::Warning,
                                   "Browser lässt sich nicht beenden: wrap-x (no further copy is "
                                   "started while it runs)"}}));
  EXPECT_TRUE(cycle_log_lines(still, false, "geheim").empty());
  // A restart without errors and with browser_stuck unset shows that a copy could start, which
  // ends the problem.
  watch.observe(restarted(std::nullopt));
  EXPECT_FALSE(watch.has_problem());
}

TEST(ProblemWatch, ResetStartsANewStreak) {
  ProblemWatch watch;
  EXPECT_EQ(watch.observe(failed("a", true)).size(), 1u);
  // Forgets the told streak, so the identical failure is told a second time.
  watch.reset();
  EXPECT_EQ(watch.observe(failed("a", true)).size(), 1u);
  // Here the reset drops a told problem, so the next answer must not be announced as a recovery.
  watch.reset();
  EXPECT_FALSE(watch.has_problem());
  EXPECT_TRUE(watch.observe(answered()).empty());  // nothing to tell as recovered
}

TEST(CycleLogLines, FailuresAreWarningsAndVerboseAddsTheCheck) {
  CycleReport report = restarted("kein Browser");
  report.kill_error = "pkill fehlgeschlagen";
  // The kill line comes before the launch line, in the order of the steps and not in the order the
  // fields were set.
  EXPECT_EQ(
      cycle_log_lines(report, false, "geheim"),
      (std::vector<LogLine>{{LogLevel::Warning, "ending the browser failed: pkill fehlgeschlagen"},
                            {LogLevel::Warning, "starting the browser failed: kein Browser"}}));
  // An answered check is logged only when verbose; the same report gives no line otherwise.
  const auto verbose = cycle_log_lines(answered(), true, "geheim");
  ASSERT_EQ(verbose.size(), 1u);
  EXPECT_EQ(verbose[0].level, LogLevel::Info);
  EXPECT_EQ(verbose[0].text, "check answered: Frames=4, Timeout_reached=false");
  EXPECT_TRUE(cycle_log_lines(answered(), false, "geheim").empty());

  // Neither report is verbose, so a change in holding back restarts is logged regardless. The
  // timeout itself adds no line.
  CycleReport holding = answered(true);
  holding.holding_starts = true;
  CycleReport back = answered();
  back.back = true;
  EXPECT_EQ(cycle_log_lines(holding, false, "geheim"),
            (std::vector<LogLine>{
                {LogLevel::Warning, "restarts did not bring the Surfbar back; held back now"}}));
  EXPECT_EQ(cycle_log_lines(back, false, "geheim"),
            (std::vector<LogLine>{{LogLevel::Info, "the Surfbar runs again; restarts as before"}}));
}

TEST(CycleLogLines, TheCodeNeverAppearsInALine) {
  // Slash and plus are chosen because percent-encoding changes them, to %2F and %2B. The code thus
  // has two spellings, and both must be hidden.
  const std::string code = "s3cr3t/Code+1";
  CycleReport report = restarted("could not open s3cr3t/Code+1");
  report.kill_error = "in ?code=s3cr3t%2FCode%2B1";
  report.stats_error = "s3cr3t/Code+1";
  // The first report has the code in three error fields, plain and encoded; the second has it in
  // the text of the failed check.
  std::vector<CycleReport> reports = {report, failed("GET /x?code=s3cr3t%2FCode%2B1 failed")};
  for (const auto& each : reports) {
    // Verbose, so that the line about the check is searched too.
    for (const auto& line : cycle_log_lines(each, true, code)) {
      // The part before the slash is the same in both spellings, so one search finds either.
      EXPECT_EQ(line.text.find("s3cr3t"), std::string::npos) << line.text;
      // The warnings here are built from texts holding the code, so the mask must show; merely
      // dropping the text would not pass.
      if (line.level == LogLevel::Warning) {
        EXPECT_NE(line.text.find("***"), std::string::npos) << line.text;
      }
    }
  }
}

}  // namespace
}  // namespace kr
