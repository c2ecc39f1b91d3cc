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
// GTK thread before touching WebKit. The result keeps its keys in the order
// the owning module wrote them (the page's records are shown in that order).
// A task command whose task is destroyed unrun (the runtime shutting down)
// is still answered, with an error text, from the thread that destroys it.
using ReplyValue = std::expected<nlohmann::ordered_json, std::string>;
using Reply = std::function<void(ReplyValue)>;

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void dispatch(std::string_view command, const nlohmann::json& args, Reply reply) = 0;
};

}  // namespace kr
