/*
 * Short texts go through the strict JSON parser, which must give exactly one value or refuse. A
 * case names the expected value or none, and for refusals the start of the error. Each error must
 * also be valid UTF-8, even where it quotes broken input.
 */
#include "common/json_strict.hpp"

#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace {

using namespace std::string_literals;

struct StrictCase {
  std::string name;
  // Cases with a NUL use the s suffix, which keeps the full length; a plain literal would end at
  // the NUL.
  std::string text;
  std::optional<nlohmann::json> expected;  // none: refused
  // May be left out, as in second_value, which then checks little more than the refusal.
  std::string error_start = "";
};

void PrintTo(const StrictCase& c, std::ostream* os) {
  *os << c.name;
}

class JsonStrict : public ::testing::TestWithParam<StrictCase> {};

TEST_P(JsonStrict, OneValueAndNothingElse) {
  const auto& c = GetParam();
  const auto result = kr::parse_json_strict(c.text);
  if (c.expected) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, *c.expected);
  } else {
    ASSERT_FALSE(result) << result->dump();
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_TRUE(kr::is_valid_utf8(result.error())) << result.error();
  }
}

const std::string NUL_AT = "parse error at line ";

// The plain reader ends the text at a NUL byte: without care "1", a NUL and
// anything read as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrict,
    ::testing::Values(
        StrictCase{"white_space_around", " \n\t[1]\r\n", nlohmann::json::array({1})},
        StrictCase{"second_value", "{} {}", std::nullopt},
        StrictCase{"key_twice", R"({"a":{"b":1,"b":2}})", std::nullopt, "duplicate key 'b'"},
        StrictCase{"nul_after_the_value", "1\0x"s, std::nullopt, NUL_AT + "1, column 2: "},
        StrictCase{"nul_at_the_end", "[1]\n\0"s, std::nullopt, NUL_AT + "2, column 1: "},
        StrictCase{"nul_inside_a_value", "{\"a\":1\0}"s, std::nullopt, NUL_AT + "1, column 7: "},
        StrictCase{"nul_inside_a_string", "[\"a\0\"]"s, std::nullopt, NUL_AT + "1, column 4: "},
        StrictCase{"fault_before_the_nul", "[x\0]"s, std::nullopt,
                   "parse error at line 1, column 2: syntax error"},
        // The reader quotes the bytes it read, here the first of "é".
        StrictCase{"cut_character_in_the_description", "1\xC3\xA9", std::nullopt,
                   "parse error at line 1, column 2: "}),
    [](const auto& info) { return info.param.name; });

}  // namespace
