// The configuration file as the program reads it at start-up: whatever the
// bytes, the reader answers with a record or one of its error texts, and a
// record it accepts is written in the file's exact form and reads back equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"

namespace {

constexpr std::string_view READ_ERROR = "Fehler beim Lesen der Konfiguration: ";
constexpr std::string_view PARSE_ERROR = "Fehler beim Parsen der Konfiguration: ";

// One member line of the file: two blanks, the quoted key, ": ", the value.
std::string member(std::string_view key, const nlohmann::json& value) {
  return "  " + nlohmann::json(key).dump() + ": " + value.dump();
}

// The file's specified form, built line by line from the record, one line per
// row of the table of fields.
std::string expected_file(const kr::config::Config& config) {
  std::string text = "{\n";
  for (const auto& field : kr::config::CONFIG_FIELDS) {
    if (&field != &kr::config::CONFIG_FIELDS.front()) text += ",\n";
    text += std::visit([&](auto m) { return member(field.key, config.*m); }, field.member);
  }
  return text + "\n}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = kr::config::config_from_file_text(text);
  if (!config) {
    const std::string& error = config.error();
    FUZZ_CHECK(error.starts_with(READ_ERROR) || error.starts_with(PARSE_ERROR));
    FUZZ_CHECK(error.size() > PARSE_ERROR.size());
    FUZZ_CHECK(kr::is_valid_utf8(error));
    return 0;
  }
  const auto written = kr::config::config_file_text(*config);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(*written == expected_file(*config));
  FUZZ_CHECK(kr::config::config_from_file_text(*written) == config);
  return 0;
}
