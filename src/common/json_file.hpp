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

// The file's one JSON value, read strictly; none when the file is absent.
// Errors: the file cannot be read or is not UTF-8 ("Fehler beim Lesen der …"),
// or it is not one JSON value ("Fehler beim Parsen der …").
std::expected<std::optional<nlohmann::json>, std::string> read_json_file(
    const std::filesystem::path& path, std::string_view subject);

// The text of a file whose content could not be decoded.
std::string json_parse_error(std::string_view subject, std::string_view cause);

// Reads the record at `path`, a default record when the file is absent.
// `decode` turns the JSON value into the record or describes what is wrong.
template <class Record, class Decode>
std::expected<Record, std::string> read_json_record(
    const std::optional<std::filesystem::path>& path, std::string_view subject, Decode decode) {
  if (!path) return std::unexpected(std::string(NO_HOME_ERROR));
  auto value = read_json_file(*path, subject);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return Record{};
  std::expected<Record, std::string> record = decode(**value);
  if (!record) return std::unexpected(json_parse_error(subject, record.error()));
  return record;
}

// Replaces the file at `path` by the pretty form of `value` (atomically).
std::expected<void, std::string> write_json_file(const std::optional<std::filesystem::path>& path,
                                                 const nlohmann::ordered_json& value,
                                                 FileMode mode);

}  // namespace kr
