/*
 * An atomic file write and a whole-file read run against real files in a temporary home. The write
 * tests compare the directory's names as well as the content, since a forgotten temporary file
 * would show only there. The failure cases share one test body: each brings a function that builds
 * the obstacle and returns the target, and the exact error expected.
 */
#include "common/file_io.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using kr::FileMode;
using namespace kr::testing;

TEST(FileIo, ReplacesContentAndLeavesOnlyTheTarget) {
  TempHome home;
  const auto target = home.dir() / "data.json";
  // Longer than the new text, so overwriting in place without truncating would leave a visible
  // tail.
  write_text(target, "a much longer old content than the new one");
  ASSERT_TRUE(kr::write_file_atomically(target, "new", FileMode::KeepExisting));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{"data.json"});
}

TEST(FileIo, WritesThroughASymbolicLink) {
  TempHome home;
  fs::create_directory(home.dir() / "dotfiles");
  const auto real = home.dir() / "dotfiles" / "data.json";
  // The mode set next, 0640, differs from the 0644 a new file gets under the common umask 022, so
  // a lost mode would be noticed.
  write_text(real, "old");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, home.dir() / "data.json");

  ASSERT_TRUE(kr::write_file_atomically(home.dir() / "data.json", "new", FileMode::KeepExisting));
  // A rename onto the link's own path would replace the link with a regular file and leave the
  // real one old.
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

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FileIoFailure : public ::testing::TestWithParam<FailureCase> {};

// Every case must fail for root too, since the tests run as root.
TEST_P(FileIoFailure, KeepsTheOldFileAndRemovesTheTemporaryOne) {
  const auto& c = GetParam();
  TempHome home;
  const fs::path target = c.setup(home.dir());
  // Taken after setup, so the obstacle itself counts as already there and only leftovers of the
  // write differ.
  const auto before = names_in(home.dir());
  const std::string old_content = fs::is_regular_file(target) ? read_text(target) : "";

  std::expected<void, std::string> result;
  {
    // The limit lives in this inner block, so it is gone before the checks below read files or
    // print.
    std::optional<FileSizeLimit> limit;
    if (c.file_size_limit > 0) limit.emplace(c.file_size_limit);
    // With the limit of 1000 bytes, the 4096 bytes cannot all be written, so the failure comes
    // after the write has begun.
    result = kr::write_file_atomically(target, std::string(4096, 'x'), FileMode::OwnerOnly);
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(names_in(home.dir()), before);
  if (fs::is_regular_file(target)) {
    EXPECT_EQ(read_text(target), old_content);
  }
}

// A file size limit plays the full disk, hence the text "File too large". The other two cases rest
// on the kind of file in the way, which stops root as well, unlike permission bits.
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
  // More than a 64 KiB buffer holds, so a reader that stops after one such piece would fail.
  const std::string big(100000, 'z');
  write_text(home.dir() / "big", big);
  EXPECT_EQ(kr::read_whole_file(home.dir() / "big"), big);
  // Linux lets a directory be opened for reading and fails only the read, so errors after opening
  // must be reported too.
  EXPECT_EQ(kr::read_whole_file(home.dir()).error(), "Is a directory");
  EXPECT_FALSE(kr::path_exists(home.dir() / "missing"));
}

}  // namespace
