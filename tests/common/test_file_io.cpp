#include "common/file_io.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using kr::FileMode;
using namespace kr::testing;

TEST(FileIo, ReplacesContentAndLeavesOnlyTheTarget) {
  TempHome home;
  const auto target = home.dir() / "data.json";
  write_text(target, "a much longer old content than the new one");
  ASSERT_TRUE(kr::write_file_atomically(target, "new", FileMode::KeepExisting));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{"data.json"});
}

TEST(FileIo, WritesThroughASymbolicLink) {
  TempHome home;
  fs::create_directory(home.dir() / "dotfiles");
  const auto real = home.dir() / "dotfiles" / "data.json";
  write_text(real, "old");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, home.dir() / "data.json");

  ASSERT_TRUE(kr::write_file_atomically(home.dir() / "data.json", "new", FileMode::KeepExisting));
  EXPECT_TRUE(fs::is_symlink(home.dir() / "data.json"));
  EXPECT_EQ(read_text(real), "new");
  EXPECT_EQ(mode_of(real), 0640u);
}

struct FailureCase {
  std::string name;
  // Prepares the home directory and returns the path to write to.
  std::function<fs::path(const fs::path& home)> setup;
  std::string error;
  std::size_t file_size_limit = 0;  // 0: no limit
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FileIoFailure : public ::testing::TestWithParam<FailureCase> {};

// Every case must fail for root too, since the tests run as root.
TEST_P(FileIoFailure, KeepsTheOldFileAndRemovesTheTemporaryOne) {
  const auto& c = GetParam();
  TempHome home;
  const fs::path target = c.setup(home.dir());
  const auto before = names_in(home.dir());
  const std::string old_content = fs::is_regular_file(target) ? read_text(target) : "";

  std::expected<void, std::string> result;
  {
    std::optional<FileSizeLimit> limit;
    if (c.file_size_limit > 0) limit.emplace(c.file_size_limit);
    result = kr::write_file_atomically(target, std::string(4096, 'x'), FileMode::OwnerOnly);
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(names_in(home.dir()), before);
  if (fs::is_regular_file(target)) {
    EXPECT_EQ(read_text(target), old_content);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileIoFailure,
                         ::testing::Values(FailureCase{"disk_full_midway",
                                                       [](const fs::path& home) {
                                                         write_text(home / "data.json",
                                                                    "{\"old\": true}");
                                                         return home / "data.json";
                                                       },
                                                       "File too large", 1000},
                                           FailureCase{"target_is_a_directory",
                                                       [](const fs::path& home) {
                                                         fs::create_directory(home / "data.json");
                                                         return home / "data.json";
                                                       },
                                                       "Is a directory"},
                                           FailureCase{"folder_is_a_regular_file",
                                                       [](const fs::path& home) {
                                                         write_text(home / "plain", "x");
                                                         return home / "plain" / "data.json";
                                                       },
                                                       "Not a directory"}),
                         [](const auto& info) { return info.param.name; });

TEST(FileIo, ReadsWholeFileOrDescribesTheFailure) {
  TempHome home;
  const std::string big(100000, 'z');
  write_text(home.dir() / "big", big);
  EXPECT_EQ(kr::read_whole_file(home.dir() / "big"), big);
  EXPECT_EQ(kr::read_whole_file(home.dir()).error(), "Is a directory");
  EXPECT_FALSE(kr::path_exists(home.dir() / "missing"));
}

// The temporary files of `name` in `dir`, stale or in progress.
std::size_t temporaries_in(const fs::path& dir, const std::string& name) {
  std::size_t count = 0;
  for (const auto& entry : names_in(dir)) count += entry.starts_with("." + name + ".tmp-");
  return count;
}

// Runs `body` in a child process and hands back what it printed to the pipe;
// the child may change its user or die without harming the test process.
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// A writer killed at random moments (before, during and after its writes):
// the file is always exactly one of the two contents, and the next write
// that gets through leaves no temporary file behind.
TEST(FileIoCrash, SigkillDuringWritesLeavesOneWholeContentAndNoLitter) {
  TempHome home;
  const auto target = home.dir() / "data.json";
  // Sizes apart, so a mix or a cut-off copy cannot pass for either.
  const std::string first(2000, 'a');
  const std::string second(200'000, 'b');
  ASSERT_TRUE(kr::write_file_atomically(target, first, FileMode::OwnerOnly));

  constexpr int KILLS = 300;
  std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<int> delay_us(0, 4000);
  int left_behind = 0;
  for (int kill = 0; kill < KILLS; ++kill) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      for (bool flip = false;; flip = !flip) {
        auto written =
            kr::write_file_atomically(target, flip ? first : second, FileMode::OwnerOnly);
        if (!written) {
          std::fprintf(stderr, "write failed: %s\n", written.error().c_str());
          ::_exit(3);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(engine)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, status " << status;

    const std::string now = read_text(target);
    ASSERT_TRUE(now == first || now == second)
        << "after kill " << kill << ": " << now.size() << " bytes";
    EXPECT_EQ(mode_of(target), 0600u);
    left_behind += temporaries_in(home.dir(), "data.json") > 0;
  }
  const std::size_t before_last_write = temporaries_in(home.dir(), "data.json");
  ASSERT_TRUE(kr::write_file_atomically(target, first, FileMode::OwnerOnly));
  EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{"data.json"});
  std::printf(
      "[ figures  ] %d kills; %d left a temporary file, %zu of them there at the end, "
      "none after the next write\n",
      KILLS, left_behind, before_last_write);
}

TEST(FileIoStale, RemovesOnlyOurOwnTemporariesOfThatTarget) {
  TempHome home;
  const auto dir = home.dir();
  const std::vector<std::string> stale = {".data.json.tmp-Ab3dEf9H", ".data.json.tmp-00000000"};
  const std::vector<std::string> kept = {
      ".data.json.tmp-Ab3dEf9",    // one character short
      ".data.json.tmp-Ab3dEf9H0",  // one too many
      ".data.json.tmp-Ab3d-f9H",   // not our alphabet
      ".other.json.tmp-Ab3dEf9H",  // another target's
      "data.json.tmp-Ab3dEf9H",    // no leading dot
      ".data.json.tmp-Lnk0Lnk0",   // a symbolic link
      ".data.json.tmp-Dir0Dir0",   // a folder
      ".data.json.tmp-Oth0Oth0",   // another user's (when we may give it away)
  };
  for (const auto& name : stale) write_text(dir / name, "{\"rizarozud_code\":\"secret\"}");
  for (const auto& name : kept) {
    if (name.ends_with("Lnk0Lnk0")) {
      fs::create_symlink(dir / "elsewhere", dir / name);
    } else if (name.ends_with("Dir0Dir0")) {
      fs::create_directory(dir / name);
    } else {
      write_text(dir / name, "x");
    }
  }
  const bool can_give_away = ::lchown((dir / kept.back()).c_str(), 65534, 65534) == 0;

  ASSERT_TRUE(kr::write_file_atomically(dir / "data.json", "{}", FileMode::OwnerOnly));
  auto expected = kept;
  expected.push_back("data.json");
  if (!can_give_away) std::erase(expected, kept.back());
  std::sort(expected.begin(), expected.end());
  auto present = names_in(dir);
  if (!can_give_away) std::erase(present, kept.back());
  EXPECT_EQ(present, expected);

  // The same at start-up, without a write, and through a symbolic link to the target.
  write_text(dir / stale[0], "x");
  fs::create_symlink(dir / "data.json", dir / "link.json");
  kr::remove_stale_temporaries(dir / "link.json");
  EXPECT_FALSE(fs::exists(dir / stale[0]));
  kr::remove_stale_temporaries(dir / "missing-folder" / "data.json");  // nothing to do, no fault
}

TEST(FileIoInPlace, OnlyAFolderThatRefusesNewFilesLeadsToIt) {
  struct Case {
    int error;
    bool exists;
    bool in_place;
  };
  for (const auto& c :
       {Case{EACCES, true, true}, Case{EPERM, true, true}, Case{EACCES, false, false},
        Case{EROFS, true, false}, Case{ENOSPC, true, false}, Case{EDQUOT, true, false},
        Case{ENOENT, true, false}, Case{ENOTDIR, true, false}}) {
    EXPECT_EQ(kr::may_rewrite_in_place(c.error, c.exists), c.in_place)
        << std::strerror(c.error) << (c.exists ? ", file exists" : ", no file");
  }
}

// A read-only home holding a writable file. Root passes every permission
// check, so the writes run in a child that has become an ordinary user.
TEST(FileIoInPlace, ReadOnlyFolderWithWritableFileIsRewrittenInPlace) {
  TempHome home;
  const auto dir = home.dir() / "home";
  fs::create_directory(dir);
  ::chmod(home.dir().c_str(), 0711);  // the ordinary user must reach the folder
  write_text(dir / "config.json", std::string(100, 'o'));
  write_text(dir / "locked.json", "old");
  ::chmod((dir / "config.json").c_str(), 0644);
  ::chmod((dir / "locked.json").c_str(), 0444);

  const std::string report = in_child([&]() -> std::string {
    if (::geteuid() == 0) {
      for (const auto& name : {"", "config.json", "locked.json"}) {
        if (::chown((dir / name).c_str(), 65534, 65534) != 0) return "chown failed";
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        return "cannot become an ordinary user";
      }
    }
    ::chmod(dir.c_str(), 0555);
    std::string out;
    const auto note = [&](const std::expected<void, std::string>& result) {
      out += result ? std::string("ok") : result.error();
      out += "|";
    };
    note(kr::write_file_atomically(dir / "config.json", "new", FileMode::OwnerOnly));
    note(kr::write_file_atomically(dir / "locked.json", "new", FileMode::KeepExisting));
    note(kr::write_file_atomically(dir / "absent.json", "new", FileMode::KeepExisting));
    return out;
  });
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(report, "ok|Permission denied|Permission denied|");
  EXPECT_EQ(read_text(dir / "config.json"), "new");
  EXPECT_EQ(mode_of(dir / "config.json"), 0600u);
  EXPECT_EQ(read_text(dir / "locked.json"), "old");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"config.json", "locked.json"}));
}

}  // namespace
