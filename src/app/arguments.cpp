/*
 * Looks up one argument by key in a command's JSON and returns either its typed value or an error
 * text naming the command and the key. The three public functions share find_key for the lookup
 * and differ in how they treat a missing key, a null and a wrong type. Nothing is converted
 * between types: a number where text is expected is an error.
 */
#include "app/arguments.hpp"

namespace kr {
namespace {

using nlohmann::json;

// The result points into args and is valid only as long as args is. A key holding JSON null gives
// a non-null pointer, so callers can tell it from a missing key.
const json* find_key(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args(std::string_view command, std::string_view key,
                         std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(description);
}

// What a JSON deserializer says about a value it did not expect.
std::string unexpected_value(const json& value) {
  // Invalid UTF-8 is replaced, because the default handler would throw while the error text is
  // being built.
  const auto dumped = [&] { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + dumped() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + dumped() + "`";
    case json::value_t::number_float:
      return "floating point `" + dumped() + "`";
    case json::value_t::string:
      // No backticks here: dump already puts the string in double quotes.
      return "string " + dumped();
    case json::value_t::array:
      return "sequence";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::object:
    case json::value_t::discarded:
      break;
  }
  return "map";
}

// The number 5 gives "invalid type: integer `5`, expected a string".
std::string expected_text(const json& value) {
  return "invalid type: " + unexpected_value(value) + ", expected a string";
}

}  // namespace

Arg<std::string> text_arg(std::string_view command, const json& args, const char* key) {
  const json* value = find_key(args, key);
  if (value == nullptr) return std::unexpected(missing_key(command, key));
  // A null lands here as a wrong type, not as a missing key.
  if (!value->is_string())
    return std::unexpected(invalid_args(command, key, expected_text(*value)));
  return value->get<std::string>();
}

Arg<std::optional<std::string>> optional_text_arg(std::string_view command, const json& args,
                                                  const char* key) {
  const json* value = find_key(args, key);
  // Tested before the type check, which would otherwise reject null.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string())
    return std::unexpected(invalid_args(command, key, expected_text(*value)));
  return std::optional<std::string>(value->get<std::string>());
}

Arg<config::Config> config_arg(std::string_view command, const json& args, const char* key) {
  const json* value = find_key(args, key);
  if (value == nullptr) return std::unexpected(missing_key(command, key));
  auto config = config::config_from_json(*value);
  // The decoder's own message becomes the description after the key and command.
  if (!config) return std::unexpected(invalid_args(command, key, config.error()));
  return config;
}

}  // namespace kr
