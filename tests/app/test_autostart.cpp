/*
 * Checks the autostart entry through its effects on disk: the tests enable, disable or query it
 * inside a temporary home and then look at the files, their permissions and the error text. The
 * Autostart fixture supplies the record and the expected paths, while the tests create the folders
 * they need, because the home starts out empty. The ExecLine cases work on text alone: they
 * generate the entry for awkward paths, compare its Exec line, and read it back through parse_exec
 * to get the same path again.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/autostart.hpp"
#include "support/temp_home.hpp"

namespace kr {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lists subfolders as well as files, so a leftover temporary file or an unwanted directory is
// noticed. Throws if dir does not exist.
std::vector<fs::path> listing(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) out.push_back(entry.path());
  return out;
}

AutostartRecord record_for(std::string path) {
  return AutostartRecord{PRODUCT_NAME, std::move(path), {"--minimized"}};
}

// Compared with the whole file, so order and line ends count. No newline follows the last line,
// which is why tests that append a key begin their text with one.
const std::string EXPECTED_ENTRY =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Version=1.0\n"
    "Name=Klivora Rizarozud\n"
    "Comment=Klivora Rizarozudstartup script\n"
    "Exec=/opt/kr/klivora-rizarozud --minimized\n"
    "StartupNotify=false\n"
    "Terminal=false";

class Autostart : public testing::HomeTest {
 protected:
  fs::path folder() const { return home.path() / ".config" / "autostart"; }
  fs::path entry() const { return folder() / "Klivora Rizarozud.desktop"; }
  AutostartRecord record = record_for("/opt/kr/klivora-rizarozud");
};

TEST_F(Autostart, EnablingTwiceLeavesOneFileWithTheEightLines) {
  fs::create_directories(folder());
  ASSERT_TRUE(enable_autostart(record).has_value());
  ASSERT_TRUE(enable_autostart(record).has_value());
  EXPECT_EQ(listing(folder()), std::vector<fs::path>{entry()});
  EXPECT_EQ(read_file(entry()), EXPECTED_ENTRY);
  EXPECT_EQ(is_autostart_enabled(record), true);
}

// Enabling may create the autostart folder but not its parent: with both missing it must fail with
// the system's text and leave the home empty.
TEST_F(Autostart, WithoutConfigFolderEnablingFailsAndCreatesNothing) {
  const auto result = enable_autostart(record);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Fehler beim Aktivieren des Autostarts: No such file or directory");
  EXPECT_TRUE(listing(home.path()).empty());
}

// Whoever may write the entry chooses what runs at the next login, so a
// permissive umask must not open the folder or the entry to other users.
TEST_F(Autostart, FolderAndEntryAreTheUsersAloneWhateverTheUmask) {
  fs::create_directory(home.path() / ".config");
  // The umask belongs to the whole process. At 0 it masks nothing, so the modes checked below must
  // come from the code itself. It is put back before the first ASSERT, which could otherwise
  // return early and leave 0 for later tests.
  const mode_t before = ::umask(0);
  const auto first = enable_autostart(record);
  fs::permissions(entry(), fs::perms::all);  // as an older version left it
  // The entry now stands at 0777, so the mode has to be set on an existing file too, not just on
  // creation.
  const auto second = enable_autostart(record);
  ::umask(before);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(entry()).permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(read_file(entry()), EXPECTED_ENTRY);
  EXPECT_EQ(listing(folder()), std::vector<fs::path>{entry()});
}

TEST_F(Autostart, HandEditedEntryIsReplacedWhole) {
  fs::create_directories(folder());
  // The old content is longer than the new, so overwriting without truncation would leave a tail
  // of the # run behind.
  std::ofstream(entry()) << EXPECTED_ENTRY << "\nX-GNOME-Autostart-Delay=30\n"
                         << std::string(4096, '#') << "\n";
  ASSERT_TRUE(enable_autostart(record).has_value());
  EXPECT_EQ(read_file(entry()), EXPECTED_ENTRY);
}

TEST_F(Autostart, UnwritableFolderGivesTheEnableErrorWithTheCause) {
  fs::create_directories(folder());
  // A directory where the entry file should be: open() fails even for root.
  fs::create_directory(entry());
  const auto result = enable_autostart(record);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Fehler beim Aktivieren des Autostarts: Is a directory");
}

TEST_F(Autostart, DisableRemovesTheFileAndKeepsTheFolder) {
  fs::create_directories(folder());
  ASSERT_TRUE(enable_autostart(record).has_value());
  ASSERT_TRUE(disable_autostart(record).has_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(is_autostart_enabled(record), false);
}

TEST_F(Autostart, DisableWhileAbsentSucceeds) {
  EXPECT_TRUE(disable_autostart(record).has_value());
  fs::create_directories(folder());
  EXPECT_TRUE(disable_autostart(record).has_value());
}

TEST_F(Autostart, QueryLooksOnlyAtWhetherTheFileCanBeExamined) {
  fs::create_directories(folder());
  EXPECT_EQ(is_autostart_enabled(record), false);
  std::ofstream(entry()).close();  // empty
  EXPECT_EQ(is_autostart_enabled(record), true);
  fs::remove(entry());
  // The link exists but its target does not. Examining the entry follows the link and fails, so
  // the answer is false, whereas the empty file above was enough for true.
  fs::create_symlink(home.path() / "nowhere", entry());
  EXPECT_EQ(is_autostart_enabled(record), false);
}

TEST_F(Autostart, AnEntrySwitchedOffByTheDesktopReadsAsNotEnabledUntilTicked) {
  fs::create_directories(folder());
  struct Case {
    std::string extra;
    bool enabled;
  };
  // Blanks around the key and value and a trailing carriage return are ignored, the key must match
  // as a whole, and it counts only inside the main group.
  const std::vector<Case> cases = {
      {"\nHidden=true", false},
      {"\nHidden = true  \r", false},
      {"\nHidden=false", true},
      {"\nX-Hidden=true", true},
      {"\n[Desktop Action x]\nHidden=true", true},  // another group's key
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // query. Opening it truncates what the previous case left.
    std::ofstream(entry()) << EXPECTED_ENTRY << c.extra << "\n";
    EXPECT_EQ(is_autostart_enabled(record), c.enabled) << c.extra;
  }
  std::ofstream(entry()) << EXPECTED_ENTRY << "\nHidden=true\n";
  ASSERT_TRUE(enable_autostart(record).has_value());
  EXPECT_EQ(read_file(entry()), EXPECTED_ENTRY);
  EXPECT_EQ(is_autostart_enabled(record), true);
}

TEST_F(Autostart, TheEntryGoesWhereXdgConfigHomeSaysWhenItIsAbsolute) {
  const fs::path config_home = home.path() / "settings";
  fs::create_directories(config_home);
  env.set("XDG_CONFIG_HOME", config_home.string());
  ASSERT_TRUE(enable_autostart(record).has_value());
  EXPECT_EQ(read_file(config_home / "autostart" / "Klivora Rizarozud.desktop"), EXPECTED_ENTRY);
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(is_autostart_enabled(record), true);
  ASSERT_TRUE(disable_autostart(record).has_value());
  EXPECT_FALSE(fs::exists(config_home / "autostart" / "Klivora Rizarozud.desktop"));

  // A relative value is not a base directory: the home's .config is used.
  env.set("XDG_CONFIG_HOME", "settings");
  EXPECT_EQ(autostart_entry_path(record), entry());
}

TEST_F(Autostart, EmptyHomeFallsBackToThePasswordDatabase) {
  // The expected folder lies in the account's real home, so the test asks for the path alone and
  // enables nothing. An empty HOME must behave like an unset one.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  for (const bool unset : {false, true}) {
    if (unset) {
      env.unset("HOME");
    } else {
      env.set("HOME", "");
    }
    EXPECT_EQ(autostart_entry_path(record),
              fs::path(pw->pw_dir) / ".config" / "autostart" / "Klivora Rizarozud.desktop");
  }
}

TEST_F(Autostart, AppImageNamesTheEntryWhenItIsValidText) {
  // This is the running test program, the expected path whenever APPIMAGE is unset, empty or not
  // valid text. The byte 0xFF cannot occur in UTF-8.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  struct Case {
    std::optional<std::string> appimage;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"/home/anna/Apps/Klivora-Rizarozud.AppImage",
            "/home/anna/Apps/Klivora-Rizarozud.AppImage"},
           {"/home/anna/\xFF.AppImage", self.string()},
           {"", self.string()},
           {std::nullopt, self.string()},
       }) {
    if (c.appimage) {
      env.set("APPIMAGE", *c.appimage);
    } else {
      env.unset("APPIMAGE");
    }
    const auto made = make_autostart_record({"--minimized"});
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->executable_path, c.expected) << c.appimage.value_or("(unset)");
    EXPECT_EQ(made->entry_name, "Klivora Rizarozud");
    EXPECT_EQ(made->launch_args, std::vector<std::string>{"--minimized"});
  }
}

// Reads an Exec value the way a desktop session does: string escapes first,
// then the quoting of arguments, then field codes ("%%" is a literal "%").
std::vector<std::string> parse_exec(std::string_view value) {
  // Four backslashes in the file become two in this pass and one in the quoting pass. An unknown
  // escape keeps its character and loses the backslash.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char c = value[++i];
      unescaped += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '\\' && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (in_arg) args.push_back(std::exchange(current, {}));
      in_arg = false;
    } else if (c == '"') {
      // Setting in_arg here lets an empty pair of quotes yield an empty argument, while runs of
      // blanks outside quotes yield none.
      quoted = in_arg = true;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(current);
  for (auto& arg : args) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      out += arg[i];
      // Copies the first % and skips the second: /opt/100%%/kr becomes /opt/100%/kr.
      if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    }
    arg = out;
  }
  return args;
}

struct ExecCase {
  std::string path;
  std::string exec_line;  // as it stands in the file
};

class ExecLine : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecLine, SessionStartsExactlyThisPath) {
  const auto& c = GetParam();
  const std::string content = autostart_entry_content(record_for(c.path));
  std::istringstream lines(content);
  std::string line;
  // Exec is the sixth line. A raw line break in the path would end it early, so breaks have to be
  // escaped. The 5 below skips "Exec=".
  for (int i = 0; i < 6; ++i) std::getline(lines, line);
  EXPECT_EQ(line, c.exec_line);
  EXPECT_EQ(parse_exec(std::string_view(line).substr(5)),
            (std::vector<std::string>{c.path, "--minimized"}));
}

// Escaping has two layers. For $ the quoting adds one backslash and the string escape doubles it,
// so the file holds two before the $; a backslash in the path becomes four. Tab and newline take
// only the string escape. A % is doubled but does not by itself bring quotes.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecLine,
    ::testing::Values(
        ExecCase{"/usr/bin/klivora-rizarozud", "Exec=/usr/bin/klivora-rizarozud --minimized"},
        ExecCase{"/home/jürgen/Klivora.AppImage", "Exec=/home/jürgen/Klivora.AppImage --minimized"},
        ExecCase{"/home/anna/My Apps/Klivora.AppImage",
                 "Exec=\"/home/anna/My Apps/Klivora.AppImage\" --minimized"},
        ExecCase{"/opt/100%/kr", "Exec=/opt/100%%/kr --minimized"},
        ExecCase{"/opt/100% sicher/kr", "Exec=\"/opt/100%% sicher/kr\" --minimized"},
        ExecCase{"/opt/$HOME/kr", "Exec=\"/opt/\\\\$HOME/kr\" --minimized"},
        ExecCase{"/opt/back\\slash/kr", "Exec=\"/opt/back\\\\\\\\slash/kr\" --minimized"},
        ExecCase{"/opt/say \"hi\"/kr", "Exec=\"/opt/say \\\\\"hi\\\\\"/kr\" --minimized"},
        ExecCase{"/opt/it's/`kr`", "Exec=\"/opt/it's/\\\\`kr\\\\`\" --minimized"},
        ExecCase{"/opt/a\tb/c\nd", "Exec=\"/opt/a\\tb/c\\nd\" --minimized"},
        ExecCase{"/opt/~kr/a&b;c", "Exec=\"/opt/~kr/a&b;c\" --minimized"}));

}  // namespace
}  // namespace kr
