#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kr {

struct AppState;

// The answer to one bridge call: a JSON result or the error text. Called
// exactly once, possibly from a runtime thread; the shell marshals it to the
// GTK thread before touching WebKit.
using Reply = std::function<void(std::expected<nlohmann::json, std::string>)>;

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void dispatch(std::string_view command, const nlohmann::json& args, Reply reply) = 0;
};

}  // namespace kr
