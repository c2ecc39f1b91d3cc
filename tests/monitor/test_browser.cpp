#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <thread>

#include "common/environment.hpp"
#include "helpers.hpp"
#include "monitor/browser.hpp"

namespace kr::monitor {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ::testing::TestWithParam;
using ::testing::ValuesIn;

// ---- decoding and names ----------------------------------------------------

struct KindCase {
  std::string text;
  BrowserKind kind;
};
void PrintTo(const KindCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class BrowserDecodeKind : public TestWithParam<KindCase> {};

TEST_P(BrowserDecodeKind, LowerCasesWithoutTrimming) {
  EXPECT_EQ(decode_browser_kind(GetParam().text), GetParam().kind) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, BrowserDecodeKind,
                         ValuesIn(std::vector<KindCase>{
                             {"chrome", BrowserKind::Chrome},
                             {"Chrome", BrowserKind::Chrome},
                             {"CHROME", BrowserKind::Chrome},
                             {"Edge", BrowserKind::Edge},
                             {"custom", BrowserKind::Custom},
                             {"cUsToM", BrowserKind::Custom},
                             {"firefox", BrowserKind::Firefox},
                             {"opera", BrowserKind::Firefox},
                             {"", BrowserKind::Firefox},
                             {" chrome", BrowserKind::Firefox},
                             {"chrome ", BrowserKind::Firefox},
                             // Fullwidth letters lower-case to fullwidth letters, never to ASCII.
                             {"\xEF\xBC\xA3hrome", BrowserKind::Firefox},
                             // Long s is already lower case; only case folding would make it "s".
                             {"cu\xC5\xBFtom", BrowserKind::Firefox},
                         }));

struct NamesCase {
  std::string label;
  BrowserKind kind;
  std::optional<std::string> custom_path;
  std::vector<std::string> names;
};
void PrintTo(const NamesCase& c, std::ostream* out) {
  *out << c.label;
}

class BrowserProcessNames : public TestWithParam<NamesCase> {};

TEST_P(BrowserProcessNames, ArePkillPatternsThatMatchOnlyTheBrowser) {
  EXPECT_EQ(browser_process_names(GetParam().kind, GetParam().custom_path), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserProcessNames,
    ValuesIn(std::vector<NamesCase>{
        {"Firefox", BrowserKind::Firefox, std::nullopt, {"firefox", "firefox-esr"}},
        // The kernel keeps 15 bytes of a process name: "chromium-browser" never matches whole.
        {"Chrome",
         BrowserKind::Chrome,
         std::nullopt,
         {"chrome", "chromium", "chromium-browse", "google-chrome"}},
        {"Edge", BrowserKind::Edge, "/ignored", {"microsoft-edge", "msedge"}},
        {"CustomPath", BrowserKind::Custom, "/opt/vivaldi/vivaldi-bin", {"^vivaldi-bin"}},
        {"CustomBareName", BrowserKind::Custom, "vivaldi", {"^vivaldi"}},
        {"CustomAbsent", BrowserKind::Custom, std::nullopt, {}},
        {"CustomEmpty", BrowserKind::Custom, "", {}},
        {"CustomTrailingSlash", BrowserKind::Custom, "/opt/browser/", {}},
        {"CustomDot", BrowserKind::Custom, "/opt/.", {}},
        {"CustomDotDot", BrowserKind::Custom, "..", {}},
        {"CustomLongName",
         BrowserKind::Custom,
         "/usr/bin/google-chrome-stable",
         {"^google-chrome-s"}},
        {"CustomDots", BrowserKind::Custom, "/opt/my.browser", {"^my\\.browser"}},
        {"CustomAllMetacharacters",
         BrowserKind::Custom,
         "/x/a.[]()*+?{}|^$\\zz",
         {"^a\\.\\[\\]\\(\\)\\*\\+\\?\\{\\}\\|\\^\\$\\\\"}},
        {"CustomLeadingDash", BrowserKind::Custom, "/x/-browser", {"^-browser"}},
        // The cut comes first, so the backslash that ends up at byte 15 is escaped, not left
        // dangling.
        {"CustomBackslashAtCut",
         BrowserKind::Custom,
         "/x/abcdefghijklmn\\zz",
         {"^abcdefghijklmn\\\\"}},
        {"CustomDotAtCut", BrowserKind::Custom, "/x/abcdefghijklmn.zz", {"^abcdefghijklmn\\."}},
        // "ü" would straddle byte 15: cut before it; the rest is still a prefix of the kernel's
        // name.
        {"CustomUtf8AtCut", BrowserKind::Custom, "/x/abcdefghijklmn\xC3\xBC", {"^abcdefghijklmn"}},
        {"CustomUtf8Inside", BrowserKind::Custom, "/x/br\xC3\xBCwser", {"^br\xC3\xBCwser"}},
    }),
    [](const auto& info) { return info.param.label; });

TEST(BrowserSurfbarUrl, PercentEncodesTheUserName) {
  EXPECT_EQ(surfbar_url("https://base.test", "max müller"),
            "https://base.test/surfbar/max%20m%C3%BCller");
  EXPECT_EQ(surfbar_url("https://base.test", "a-._~Z9/"), "https://base.test/surfbar/a-._~Z9%2F");
}

// ---- search path -------------------------------------------------------------

struct ChromeCase {
  std::string label;
  std::vector<std::string> installed;  // executable files in the PATH folder
  std::vector<std::string> not_executable;
  bool path_set;
  std::string expected;
};
void PrintTo(const ChromeCase& c, std::ostream* out) {
  *out << c.label;
}

class BrowserChromeLookup : public TestWithParam<ChromeCase> {};

TEST_P(BrowserChromeLookup, TakesTheFirstExecutableFileOnPath) {
  TempDir dir;
  TempDir other;
  for (const auto& name : GetParam().installed)
    FakeProgram::install(other.path(), name, /*exits_at_once=*/true);
  for (const auto& name : GetParam().not_executable) {
    std::ofstream(dir.path() / name) << "#!/bin/sh\n";
    fs::permissions(dir.path() / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  // A folder named like a browser is no program.
  fs::create_directory(dir.path() / "chromium-browser");
  std::optional<std::string> path;
  if (GetParam().path_set)
    path = "/nonexistent:" + dir.path().string() + ":" + other.path().string();
  ScopedEnv env("PATH", path);
  EXPECT_EQ(launch_executable(BrowserKind::Chrome, std::nullopt), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BrowserChromeLookup,
    ValuesIn(std::vector<ChromeCase>{
        {"OnlyChromium", {"chromium"}, {}, true, "chromium"},
        {"OrderWins", {"chromium-browser", "chromium", "google-chrome"}, {}, true, "google-chrome"},
        {"LaterNameFound", {"chromium-browser"}, {}, true, "chromium-browser"},
        {"NotExecutableSkipped",
         {"chromium-browser"},
         {"google-chrome", "chromium"},
         true,
         "chromium-browser"},
        {"NoneFound", {}, {}, true, "google-chrome"},
        {"PathUnset", {"chromium"}, {}, false, "google-chrome"},
    }),
    [](const auto& info) { return info.param.label; });

TEST(BrowserChromeLookup, FollowsSymbolicLinks) {
  TempDir dir;
  TempDir target;
  auto real = FakeProgram::install(target.path(), "real-chromium", true);
  fs::create_symlink(real.path, dir.path() / "chromium");
  ScopedEnv env("PATH", dir.path().string());
  EXPECT_EQ(launch_executable(BrowserKind::Chrome, std::nullopt), "chromium");
}

TEST(BrowserLaunchExecutable, OtherKinds) {
  EXPECT_EQ(launch_executable(BrowserKind::Firefox, "/x"), "firefox");
  EXPECT_EQ(launch_executable(BrowserKind::Edge, std::nullopt), "microsoft-edge");
  EXPECT_EQ(launch_executable(BrowserKind::Custom, "/opt/v/vivaldi"), "/opt/v/vivaldi");
}

// ---- starting browsers -------------------------------------------------------

struct OpenCase {
  std::string label;
  std::string browser;
  std::vector<std::string> on_path;   // fake programs in the only PATH folder
  std::optional<std::string> custom;  // "@" + name: a fake in the PATH folder by full path
  std::string started;                // which fake must have received the address; "" none
  std::optional<std::string> error;
};
void PrintTo(const OpenCase& c, std::ostream* out) {
  *out << c.label;
}

class BrowserOpenUrl : public TestWithParam<OpenCase> {};

TEST_P(BrowserOpenUrl, StartsTheChosenProgramOrFallsBack) {
  const auto& param = GetParam();
  TempDir dir;
  std::map<std::string, FakeProgram> fakes;
  for (const auto& name : param.on_path)
    fakes.emplace(name, FakeProgram::install(dir.path(), name, /*exits_at_once=*/true));
  ScopedEnv env("PATH", dir.path().string());
  std::optional<std::string> custom = param.custom;
  if (custom && custom->starts_with("@")) custom = (dir.path() / custom->substr(1)).string();

  const std::string url = "https://base.test/surfbar/max%20m%C3%BCller";
  auto result = open_url(param.browser, url, custom);

  if (param.error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *param.error);
  } else {
    ASSERT_TRUE(result) << result.error();
  }
  for (auto& [name, fake] : fakes) {
    if (name == param.started) {
      ASSERT_TRUE(wait_until([&] { return !fake.starts().empty(); })) << name;
      EXPECT_EQ(fake.starts().front().args, std::vector<std::string>{url});
    }
  }
  std::this_thread::sleep_for(50ms);  // any wrong start would have logged by now
  for (auto& [name, fake] : fakes)
    EXPECT_EQ(fake.starts().size(), name == param.started ? 1u : 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserOpenUrl,
    ValuesIn(std::vector<OpenCase>{
        {"Firefox", "firefox", {"firefox", "xdg-open"}, std::nullopt, "firefox", std::nullopt},
        {"ChromeOnlyChromium",
         "Chrome",
         {"chromium", "xdg-open"},
         std::nullopt,
         "chromium",
         std::nullopt},
        {"EdgeMissingFallsBack",
         "edge",
         {"xdg-open", "firefox"},
         std::nullopt,
         "xdg-open",
         std::nullopt},
        {"ChromeMissingFallsBack", "chrome", {"xdg-open"}, std::nullopt, "xdg-open", std::nullopt},
        {"NothingStartable",
         "firefox",
         {},
         std::nullopt,
         "",
         "Fehler beim Starten des Browsers: No such file or directory"},
        {"CustomByPath",
         "custom",
         {"mybrowser", "xdg-open"},
         "@mybrowser",
         "mybrowser",
         std::nullopt},
        {"CustomByName", "custom", {"mybrowser"}, "mybrowser", "mybrowser", std::nullopt},
        {"CustomWithoutPath",
         "custom",
         {"xdg-open"},
         std::nullopt,
         "",
         "Kein benutzerdefinierter Browser-Pfad angegeben"},
        // No fallback for a custom program that cannot be executed.
        {"CustomMissing",
         "custom",
         {"xdg-open"},
         "/nonexistent/browser",
         "",
         "Fehler beim Starten des Browsers: No such file or directory"},
    }),
    [](const auto& info) { return info.param.label; });

TEST(BrowserOpenUrl, NotExecutableCustomProgramReportsTheCause) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "not a program";
  auto result = open_url("custom", "https://x.test", (dir.path() / "plain").string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Fehler beim Starten des Browsers: Permission denied");
}

// Browsers are started from runtime threads, which block every signal. The
// browser must get a clean mask, its own session, and be reaped by us when it
// ends: over days of restarts no zombie may pile up.
TEST(BrowserOpenUrl, BrowsersAreDetachedAndReaped) {
  TempDir dir;
  const std::string name = "fakebr-" + random_suffix();
  auto fake = FakeProgram::install(dir.path(), name, /*exits_at_once=*/true);
  constexpr int launches = 40;

  std::thread worker([&] {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (int i = 0; i < launches; ++i) ASSERT_TRUE(open_url("custom", "u", fake.path.string()));
  });
  worker.join();

  ASSERT_TRUE(wait_until([&] { return fake.starts().size() == launches; }));
  for (const auto& start : fake.starts()) {
    EXPECT_FALSE(start.sigterm_blocked);
    EXPECT_TRUE(start.session_leader);
  }
  const bool reaped = wait_until([&] {
    for (const auto& child : own_children())
      if (child.name == name) return false;
    return true;
  });
  EXPECT_TRUE(reaped) << "zombie children left behind";
}

// The browser runs in the user's environment: what the program set only to
// tune its own libraries (GDK, WebKit) stays with the program.
TEST(BrowserOpenUrl, BrowsersGetTheUsersEnvironmentWithoutTheProgramsTuning) {
  TempDir dir;
  auto fake = FakeProgram::install(dir.path(), "fakebr-" + random_suffix(), /*exits_at_once=*/true);
  const std::string own = "KR_TEST_TUNING_" + random_suffix();
  const std::string users = "KR_TEST_USERS_" + random_suffix();
  ScopedEnv user_setting(users, "the user's");
  set_own_default(own.c_str(), "for the program");
  set_own_default(users.c_str(), "not taken");
  ASSERT_STREQ(std::getenv(own.c_str()), "for the program");
  ASSERT_STREQ(std::getenv(users.c_str()), "the user's");

  ASSERT_TRUE(open_url("custom", "u", fake.path.string()));
  ASSERT_TRUE(wait_until([&] { return !fake.starts().empty(); }));
  std::ifstream env_file(fake.path.string() + ".env");
  std::vector<std::string> seen;
  for (std::string line; std::getline(env_file, line);) {
    if (line.starts_with("KR_TEST_")) seen.push_back(line);
  }
  EXPECT_EQ(seen, std::vector<std::string>{users + "=the user's"});
  ::unsetenv(own.c_str());
}

// ---- killing browsers (the real pkill) ---------------------------------------

struct KillCase {
  std::string label;
  // Processes the test starts; "*" stands for a random part that makes the name unique.
  std::vector<std::string> running;
  std::string custom_path;         // "*" replaced likewise
  std::vector<bool> to_be_killed;  // per running process
};
void PrintTo(const KillCase& c, std::ostream* out) {
  *out << c.label;
}

class BrowserKill : public TestWithParam<KillCase> {};

TEST_P(BrowserKill, KillsExactlyTheNamedProgram) {
  KR_REQUIRE_PID_NAMESPACE();
  const auto& param = GetParam();
  const std::string unique = random_suffix(5);
  auto expand = [&](std::string text) {
    if (auto star = text.find('*'); star != std::string::npos) text.replace(star, 1, unique);
    return text;
  };
  TempDir dir;
  std::vector<std::unique_ptr<OwnProcess>> processes;
  for (const auto& name : param.running) {
    auto fake = FakeProgram::install(dir.path(), expand(name));
    processes.push_back(std::make_unique<OwnProcess>(fake.path));
    ASSERT_TRUE(wait_until([&] { return fake.starts().size() == 1; }));
  }

  kill_browser("custom", expand(param.custom_path));

  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (param.to_be_killed[i]) {
      auto status = processes[i]->ended_within(10s);
      ASSERT_TRUE(status) << param.running[i];
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    } else {
      // pkill has ended: a kill it sent would have landed by now.
      EXPECT_FALSE(processes[i]->ended_within(200ms)) << param.running[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BrowserKill,
    ValuesIn(std::vector<KillCase>{
        {"ByName", {"fakebr-*", "fakebq-*"}, "/opt/fakebr-*", {true, false}},
        {"BareName", {"fakebr-*"}, "fakebr-*", {true}},
        // A custom name matches at the start only: wrappers yes, other names containing it no.
        {"AnchoredAtStart",
         {"fkbr-*", "fkbr-*-bin", "a-fkbr-*"},
         "/opt/fkbr-*",
         {true, true, false}},
        {"ShortNameIsNoWildcard", {"x*", "ax*"}, "x", {true, false}},
        // The kernel's name is cut to 15 bytes; so is the pattern.
        {"LongName", {"fakebr-*-long-name"}, "/opt/fakebr-*-long-name", {true}},
        // Unescaped, "." would match the decoy as well.
        {"DotIsLiteral", {"fb.*", "fbx*"}, "/opt/fb.*", {true, false}},
        {"BracketsAreLiteral", {"fb[*]", "fb*"}, "/opt/fb[*]", {true, false}},
        {"DotPathKillsNothing", {"fakebr-*"}, "/opt/.", {false}},
        {"DotDotKillsNothing", {"fakebr-*"}, "..", {false}},
        {"EmptyKillsNothing", {"fakebr-*"}, "", {false}},
        {"TrailingSlashKillsNothing", {"fakebr-*"}, "/opt/fakebr-*/", {false}},
    }),
    [](const auto& info) { return info.param.label; });

TEST(BrowserKillWithoutPath, KillsNothing) {
  KR_REQUIRE_PID_NAMESPACE();
  TempDir dir;
  auto fake = FakeProgram::install(dir.path(), "fakebr-" + random_suffix());
  OwnProcess process(fake.path);
  kill_browser("custom", std::nullopt);
  EXPECT_FALSE(process.ended_within(200ms));
}

// pkill cannot be started: every name is passed over, and no other child of
// ours is waited for in its place.
TEST(BrowserKillWithoutPkill, GoesOnWithoutTouchingOtherChildren) {
  TempDir dir;
  auto fake = FakeProgram::install(dir.path(), "fakebr-" + random_suffix());
  OwnProcess process(fake.path);
  ScopedEnv env("PATH", dir.path().string());
  kill_browser("chrome", std::nullopt);
  EXPECT_FALSE(process.ended_within(50ms));
}

// ---- a pkill that never ends ---------------------------------------------------

// The kill fails at its limit, the hung pkill is killed and reaped, and no
// further name is tried: it would hang on the same command lines.
TEST(BrowserKillHung, FailsAtTheLimitAndLeavesNoChild) {
  HungPkill pkill;
  const auto began = std::chrono::steady_clock::now();
  const auto killed = kill_browser("chrome", std::nullopt, 300ms);
  const auto took = std::chrono::steady_clock::now() - began;

  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), "pkill did not end within 300 ms");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  const auto started = pkill.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(HungPkill::gone(started[0]));
  EXPECT_EQ(describe_limit(CHILD_TIME_LIMIT), "10 s");
}

}  // namespace
}  // namespace kr::monitor
