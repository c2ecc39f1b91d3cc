/*
 * Runs each input through the validity check and the sanitizer and compares both results with the
 * row's expected verdict and repaired text.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  std::string name;
  std::string input;
  bool valid;
  std::string sanitized;
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ValidatesAndReplacesMalformedSequences) {
  const auto& c = GetParam();
  EXPECT_EQ(kr::is_valid_utf8(c.input), c.valid);
  EXPECT_EQ(kr::sanitize_utf8(c.input), c.sanitized);
}

// U+FFFD encoded in UTF-8. A cut-off but well-begun sequence yields one of these, bytes that can't
// form one yield one each: E2 82 gives one, C0 AF gives two, ED A0 80 gives three.
const std::string R = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    testing::Values(Utf8Case{"ascii", "abc", true, "abc"},
                    Utf8Case{"umlaut", "m\xC3\xBCller", true, "m\xC3\xBCller"},
                    Utf8Case{"four_byte", "\xF0\x9F\x94\x84", true, "\xF0\x9F\x94\x84"},
                    Utf8Case{"lone_continuation", "a\x80z", false, "a" + R + "z"},
                    Utf8Case{"overlong", "\xC0\xAF", false, R + R},
                    Utf8Case{"surrogate", "\xED\xA0\x80", false, R + R + R},
                    Utf8Case{"truncated_at_end", "ok\xE2\x82", false, "ok" + R},
                    Utf8Case{"truncated_then_ascii", "\xF0\x9F\x94x", false, R + "x"},
                    Utf8Case{"latin1_byte", "caf\xE9", false, "caf" + R}),
    [](const auto& info) { return info.param.name; });

}  // namespace
