// KLIVORA_RELEASE_AFTER: when the hidden window's page is released.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/release_delay.hpp"

namespace kr {
namespace {

using std::chrono::seconds;

TEST(ReleaseDelay, ReadsTheVariableAndItsDefaults) {
  struct Case {
    const char* value;
    bool automation;
    std::optional<seconds> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, false, seconds(60)},
      // WebDriver holds on to the page: released only when asked for.
      {nullptr, true, std::nullopt},
      {"5", true, seconds(5)},
      {"0", false, seconds(0)},
      {"120", false, seconds(120)},
      {"86400", false, seconds(86400)},
      {"off", false, std::nullopt},
      {"off", true, std::nullopt},
      // Not a whole number of seconds (or beyond a day): as if unset.
      {"", false, seconds(60)},
      {"-1", false, seconds(60)},
      {"1.5", false, seconds(60)},
      {"10s", false, seconds(60)},
      {" 10", false, seconds(60)},
      {"OFF", false, seconds(60)},
      {"86401", false, seconds(60)},
      {"99999999999999999999", false, seconds(60)},
      {"abc", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release_delay(c.value, c.automation), c.expected)
        << (c.value ? c.value : "(unset)") << (c.automation ? " with --automation" : "");
  }
}

}  // namespace
}  // namespace kr
