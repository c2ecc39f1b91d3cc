/*
 * Reads the service's "key=value" lines into a RizarozudResponse and turns that into JSON. The
 * body is cut at newlines, each line is trimmed and split, and the value loses its quotes before
 * the key decides where it goes. Parsing reports no error: lines without "=", unknown keys and
 * unreadable numbers are passed over, so a body with no known key yields defaults beside the raw
 * text.
 */
#include "api/api.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace kr::api {
namespace {

// The Unicode White_Space property: the service's lines may carry a no-break
// space or an ideographic space as well as ASCII blanks.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Moves by whole scalars, so the text must be valid UTF-8: a no-break space at the end is the
// bytes C2 A0, and both go together. All blanks give an empty view. The result points into the
// caller's text.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_utf8_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!is_white_space(decode_utf8_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Takes every quote at either end, paired or not; blanks inside the quotes stay, since the caller
// trims first.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Strict decimal: an optional sign, then digits only, in range.
template <class Int>
std::optional<Int> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Without this test "+-5" would lose its plus below and be read as -5.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes "-" but not "+".
  if (text.front() == '+') text.remove_prefix(1);
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflow ends here: 2147483648 does not fit an std::int32_t and gives no value.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Members come out in the order they are assigned here.
nlohmann::ordered_json to_json(const RizarozudResponse& response) {
  nlohmann::ordered_json json;
  json["id"] = response.id;
  json["last_time"] = response.last_time;
  json["now"] = response.now;
  json["timeout_reached"] = response.timeout_reached;
  json["surfbar_code"] = response.surfbar_code;
  json["frames"] = response.frames;
  json["raw_response"] = response.raw_response;
  return json;
}

RizarozudResponse parse_rizarozud_response(std::string_view body) {
  RizarozudResponse response;
  response.raw_response = std::string(body);
  std::string_view rest = body;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // The trim below also removes a "\r" that ends the line.
    const std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

    // The first "=" splits, so "SurfbarCode=a=b" gives "a=b".
    const std::size_t equals = line.find('=');
    if (line.empty() || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = strip_quotes(trim(line.substr(equals + 1)));

    if (key == "ID") {
      // A bad number keeps what was there: "ID=x" after "ID=5" leaves 5, while a second good line
      // replaces the first.
      if (auto id = parse_decimal<std::int64_t>(value)) response.id = *id;
    } else if (key == "Frames") {
      if (auto frames = parse_decimal<std::int32_t>(value)) response.frames = *frames;
    } else if (key == "Now") {
      response.now = std::string(value);
    } else if (key == "Last_Time") {
      response.last_time = std::string(value);
    } else if (key == "SurfbarCode") {
      response.surfbar_code = std::string(value);
    } else if (key == "Timeout_reached") {
      // Unlike the numbers, any value but "true" in some casing sets false.
      response.timeout_reached = ascii_lower(value) == "true";
    }
  }
  return response;
}

}  // namespace kr::api
