/*
 * Moves JSON between files and values and turns each failure into a German sentence naming its
 * step. Reading goes from the existence check to the whole text, the UTF-8 check and then the
 * strict parser, and the first step that fails ends it. Writing takes the opposite way and needs
 * the finished text before it touches the disk.
 */
#include "common/json_file.hpp"

#include "common/json_strict.hpp"
#include "common/utf8.hpp"

namespace kr {

namespace {

std::string read_error(std::string_view subject, std::string_view cause) {
  return "Fehler beim Lesen der " + std::string(subject) + ": " + std::string(cause);
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text,
                                                           std::string_view subject) {
  // Checked before parsing, so that broken bytes count as a read error and not as a syntax error.
  if (!is_valid_utf8(text)) {
    return std::unexpected(read_error(subject, "stream did not contain valid UTF-8"));
  }
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::unexpected(json_parse_error(subject, parsed.error()));
  return std::move(*parsed);
}

std::expected<std::optional<nlohmann::json>, std::string> read_json_file(
    const std::filesystem::path& path, std::string_view subject) {
  // An absent file is a success without a value, which callers can tell from a failure.
  if (!path_exists(path)) return std::nullopt;
  const auto text = read_whole_file(path);
  if (!text) return std::unexpected(read_error(subject, text.error()));
  return parse_json_text(*text, subject);
}

std::string json_parse_error(std::string_view subject, std::string_view cause) {
  return "Fehler beim Parsen der " + std::string(subject) + ": " + std::string(cause);
}

std::expected<std::string, std::string> json_file_text(const nlohmann::ordered_json& value) {
  auto text = dump_pretty(value);
  if (!text) return std::unexpected("Fehler beim Serialisieren: " + text.error());
  return text;
}

std::expected<void, std::string> write_json_file(const std::optional<std::filesystem::path>& path,
                                                 const nlohmann::ordered_json& value, FileMode mode,
                                                 Durability durability) {
  if (!path) return std::unexpected(std::string(NO_HOME_ERROR));
  // A value that cannot be serialised ends here, so the file already at the path stays untouched.
  const auto text = json_file_text(value);
  if (!text) return std::unexpected(text.error());
  if (auto written = write_file_atomically(*path, *text, mode, durability); !written) {
    return std::unexpected("Fehler beim Speichern: " + written.error());
  }
  return {};
}

}  // namespace kr
