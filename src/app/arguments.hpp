#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.hpp"

namespace kr {

// Conversion of a bridge call's arguments to the types of the command table,
// with the bridge's texts. The page's bridge always sends an object; anything
// else (which only a hand-made call could send) is read as an object without
// keys, so required arguments are reported missing and optional ones are
// absent.

template <class T>
using Arg = std::expected<T, std::string>;

// A JSON string under `key`.
Arg<std::string> text_arg(std::string_view command, const nlohmann::json& args, const char* key);
// A JSON string, null or no key at all (both: no value).
Arg<std::optional<std::string>> optional_text_arg(std::string_view command,
                                                  const nlohmann::json& args, const char* key);
// An object decoded as the configuration record.
Arg<config::Config> config_arg(std::string_view command, const nlohmann::json& args,
                               const char* key);

}  // namespace kr
