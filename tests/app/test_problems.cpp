#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/problems.hpp"

namespace kr {
namespace {

using monitor::CycleReport;

CycleReport answered(bool timeout_reached = false) {
  api::RizarozudResponse answer;
  answer.frames = 4;
  answer.timeout_reached = timeout_reached;
  CycleReport report;
  report.result = answer;
  return report;
}

CycleReport failed(std::string text) {
  CycleReport report;
  report.result = std::unexpected(api::failure(std::move(text)));
  return report;
}

CycleReport restarted(std::optional<std::string> launch_error) {
  CycleReport report = answered(true);
  report.restarted = true;
  report.launch_error = std::move(launch_error);
  return report;
}

CycleReport unkilled(std::optional<std::string> kill_error) {
  CycleReport report = restarted(std::nullopt);
  report.kill_error = std::move(kill_error);
  return report;
}

CycleReport unwritten(std::string text) {
  CycleReport report = answered();
  report.stats_error = std::move(text);
  return report;
}

// The summaries of every notice a run of cycles gave, cycle by cycle.
std::vector<std::vector<std::string>> summaries(ProblemWatch& watch,
                                                const std::vector<CycleReport>& cycles) {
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

TEST(ProblemWatch, TellsTheThirdFailedCheckInARowOnceAndItsEndOnce) {
  ProblemWatch watch;
  const auto told = summaries(
      watch, {failed("a"), answered(), failed("a"), failed("b"), failed("Zugriff verweigert"),
              failed("a"), failed("a"), answered(), answered(), failed("a")});
  const std::vector<std::vector<std::string>> expected = {{}, {}, {},          {}, {FAILING},
                                                          {}, {}, {RECOVERED}, {}, {}};
  EXPECT_EQ(told, expected);
}

TEST(ProblemWatch, TheNoticeCarriesTheCauseOfTheThirdFailure) {
  ProblemWatch watch;
  watch.observe(failed("Timeout"));
  watch.observe(failed("Timeout"));
  const auto notices = watch.observe(failed("Zugriff verweigert"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "Zugriff verweigert");
  EXPECT_TRUE(watch.has_problem());
  EXPECT_EQ(tray_state(true, watch), TrayState::Problem);
  EXPECT_EQ(tray_state(false, watch), TrayState::Stopped);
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
  const std::vector<std::vector<std::string>> expected = {{LAUNCH}, {}, {}, {LAUNCH}, {}, {LAUNCH},
                                                          {STATS},  {}, {}, {},       {}, {STATS}};
  EXPECT_EQ(told, expected);
}

// A pkill that hangs or cannot be started fails every restart alike: told
// once, with the cause, and again only after a restart ended the browser.
TEST(ProblemWatch, KillFailuresAreToldLikeLaunchFailures) {
  ProblemWatch watch;
  const std::string hung = "pkill did not end within 10 s";
  CycleReport both = unkilled(hung);
  both.launch_error = "kein Browser";
  const auto told = summaries(watch, {unkilled(hung), unkilled(hung), answered(),
                                      unkilled("pkill fehlt"), restarted(std::nullopt), both});
  const std::vector<std::vector<std::string>> expected = {{KILL}, {}, {},
                                                          {KILL}, {}, {KILL, LAUNCH}};
  EXPECT_EQ(told, expected);

  ProblemWatch fresh;
  const auto notices = fresh.observe(unkilled(hung));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (Notice{KILL, hung}));
  EXPECT_EQ(tray_state(true, fresh), TrayState::Problem);
  fresh.observe(answered());  // no restart: nothing shows the kill mended
  EXPECT_TRUE(fresh.has_problem());
  fresh.observe(restarted(std::nullopt));
  EXPECT_FALSE(fresh.has_problem());
}

TEST(ProblemWatch, ResetStartsANewStreak) {
  ProblemWatch watch;
  watch.observe(failed("a"));
  watch.observe(failed("a"));
  watch.reset();
  EXPECT_TRUE(watch.observe(failed("a")).empty());
  EXPECT_TRUE(watch.observe(failed("a")).empty());
  EXPECT_EQ(watch.observe(failed("a")).size(), 1u);
  watch.reset();
  EXPECT_FALSE(watch.has_problem());
  EXPECT_TRUE(watch.observe(answered()).empty());  // nothing to tell as recovered
}

TEST(CycleLogLines, FailuresAreWarningsAndVerboseAddsTheCheck) {
  CycleReport report = restarted("kein Browser");
  report.kill_error = "pkill fehlgeschlagen";
  EXPECT_EQ(
      cycle_log_lines(report, false, "geheim"),
      (std::vector<LogLine>{{LogLevel::Warning, "ending the browser failed: pkill fehlgeschlagen"},
                            {LogLevel::Warning, "starting the browser failed: kein Browser"}}));
  const auto verbose = cycle_log_lines(answered(), true, "geheim");
  ASSERT_EQ(verbose.size(), 1u);
  EXPECT_EQ(verbose[0].level, LogLevel::Info);
  EXPECT_EQ(verbose[0].text, "check answered: Frames=4, Timeout_reached=false");
  EXPECT_TRUE(cycle_log_lines(answered(), false, "geheim").empty());
}

TEST(CycleLogLines, TheCodeNeverAppearsInALine) {
  const std::string code = "s3cr3t/Code+1";
  CycleReport report = restarted("could not open s3cr3t/Code+1");
  report.kill_error = "in ?code=s3cr3t%2FCode%2B1";
  report.stats_error = "s3cr3t/Code+1";
  std::vector<CycleReport> reports = {report, failed("GET /x?code=s3cr3t%2FCode%2B1 failed")};
  for (const auto& each : reports) {
    for (const auto& line : cycle_log_lines(each, true, code)) {
      EXPECT_EQ(line.text.find("s3cr3t"), std::string::npos) << line.text;
      if (line.level == LogLevel::Warning) {
        EXPECT_NE(line.text.find("***"), std::string::npos) << line.text;
      }
    }
  }
}

}  // namespace
}  // namespace kr
