/*
 * Turns the configuration record into JSON and back, and ties its file to the copy held in memory.
 * Both directions walk CONFIG_FIELDS, so a further string or boolean setting needs a member and a
 * row there, but no code here. Reading fills a default Config row by row and stops at the first
 * fault. The file functions leave the text and disk work to the shared JSON helpers.
 */
#include "config/config.hpp"

#include "common/fill.hpp"
#include "common/json_file.hpp"
#include "common/paths.hpp"

namespace kr::config {
namespace {

using nlohmann::json;

// The file's name in the reader's messages.
constexpr std::string_view SUBJECT = "Konfiguration";

// A row copied without changing its key or its member would lose a member at
// every save.
constexpr bool rows_are_distinct() {
  for (std::size_t i = 0; i < CONFIG_FIELDS.size(); ++i) {
    for (std::size_t j = i + 1; j < CONFIG_FIELDS.size(); ++j) {
      if (CONFIG_FIELDS[i].key == CONFIG_FIELDS[j].key) return false;
      if (CONFIG_FIELDS[i].member == CONFIG_FIELDS[j].member) return false;
    }
  }
  return true;
}
static_assert(rows_are_distinct(), "each key and each member of Config has one row");

// The reader's name of a member's JSON type, and whether a value has it.
const char* type_name(std::string Config::*) {
  return "string";
}
const char* type_name(bool Config::*) {
  return "boolean";
}
bool has_type(const json& value, std::string Config::*) {
  return value.is_string();
}
bool has_type(const json& value, bool Config::*) {
  return value.is_boolean();
}

// Expects an object, which config_from_json has checked. An absent optional key leaves the member
// at its default, but a key that is present must have the right type: null is an error even for an
// optional one.
std::expected<void, std::string> read_field(const json& object, const ConfigField& field,
                                            Config& config) {
  const auto it = object.find(field.key);
  if (it == object.end()) {
    if (field.presence == Presence::Required) {
      return std::unexpected(fill("key '{}' not found", {field.key}));
    }
    return {};
  }
  // The member pointer's type, string or bool, picks the type_name and has_type overloads at
  // compile time. The check comes before get_to, which throws on a mismatch.
  return std::visit(
      [&](auto member) -> std::expected<void, std::string> {
        if (!has_type(*it, member)) {
          return std::unexpected(fill("type of '{}' must be {}, but is {}",
                                      {field.key, type_name(member), it->type_name()}));
        }
        it->get_to(config.*member);
        return {};
      },
      field.member);
}

}  // namespace

std::optional<std::filesystem::path> config_file_path() {
  auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / CONFIG_FILE_NAME;
}

std::expected<Config, std::string> config_from_json(const nlohmann::json& value) {
  // Without this check a list or a number would be reported as a missing key, since find() gives
  // end() for both.
  if (!value.is_object()) {
    return std::unexpected(fill("type must be object, but is {}", {value.type_name()}));
  }
  Config config;
  for (const ConfigField& field : CONFIG_FIELDS) {
    if (auto ok = read_field(value, field, config); !ok) return std::unexpected(ok.error());
  }
  return config;
}

nlohmann::ordered_json config_to_json(const Config& config) {
  // ordered_json keeps the order of insertion, so the keys follow the table; plain json would sort
  // them.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const ConfigField& field : CONFIG_FIELDS) {
    std::visit([&](auto member) { out[field.key] = config.*member; }, field.member);
  }
  return out;
}

std::expected<Config, std::string> config_from_file_text(std::string_view text) {
  return json_record_from_text<Config>(text, SUBJECT, config_from_json);
}

std::expected<std::string, std::string> config_file_text(const Config& config) {
  return json_file_text(config_to_json(config));
}

std::expected<Config, std::string> read_config_file() {
  return read_json_record<Config>(config_file_path(), SUBJECT, config_from_json);
}

std::expected<void, std::string> write_config_file(const Config& config) {
  // Holds the code in plain text: owner-only from the first byte on.
  return write_json_file(config_file_path(), config_to_json(config), FileMode::OwnerOnly);
}

Config load_config(const Guarded<Config>& held) {
  return held.copy();
}

std::expected<void, std::string> save_config(Guarded<Config>& held, const Config& config) {
  // The file first: a failed write must leave the held record as it was.
  if (auto written = write_config_file(config); !written) return written;
  held.replace(config);
  return {};
}

}  // namespace kr::config
