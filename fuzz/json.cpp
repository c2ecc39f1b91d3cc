// The strict JSON reader of both files and the UTF-8 helpers.
// Reader: it accepts exactly the texts that hold one JSON value, white space
// around it and nothing else (no NUL byte, no second value), with no key
// twice in an object; what it accepts is valid UTF-8, and the compact and the
// pretty writer both give texts it reads back as the same value.
// UTF-8: the validator agrees with a plain reference decoder; the sanitizer
// always gives valid UTF-8, keeps valid text and is idempotent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "common/json_strict.hpp"
#include "common/utf8.hpp"

namespace {

using nlohmann::json;

// Counts the keys the reader sees, duplicates included.
class KeyCounter : public nlohmann::json_sax<json> {
 public:
  std::size_t keys = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override {
    ++keys;
    return true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

std::size_t members(const json& value) {
  std::size_t count = value.is_object() ? value.size() : 0;
  if (value.is_structured()) {
    for (const auto& item : value) count += members(item);
  }
  return count;
}

// Unicode's definition, decoded code point by code point.
bool reference_is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < SMALLEST[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

void check_utf8(std::string_view text) {
  const bool valid = kr::is_valid_utf8(text);
  FUZZ_CHECK(valid == reference_is_valid_utf8(text));
  const std::string clean = kr::sanitize_utf8(text);
  FUZZ_CHECK(kr::is_valid_utf8(clean));
  FUZZ_CHECK(valid == (clean == text));
  FUZZ_CHECK(kr::sanitize_utf8(clean) == clean);
  // Each replacement stands for at least one byte.
  FUZZ_CHECK(clean.size() <= 3 * text.size());
}

void check_reader(std::string_view text) {
  const auto value = kr::parse_json_strict(text);

  // The plain reader, which stops at a NUL byte and keeps the last of two
  // equal keys, counting the keys it sees.
  const std::string_view before_nul = text.substr(0, text.find('\0'));
  KeyCounter counter;
  const bool plain_ok = json::sax_parse(before_nul, &counter);
  const bool has_nul = before_nul.size() != text.size();

  if (!value) {
    FUZZ_CHECK(!value.error().empty());
    FUZZ_CHECK(kr::is_valid_utf8(value.error()));
    // Refused only for a fault of the plain reader, a NUL or a key twice.
    if (plain_ok && !has_nul) {
      const json parsed = json::parse(before_nul);
      FUZZ_CHECK(counter.keys != members(parsed));
      FUZZ_CHECK(value.error().starts_with("duplicate key '"));
    }
    return;
  }
  FUZZ_CHECK(!has_nul);
  FUZZ_CHECK(plain_ok);
  FUZZ_CHECK(counter.keys == members(*value));
  FUZZ_CHECK(kr::is_valid_utf8(text));

  const auto compact = kr::parse_json_strict(value->dump());
  FUZZ_CHECK(compact == value);
  const auto pretty = kr::dump_pretty(nlohmann::ordered_json(*value));
  FUZZ_CHECK(pretty.has_value());
  FUZZ_CHECK(!pretty->ends_with('\n'));
  FUZZ_CHECK(kr::parse_json_strict(*pretty) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_reader(text);
  check_utf8(text);
  return 0;
}
