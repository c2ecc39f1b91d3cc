/*
 * Checks how the configuration gets from JSON text to a Config record and back, on disk and in
 * memory. File tests set up a temporary home first, then call the reader or writer, which find the
 * file through the home directory. Two tables drive the parametrised parts: whole files with the
 * expected record or error, and the rows of CONFIG_FIELDS, checked one key at a time. Later tests
 * compare the held copy and the file after saves that work or fail. The last group covers finding
 * the home directory without HOME.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/paths.hpp"
#include "support/config_json.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using kr::config::Config;
using namespace kr::testing;

// Text that was read but doesn't decode gets this prefix. A failed read gets the next one, and so
// does content that is not UTF-8.
const std::string PARSE_ERROR = "Fehler beim Parsen der Konfiguration: ";
const std::string READ_ERROR = "Fehler beim Lesen der Konfiguration: ";

// The name has to match the one the reader and writer use, otherwise the tests would prepare or
// inspect a file that the code never touches.
fs::path config_path(const TempHome& home) {
  return home.dir() / ".klivora-rizarozud.json";
}

// ---- Reading -----------------------------------------------------------

struct ReadCase {
  std::string name;
  std::optional<std::string> file;  // none: no file at all
  std::optional<Config> expected;   // none: an error starting with error_prefix
  // Only rows that expect an error use this; the default lets them stop after std::nullopt unless
  // they fail while reading.
  std::string error_prefix = PARSE_ERROR;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConfigRead, DecodesOrRejectsTheWholeFile) {
  const auto& c = GetParam();
  TempHome home;
  if (c.file) write_text(config_path(home), *c.file);

  const auto result = kr::config::read_config_file();
  if (c.expected) {
    // ASSERT leaves the test here on an error, so the next line never dereferences a result
    // without a value.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, *c.expected);
  } else {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    // A bare prefix would pass the check above, so the text must also be longer than it.
    EXPECT_GT(result.error().size(), c.error_prefix.size()) << "the cause is missing";
  }
  if (!c.file) {
    EXPECT_FALSE(fs::exists(config_path(home))) << "reading must not create the file";
  }
}

// Gives the first five members only; the three later flags take their defaults from Config.
const Config FULL{"anna", "c0de", "custom", "/opt/br", true};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRead,
    ::testing::Values(
        ReadCase{"missing_file_gives_defaults", std::nullopt, Config{}},
        // Five keys: a file of an earlier version; the later flags keep their defaults.
        ReadCase{"five_members",
                 R"({"username":"anna","rizarozud_code":"c0de","browser":"custom",)"
                 R"("custom_browser_path":"/opt/br","auto_start":true})",
                 FULL},
        ReadCase{"every_member",
                 config_json({{"username", "anna"},
                              {"rizarozud_code", "c0de"},
                              {"browser", "custom"},
                              {"custom_browser_path", "/opt/br"},
                              {"monitor_on_start", true},
                              {"notify_problems", false},
                              {"own_browser_profile", true}})
                     .dump(),
                 Config{"anna", "c0de", "custom", "/opt/br", false, true, false, true}},
        ReadCase{"text_as_monitor_on_start",
                 R"({"username":"a","rizarozud_code":"b","browser":"c","monitor_on_start":"1"})",
                 std::nullopt},
        ReadCase{"null_notify_problems",
                 R"({"username":"a","rizarozud_code":"b","browser":"c","notify_problems":null})",
                 std::nullopt},
        ReadCase{"optional_members_default",
                 " \n{\"username\":\"anna\",\"rizarozud_code\":\"c0de\",\"browser\":\"edge\"}\n ",
                 Config{"anna", "c0de", "edge", "", false}},
        ReadCase{"unknown_key_ignored",
                 R"({"username":"a","rizarozud_code":"b","browser":"chrome","theme":[1,{}]})",
                 Config{"a", "b", "chrome", "", false}},
        ReadCase{"key_twice",
                 R"({"username":"a","username":"b","rizarozud_code":"c","browser":"d"})",
                 std::nullopt},
        ReadCase{
            "null_custom_path",
            R"({"username":"a","rizarozud_code":"b","browser":"c","custom_browser_path":null})",
            std::nullopt},
        ReadCase{"null_auto_start",
                 R"({"username":"a","rizarozud_code":"b","browser":"c","auto_start":null})",
                 std::nullopt},
        ReadCase{"number_as_username", R"({"username":5,"rizarozud_code":"b","browser":"c"})",
                 std::nullopt},
        ReadCase{"text_as_auto_start",
                 R"({"username":"a","rizarozud_code":"b","browser":"c","auto_start":"true"})",
                 std::nullopt},
        ReadCase{"missing_username", R"({"rizarozud_code":"b","browser":"c"})", std::nullopt},
        ReadCase{"missing_browser", R"({"username":"a","rizarozud_code":"b"})", std::nullopt},
        ReadCase{"empty_file", "", std::nullopt}, ReadCase{"null_document", "null", std::nullopt},
        ReadCase{"array_document", "[]", std::nullopt},
        ReadCase{"text_after_the_value",
                 R"({"username":"a","rizarozud_code":"b","browser":"c"} {})", std::nullopt},
        // The plain reader would stop at the NUL and load the user "a".
        ReadCase{"second_object_after_a_nul",
                 R"({"username":"a","rizarozud_code":"b","browser":"c"})"s + '\0' +
                     R"({"username":"evil"} trailing)",
                 std::nullopt},
        ReadCase{"not_utf8",
                 "{\"username\":\"M\xFCller\",\"rizarozud_code\":\"b\",\"browser\":\"c\"}",
                 std::nullopt, READ_ERROR}),
    [](const auto& info) { return info.param.name; });

// A directory under the config file's name exists but can't be read as a file, which gives a read
// error even for root, unlike a file with its permissions removed.
TEST(ConfigRead, UnreadableFileIsAReadError) {
  TempHome home;
  fs::create_directory(config_path(home));
  EXPECT_EQ(kr::config::read_config_file().error(), READ_ERROR + "Is a directory");
}

// The command bridge wraps this text itself, so it must not carry a prefix.
TEST(ConfigDecode, ErrorIsAPlainDescription) {
  const auto result = kr::config::config_from_json(
      nlohmann::json{{"username", "a"}, {"rizarozud_code", 7}, {"browser", "c"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "type of 'rizarozud_code' must be string, but is number");
}

// ---- Each row of the table ------------------------------------------------

}  // namespace

namespace kr::config {
// Must stand in the namespace of ConfigField for GoogleTest to find it, hence the break in the
// unnamed namespace.
void PrintTo(const ConfigField& field, std::ostream* os) {
  *os << field.key;
}
}  // namespace kr::config

namespace {

// Runs its tests once per row of CONFIG_FIELDS. A row's member is a variant of pointers to Config
// members, so the helpers use std::visit to handle text and flags alike.
class ConfigFieldRow : public ::testing::TestWithParam<kr::config::ConfigField> {
 protected:
  // The pointer type alone selects the overload. The returned words are the JSON type names that
  // appear in the reader's error text.
  static const char* type_name(std::string Config::*) { return "string"; }
  static const char* type_name(bool Config::*) { return "boolean"; }

  // A value unlike the default, and the record holding it in this row's member.
  static std::pair<nlohmann::json, Config> changed() {
    // Starts from the defaults, so the result differs from Config{} in this row's member alone.
    // The username row gives "value of username"; a flag that defaults to false gives true.
    Config config;
    return std::visit(
        [&](auto member) {
          // Has to be decided at compile time: the lambda is instantiated for both pointer types,
          // and negating a std::string would not compile.
          if constexpr (std::is_same_v<decltype(member), bool Config::*>) {
            config.*member = !(config.*member);
          } else {
            config.*member = "value of " + std::string(GetParam().key);
          }
          return std::pair{nlohmann::json(config.*member), config};
        },
        GetParam().member);
  }

  static std::string key() { return std::string(GetParam().key); }
};

// With the other members at their defaults, a row wired to another row's member fails the
// comparison in at least one direction.
TEST_P(ConfigFieldRow, KeyReachesItsOwnMemberBothWays) {
  const auto [value, config] = changed();
  const auto file = config_json({{key(), value}});
  EXPECT_EQ(kr::config::config_from_json(nlohmann::json(file)), config);
  EXPECT_EQ(kr::config::config_to_json(config), file);
}

TEST_P(ConfigFieldRow, MissingKeyIsRejectedOnlyWhenRequired) {
  auto file = config_json();
  file.erase(key());
  const auto result = kr::config::config_from_json(nlohmann::json(file));
  // A required key must be named in the error, while an optional one must leave its member at the
  // default, so the whole record equals Config{}.
  if (GetParam().presence == kr::config::Presence::Required) {
    EXPECT_EQ(result, std::unexpected("key '" + key() + "' not found"));
  } else {
    EXPECT_EQ(result, Config{});
  }
}

TEST_P(ConfigFieldRow, WrongTypeIsRejectedWithTheReadersText) {
  const std::string expected =
      std::visit([](auto member) { return std::string(type_name(member)); }, GetParam().member);
  // None of these is a string or a boolean, so the same three values are wrong for each row. For
  // username and null the text is "type of 'username' must be string, but is null".
  for (const auto& [value, name] :
       {std::pair{nlohmann::json(5), "number"}, std::pair{nlohmann::json(nullptr), "null"},
        std::pair{nlohmann::json::array(), "array"}}) {
    const auto result = kr::config::config_from_json(nlohmann::json(config_json({{key(), value}})));
    EXPECT_EQ(result,
              std::unexpected("type of '" + key() + "' must be " + expected + ", but is " + name));
  }
}

// The key becomes part of the test name, so keys must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ConfigFieldRow, ::testing::ValuesIn(kr::config::CONFIG_FIELDS),
                         [](const auto& info) { return std::string(info.param.key); });

// ---- Writing -----------------------------------------------------------

TEST(ConfigWrite, ExactTextOwnerOnlyEvenOverAWiderFileAndUmaskZero) {
  TempHome home;
  // With no umask bits to help, the 0600 expected below can only come from the writer itself, and
  // not from the 0644 of the file it replaces.
  ScopedUmask umask(0);
  write_text(config_path(home), "{}");
  ::chmod(config_path(home).c_str(), 0644);

  // Mixes characters JSON must escape (quote, backslash, tab) with multi-byte UTF-8, which is
  // expected to reach the file unescaped.
  const Config config{"J\xC3\xBCrgen \"Q\"",
                      "\xC3\xA4\xC3\xB6\xC3\x9F\\x",
                      "firefox",
                      "C:\\b\tr",
                      true,
                      true,
                      false,
                      true};
  ASSERT_TRUE(kr::config::write_config_file(config));

  // Fixes key order, two-space indent and the absence of a final newline. The path's single
  // backslash is written as two, and its tab as a backslash and a t.
  EXPECT_EQ(read_text(config_path(home)),
            "{\n"
            "  \"username\": \"J\xC3\xBCrgen \\\"Q\\\"\",\n"
            "  \"rizarozud_code\": \"\xC3\xA4\xC3\xB6\xC3\x9F\\\\x\",\n"
            "  \"browser\": \"firefox\",\n"
            "  \"custom_browser_path\": \"C:\\\\b\\tr\",\n"
            "  \"auto_start\": true,\n"
            "  \"monitor_on_start\": true,\n"
            "  \"notify_problems\": false,\n"
            "  \"own_browser_profile\": true\n"
            "}");
  EXPECT_EQ(mode_of(config_path(home)), 0600u);
  EXPECT_EQ(kr::config::read_config_file(), config);
}

TEST(ConfigWrite, NewFileIsOwnerOnlyUnderUmaskZero) {
  TempHome home;
  ScopedUmask umask(0);
  ASSERT_TRUE(kr::config::write_config_file(Config{}));
  EXPECT_EQ(mode_of(config_path(home)), 0600u);
}

TEST(ConfigWrite, TextThatIsNotUtf8IsASerialisationError) {
  TempHome home;
  // The byte FF never occurs in UTF-8, so turning the record into text fails, and that has to
  // happen before a file is created.
  const auto result = kr::config::write_config_file(Config{"\xFF", "", "firefox", "", false});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Fehler beim Serialisieren: ")) << result.error();
  EXPECT_FALSE(fs::exists(config_path(home)));
}

// ---- The two commands ----------------------------------------------------

TEST(ConfigSave, ReplacesHeldConfigAfterWriting) {
  TempHome home;
  kr::Guarded<Config> held;
  ASSERT_TRUE(kr::config::save_config(held, FULL));
  // Memory and disk are checked separately, since load_config takes the held copy and
  // read_config_file goes to the file.
  EXPECT_EQ(kr::config::load_config(held), FULL);
  EXPECT_EQ(kr::config::read_config_file(), FULL);
}

TEST(ConfigSave, FailedSaveKeepsHeldConfigAndTheOldFile) {
  TempHome home;
  const Config old{"old", "code", "chrome", "", false};
  kr::Guarded<Config> held(old);
  // The old file has to be written before the limit below applies, or this write would fail too.
  ASSERT_TRUE(kr::config::write_config_file(old));
  const std::string old_text = read_text(config_path(home));

  std::expected<void, std::string> result;
  {
    // FULL takes far more than 16 bytes as JSON, so the write breaks off partway. The limit ends
    // with this block, before the checks run, which is why result is declared outside.
    FileSizeLimit limit(16);  // the disk fills up in the middle of the write
    result = kr::config::save_config(held, FULL);
  }
  EXPECT_EQ(result, std::unexpected(std::string("Fehler beim Speichern: File too large")));
  EXPECT_EQ(kr::config::load_config(held), old);
  EXPECT_EQ(read_text(config_path(home)), old_text);
  // Also catches a partly written temporary file left beside the config.
  EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{".klivora-rizarozud.json"});
}

TEST(ConfigSave, HomeThatCannotHoldFilesGivesSaveError) {
  TempHome base;
  write_text(base.dir() / "plain", "");
  // A path below a regular file can't be resolved, which gives "Not a directory" whatever the
  // user's rights, so this works for root too.
  ScopedEnv home("HOME", (base.dir() / "plain" / "home").string());
  kr::Guarded<Config> held;

  EXPECT_EQ(kr::config::save_config(held, FULL),
            std::unexpected(std::string("Fehler beim Speichern: Not a directory")));
  EXPECT_EQ(kr::config::load_config(held), Config{});
  // A home that cannot be searched reads as "no file yet".
  EXPECT_EQ(kr::config::read_config_file(), Config{});
}

// ---- Home directory -------------------------------------------------------

std::optional<fs::path> password_database_home() {
  // The strings of entry point into this buffer, so the directory is copied into a path before the
  // function returns.
  std::vector<char> buffer(1 << 16);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry is reported as success with found left null, so found is tested before pw_dir
  // is read.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      entry.pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return fs::path(entry.pw_dir);
}

class ConfigHomeFallback : public ::testing::TestWithParam<std::optional<std::string>> {};

TEST_P(ConfigHomeFallback, PasswordDatabaseDecidesWhenHomeIsEmptyOrUnset) {
  ScopedEnv home("HOME", GetParam());
  // Both sides may be empty: for a user without an entry the test expects no home directory
  // either.
  EXPECT_EQ(kr::home_directory(), password_database_home());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigHomeFallback,
                         ::testing::Values(std::optional<std::string>(""), std::nullopt));

TEST(ConfigHomeDirectory, NoHomeAnywhereGivesTheNoHomeError) {
  // Only a privileged process may change to an arbitrary user id.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without an entry";
  constexpr uid_t UNKNOWN_UID = 2147480001;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(1 << 16);
  ::getpwuid_r(UNKNOWN_UID, &entry, buffer.data(), buffer.size(), &found);
  // An entry for this id could supply a home directory, and the error under test would not occur.
  if (found) GTEST_SKIP() << "uid unexpectedly has an entry";

  // The identity change must not leak into this process: check in a child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("HOME");
    // Exit code 2 marks a failed switch, 1 a failed check below and 0 success. _exit skips the
    // exit handlers and buffered output inherited from the test process.
    if (::setuid(UNKNOWN_UID) != 0) ::_exit(2);
    const std::string no_home(kr::NO_HOME_ERROR);
    // A failed EXPECT in the child would not be recorded in the parent, so the outcome is gathered
    // in a bool and passed on as the exit code.
    const bool ok = !kr::home_directory() &&
                    kr::config::read_config_file() == std::unexpected(no_home) &&
                    kr::config::write_config_file(Config{}) == std::unexpected(no_home);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
