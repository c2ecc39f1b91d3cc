#pragma once

// A whole configuration object built from the table of fields, so that
// fixtures of several suites take up a new key without an edit.

#include <variant>

#include <nlohmann/json.hpp>

#include "config/config.hpp"

namespace kr::testing {

// Every key of the table in its order, each holding the value `values` gives
// it, else its default. Keys of `values` the table does not know follow at the
// end (the reader must ignore them).
inline nlohmann::ordered_json config_json(
    const nlohmann::ordered_json& values = nlohmann::ordered_json::object()) {
  const config::Config defaults;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& field : config::CONFIG_FIELDS) {
    std::visit([&](auto member) { out[field.key] = defaults.*member; }, field.member);
  }
  for (const auto& [key, value] : values.items()) out[key] = value;
  return out;
}

}  // namespace kr::testing
