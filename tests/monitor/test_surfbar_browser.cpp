#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include "helpers.hpp"
#include "monitor/processes.hpp"
#include "monitor/surfbar_browser.hpp"

namespace kr::monitor {
namespace {

using namespace std::chrono_literals;
using namespace kr::testing;

// ---- what is read from the system ----------------------------------------------

TEST(ProcessStat, ReadsTheFieldsBehindAnyName) {
  // A name may hold ") (" and spaces; the fields start after the last ") ".
  const std::string text =
      "4242 (a) (b c) S 17 4242 4240 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1 2 3\n";
  EXPECT_EQ(parse_process_stat(text), (ProcessEntry{4242, 17, 4240, 'S', 987654}));
  for (const std::string bad : {"", "4242 (x", "x (y) S 1 2 3", "4242 (y) S 1 2 3 4"})
    EXPECT_FALSE(parse_process_stat(bad)) << bad;
}

// The session is the instance started in one; what its members started
// belongs to it even after leaving the session; nothing else does.
TEST(ProcessTree, SessionMembersAndWhatTheyStarted) {
  const std::vector<ProcessEntry> table{
      {1, 0, 1, 'S', 1},    {10, 1, 10, 'S', 2},   // the program's session
      {20, 10, 20, 'S', 3},                        // the instance, in a session of its own
      {21, 20, 20, 'S', 4}, {22, 1, 20, 'S', 5},   // a helper; a double-forked one
      {23, 22, 30, 'S', 6},                        // started by one, in a session of its own
      {24, 1, 24, 'S', 7},  {25, 24, 24, 'S', 8},  // another user's program
  };
  std::vector<pid_t> pids;
  for (const auto& entry : session_tree(table, 20)) pids.push_back(entry.pid);
  EXPECT_EQ(pids, (std::vector<pid_t>{20, 21, 22, 23}));
  pids.clear();
  for (const auto& entry : process_tree(table, 24)) pids.push_back(entry.pid);
  EXPECT_EQ(pids, (std::vector<pid_t>{24, 25}));
}

TEST(ProfileLock, NamesTheHolder) {
  struct Case {
    BrowserKind kind;
    std::string link;
    std::optional<pid_t> pid;
  };
  for (const auto& [kind, link, pid] : std::vector<Case>{
           {BrowserKind::Firefox, "127.0.1.1:+4242", 4242},
           {BrowserKind::Firefox, "fe80::1:+17", 17},
           {BrowserKind::Firefox, "127.0.1.1:+", std::nullopt},
           {BrowserKind::Firefox, "127.0.1.1:+42x", std::nullopt},
           {BrowserKind::Firefox, "host-4242", std::nullopt},
           {BrowserKind::Chrome, "my-laptop-4242", 4242},
           {BrowserKind::Edge, "host-0", std::nullopt},
           {BrowserKind::Chrome, "host-", std::nullopt},
           {BrowserKind::Custom, "host-4242", std::nullopt},
       }) {
    EXPECT_EQ(lock_holder(kind, link), pid) << link;
  }
}

TEST(ProfileFolder, UnderTheDataHomeOrTheHome) {
  ScopedEnv home("HOME", "/home/max");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(profile_folder(BrowserKind::Chrome), "/data/klivora-rizarozud/profiles/chrome");
  }
  // A relative XDG_DATA_HOME is no base folder.
  ScopedEnv data("XDG_DATA_HOME", "data");
  EXPECT_EQ(profile_folder(BrowserKind::Firefox),
            "/home/max/.local/share/klivora-rizarozud/profiles/firefox");
}

// ---- the instance of its own (fake browsers, private PID namespace) ------------

bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class OwnInstance : public ::testing::Test {
 protected:
  void SetUp() override { KR_REQUIRE_PID_NAMESPACE(); }

  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  ScopedEnv path{"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"};
  SurfbarBrowser browser{300ms};

  FakeProgram install(const std::string& name, bool forks = false) {
    fs::create_directories(dir.path() / "bin");
    return FakeProgram::install(dir.path() / "bin", name, false, forks);
  }
};

struct FlagsCase {
  std::string label;
  std::string browser;
  std::string program;            // found on PATH under this name
  std::vector<std::string> args;  // "@" stands for the profile folder
};

class OwnInstanceFlags : public OwnInstance, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(OwnInstanceFlags, StartOnThePrivateProfile) {
  const auto& param = GetParam();
  auto fake = install(param.program);
  const bool custom = param.browser == "custom";
  const BrowserChoice choice{param.browser,
                             custom ? std::optional(fake.path.string()) : std::nullopt, true};
  ASSERT_TRUE(browser.ensure_started(choice, "https://s.test/surfbar/max"));
  ASSERT_TRUE(wait_until([&] { return fake.starts().size() == 1; }));

  const auto folder = profile_folder(decode_browser_kind(param.browser)).value();
  auto expected = param.args;
  for (auto& arg : expected)
    if (auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, folder.string());
  EXPECT_EQ(fake.starts()[0].args, expected);
  EXPECT_TRUE(fake.starts()[0].session_leader);
  for (const auto& level : {folder, folder.parent_path(), folder.parent_path().parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(level.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
  }
  // Running already: a second start of monitoring starts no second copy.
  ASSERT_TRUE(browser.ensure_started(choice, "https://s.test/surfbar/max"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fake.starts().size(), 1u);
  browser.end(choice);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnInstanceFlags,
                         ::testing::ValuesIn(std::vector<FlagsCase>{
                             {"Firefox",
                              "firefox",
                              "firefox",
                              {"--no-remote", "--profile", "@", "https://s.test/surfbar/max"}},
                             {"Chrome",
                              "chrome",
                              "chromium",
                              {"--user-data-dir=@", "--no-first-run", "--no-default-browser-check",
                               "https://s.test/surfbar/max"}},
                             {"Edge",
                              "edge",
                              "microsoft-edge",
                              {"--user-data-dir=@", "--no-first-run", "--no-default-browser-check",
                               "https://s.test/surfbar/max"}},
                             // Its options cannot be known: the address alone.
                             {"Custom", "custom", "fakebr-custom", {"https://s.test/surfbar/max"}},
                         }),
                         [](const auto& info) { return info.param.label; });

// The restart ends the whole tree the program started, helpers that left
// their parent included, and nothing else of that name; no zombie stays.
TEST_F(OwnInstance, EndingLeavesNoneOfTheTreeAndNothingElse) {
  auto fake = install("fakebr-" + random_suffix(), /*forks=*/true);
  const BrowserChoice choice{"custom", fake.path.string(), true};
  OwnProcess other(fake.path);  // the user's copy of the same program
  ASSERT_TRUE(wait_until([&] { return fake.helpers().size() == 2; }));
  const auto others = fake.helpers();

  ASSERT_TRUE(browser.ensure_started(choice, "u"));
  ASSERT_TRUE(wait_until([&] { return fake.helpers().size() == 4; }));
  const auto helpers = fake.helpers();
  std::vector<pid_t> tree{fake.starts()[1].pid, helpers[2], helpers[3]};

  const auto ending = browser.end(choice);
  EXPECT_FALSE(ending.error || ending.stuck);
  for (const pid_t pid : tree) EXPECT_TRUE(gone(pid)) << pid;
  EXPECT_FALSE(other.ended_within(100ms));
  for (const pid_t pid : others) EXPECT_FALSE(gone(pid)) << pid;

  ASSERT_TRUE(browser.start(choice, "u"));
  ASSERT_TRUE(wait_until([&] { return fake.starts().size() == 3; }));
  browser.end(choice);
  for (const pid_t pid : others) ::kill(pid, SIGKILL);
}

// An instance of the profile the program did not start is found through the
// browser's lock and ended by its id, only when it is the user's and its
// command line names the profile.
TEST_F(OwnInstance, AnInstanceFoundThroughTheLockIsEndedOnlyWhenItNamesTheProfile) {
  auto fake = install("firefox");
  const BrowserChoice choice{"firefox", std::nullopt, true};
  const auto folder = profile_folder(BrowserKind::Firefox).value();
  fs::create_directories(folder);
  for (const bool names_profile : {false, true}) {
    std::vector<std::string> args{"--profile", names_profile ? folder.string() : "/elsewhere"};
    OwnProcess by_hand(fake.path, args);
    ASSERT_TRUE(wait_until([&] { return fake.starts().size() == 1; }));
    fs::remove(folder / "lock");
    fs::create_symlink("127.0.1.1:+" + std::to_string(by_hand.pid()), folder / "lock");

    SurfbarBrowser fresh{300ms};  // the program was restarted: it started nothing yet
    ASSERT_TRUE(fresh.ensure_started(choice, "u"));
    EXPECT_EQ(by_hand.ended_within(names_profile ? 5s : 100ms).has_value(), names_profile);
    ASSERT_TRUE(wait_until([&] { return fake.starts().size() == 2; }));
    const auto started = fake.starts().back();
    EXPECT_EQ(started.args.front(), "--no-remote");
    fresh.end(choice);
    EXPECT_TRUE(wait_until([&] { return gone(started.pid); }));
    std::filesystem::remove(fake.path.string() + ".log");
  }
}

// ---- by name: a browser that outlives its kill ---------------------------------

// A wrapper whose browser runs under another name: pkill misses it. That is
// told once, and no further copy is started while it lives.
TEST_F(OwnInstance, ByNameABrowserThatOutlivesTheKillIsToldOnce) {
  const std::string unique = random_suffix();
  auto real = install("fakebr-" + unique);
  const auto wrapper = dir.path() / "bin" / ("wrap-" + unique);
  std::ofstream(wrapper) << "#!/bin/sh\nexec " << real.path.string() << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  const BrowserChoice choice{"custom", wrapper.string(), false};

  ASSERT_TRUE(browser.start(choice, "u"));
  ASSERT_TRUE(wait_until([&] { return real.starts().size() == 1; }));
  const auto first = browser.end(choice);
  EXPECT_TRUE(first.stuck);
  EXPECT_EQ(first.stuck_news, "Browser lässt sich nicht beenden: wrap-" + unique);
  const auto second = browser.end(choice);
  EXPECT_TRUE(second.stuck);
  EXPECT_FALSE(second.stuck_news);
  EXPECT_FALSE(gone(real.starts()[0].pid));

  // Once it is gone, the next kill has nothing against it.
  ::kill(real.starts()[0].pid, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return gone(real.starts()[0].pid); }));
  EXPECT_FALSE(browser.end(choice).stuck);
}

}  // namespace
}  // namespace kr::monitor
