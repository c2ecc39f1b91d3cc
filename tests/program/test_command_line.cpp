// The command line: what each call asks for, and what --help tells.
#include <chrono>
#include <clocale>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/translate.hpp"
#include "program/command_line.hpp"
#include "support/temp_home.hpp"

namespace kr {
namespace {

// The cases list options only, with no program name in front, so an empty vector is a bare start.
std::expected<Command, std::string> read(std::vector<const char*> args) {
  return read_command_line(args);
}

// Repeating an option is accepted, as with --stop --stop, and the order of options makes no
// difference to the result.
TEST(CommandLine, ReadsWhatEachCallAsksFor) {
  struct Case {
    std::vector<const char*> args;
    Command expected;
  };
  const std::vector<Case> cases = {
      {{}, RunOptions{}},
      {{"--minimized"}, RunOptions{.minimized = true}},
      {{"--automation", "--minimized"}, RunOptions{.minimized = true, .automation = true}},
      {{"--minimized", "--minimized"}, RunOptions{.minimized = true}},
      {{"--verbose", "--minimized"}, RunOptions{.minimized = true, .verbose = true}},
      {{"--start"}, RunOptions{.order = MonitoringOrder::Start}},
      {{"--stop", "--stop"}, RunOptions{.order = MonitoringOrder::Stop}},
      {{"--minimized", "--start"}, RunOptions{.minimized = true, .order = MonitoringOrder::Start}},
      {{"--help"}, ShowHelp{}},
      {{"-h"}, ShowHelp{}},
      {{"--version"}, ShowVersion{}},
      // The first of --help and --version answers; what follows is not read.
      {{"--minimized", "--version", "--help"}, ShowVersion{}},
      {{"--help", "--no-such-option"}, ShowHelp{}},
  };
  for (const auto& c : cases) {
    const auto command = read(c.args);
    // Stops before the dereference below, which is undefined when the expected holds an error
    // instead of a Command.
    ASSERT_TRUE(command.has_value()) << command.error();
    // The bare start has no first argument, and front() on an empty vector is undefined, hence the
    // "(none)" label.
    EXPECT_EQ(*command, c.expected) << (c.args.empty() ? "(none)" : c.args.front());
  }
}

// The message quotes the argument whole, so --minimized=yes is named with its value. An argument
// that does not begin with a dash, the empty one included, is reported as unexpected instead of as
// an unknown option.
TEST(CommandLine, RefusesWhatItDoesNotKnowAndNamesIt) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--minimised"}, "unknown option '--minimised'"},
      {{"--minimized", "-m"}, "unknown option '-m'"},
      {{"--minimized=yes"}, "unknown option '--minimized=yes'"},
      {{"--display=:1"}, "unknown option '--display=:1'"},
      {{"https://www.klivora.de"}, "unexpected argument 'https://www.klivora.de'"},
      {{""}, "unexpected argument ''"},
      // An error before --help is an error: the call was mistyped.
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
      {{"--start", "--stop"}, "--start and --stop exclude each other"},
  };
  // Each case here needs at least one argument, because front() is called without a check for an
  // empty list.
  for (const auto& c : cases) {
    const auto command = read(c.args);
    ASSERT_FALSE(command.has_value()) << c.args.front();
    EXPECT_EQ(command.error(), c.error);
  }
}

// Whole numbers from 1 to 3600 are taken: 3600 gives an hour, while 3601 and 0 give nullopt.
// Signs, fractions, units and leading blanks are refused as well. A null pointer stands for an
// unset variable.
TEST(CommandLine, CheckIntervalOverrideTakesWholeSecondsOnly) {
  using std::chrono::seconds;
  const std::vector<std::pair<const char*, std::optional<seconds>>> cases = {
      {nullptr, std::nullopt}, {"", std::nullopt},      {"0", std::nullopt},
      {"1", seconds(1)},       {"2", seconds(2)},       {"3600", seconds(3600)},
      {"3601", std::nullopt},  {"-1", std::nullopt},    {"1.5", std::nullopt},
      {" 2", std::nullopt},    {"99999", std::nullopt}, {"2s", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(automation_seconds(value), expected) << (value ? value : "(unset)");
  }
}

// The two addresses passed in must come back as the defaults shown in the help. They are expected
// with the German "Vorgabe", so this test holds only while no translation is in effect.
TEST(CommandLine, HelpNamesEveryOptionFileAndVariable) {
  const std::string help = help_text({"https://primary.test", "https://fallback.test"});
  for (const char* text : {"--minimized",
                           "--start",
                           "--stop",
                           "--verbose",
                           "--automation",
                           "--help",
                           "--version",
                           "~/.klivora-rizarozud.json",
                           "~/.klivora-restarter-stats.json",
                           "$XDG_CONFIG_HOME/autostart/Klivora Rizarozud.desktop",
                           "XDG_CONFIG_HOME",
                           "HOME",
                           "$XDG_DATA_HOME/klivora-rizarozud/profiles/<browser>/",
                           "XDG_DATA_HOME",
                           "KLIVORA_BASE_URL",
                           "KLIVORA_FALLBACK_BASE_URL",
                           "SSL_CERT_FILE",
                           "KLIVORA_CHECK_INTERVAL",
                           "KLIVORA_REQUEST_TIMEOUT",
                           "KLIVORA_RELEASE_AFTER",
                           "(Vorgabe: https://primary.test)",
                           "(Vorgabe: https://fallback.test)"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
  // Every option the help offers ("  -h, --help   text") is one the program reads.
  std::istringstream lines(help);
  int offered = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  -")) continue;
    // Cuts out the names between the indent and the next double blank. For "  -h, --help   text"
    // that blank is found at 12, so ten characters from position 2 give "-h, --help". Without a
    // double blank the count becomes huge and substr stops at the line's end.
    std::istringstream names(line.substr(2, line.find("  ", 2) - 2));
    // Splits at the commas; std::ws drops the blank after each, so "-h, --help" gives "-h" and
    // then "--help".
    for (std::string name; std::getline(names >> std::ws, name, ',');) {
      ++offered;
      // Each name is read in a call of its own, so --start and --stop do not exclude each other
      // here.
      EXPECT_TRUE(read({name.c_str()}).has_value()) << name;
    }
  }
  // The seven long options and -h. Without this count the loop would also pass if no line of the
  // help matched.
  EXPECT_EQ(offered, 8);
  EXPECT_TRUE(help.starts_with(usage_line() + "\n"));
}

// The catalogues built beside the test decide; German is the source, and
// a language without a catalogue of its own stays German.
TEST(CommandLine, HelpAndTrayWordsFollowTheDesktopsLanguage) {
  // A null language leaves LANGUAGE unset. in_help must occur in the help text, show is the
  // expected translation of "Anzeigen", and code is what ui_language() must return.
  struct Case {
    const char* language;
    const char* lang;
    const char* in_help;
    const char* show;
    std::string_view code;
  };
  // LANGUAGE is a list in order of preference. "de:en" stays German although English follows, and
  // "fr:en_GB" passes over French and reaches the English texts through en_GB. LANG is the same in
  // all cases, so only LANGUAGE makes the difference.
  const std::vector<Case> cases = {
      {"en", "C.UTF-8", "(default: https://primary.test)", "Show", "en"},
      {nullptr, "C.UTF-8", "(Vorgabe: https://primary.test)", "Anzeigen", "de"},
      {"de:en", "C.UTF-8", "(Vorgabe: https://primary.test)", "Anzeigen", "de"},
      {"fr", "C.UTF-8", "(Vorgabe: https://primary.test)", "Anzeigen", "de"},
      {"fr:en_GB", "C.UTF-8", "(default: https://primary.test)", "Show", "en"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    // LC_ALL and LC_MESSAGES both take precedence over LANG, so a value from the environment of
    // the test run would decide instead of the case.
    env.set("LC_ALL", std::nullopt);
    env.set("LC_MESSAGES", std::nullopt);
    env.set("LANGUAGE", c.language ? std::optional<std::string>(c.language) : std::nullopt);
    env.set("LANG", c.lang);
    // Has to run again in each case, after the variables are set and before the first text is
    // asked for.
    init_translations();
    const std::string help = help_text({"https://primary.test", "https://fallback.test"});
    EXPECT_NE(help.find(c.in_help), std::string::npos) << (c.language ? c.language : "-");
    EXPECT_TRUE(help.starts_with(usage_line() + "\n"));
    EXPECT_STREQ(tr("Anzeigen"), c.show);
    EXPECT_EQ(ui_language(), c.code);
  }
  // The locale belongs to the whole process and outlasts the loop, so it is put back for tests
  // that expect the German source texts.
  std::setlocale(LC_MESSAGES, "C");
}

}  // namespace
}  // namespace kr
