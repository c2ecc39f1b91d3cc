#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/paths.hpp"

namespace kr {

// The JSON files the program keeps in the home directory. `subject` names the
// file in the messages ("Fehler beim Lesen der <subject>: …").

// The one JSON value of a file's text, read strictly. Errors: the text is not
// UTF-8 ("Fehler beim Lesen der …") or not one JSON value ("Fehler beim
// Parsen der …").
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text,
                                                           std::string_view subject);

// The file's one JSON value; none when the file is absent. Errors: those of
// parse_json_text, and the file cannot be read ("Fehler beim Lesen der …").
std::expected<std::optional<nlohmann::json>, std::string> read_json_file(
    const std::filesystem::path& path, std::string_view subject);

// The text of a file whose content could not be decoded.
std::string json_parse_error(std::string_view subject, std::string_view cause);

// `decode` turns the JSON value into the record or describes what is wrong.
template <class Record, class Decode>
std::expected<Record, std::string> decode_json_record(const nlohmann::json& value,
                                                      std::string_view subject, Decode decode) {
  std::expected<Record, std::string> record = decode(value);
  if (!record) return std::unexpected(json_parse_error(subject, record.error()));
  return record;
}

// The record a file's text holds, with the texts of read_json_record.
template <class Record, class Decode>
std::expected<Record, std::string> json_record_from_text(std::string_view text,
                                                         std::string_view subject, Decode decode) {
  auto value = parse_json_text(text, subject);
  if (!value) return std::unexpected(std::move(value.error()));
  return decode_json_record<Record>(*value, subject, decode);
}

// Reads the record at `path`, a default record when the file is absent.
template <class Record, class Decode>
std::expected<Record, std::string> read_json_record(
    const std::optional<std::filesystem::path>& path, std::string_view subject, Decode decode) {
  if (!path) return std::unexpected(std::string(NO_HOME_ERROR));
  auto value = read_json_file(*path, subject);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return Record{};
  return decode_json_record<Record>(**value, subject, decode);
}

// The pretty text a file holds for `value` ("Fehler beim Serialisieren: …").
std::expected<std::string, std::string> json_file_text(const nlohmann::ordered_json& value);

// Replaces the file at `path` by the pretty form of `value` (atomically).
std::expected<void, std::string> write_json_file(
    const std::optional<std::filesystem::path>& path, const nlohmann::ordered_json& value,
    FileMode mode, Durability durability = Durability::ContentAndName);

}  // namespace kr
