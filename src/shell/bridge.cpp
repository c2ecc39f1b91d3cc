/*
 * Carries a call from the page to the dispatcher and its result back as JSON. handle_message
 * checks the page's URI, decodes the message and wraps `deliver` in a single-use Reply before it
 * dispatches, so refusals, exceptions and normal results all leave through reply_payload.
 * event_script serves the other direction, building the script text for an event that the native
 * side raises.
 */
#include "shell/bridge.hpp"

#include <utility>

#include "common/json_text.hpp"
#include "shell/paths.hpp"

namespace kr::shell {

nlohmann::json parse_message(std::string_view text) {
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::expected<BridgeCall, std::string> decode_call(const nlohmann::json& message) {
  if (!message.is_object()) return std::unexpected("invalid bridge message: not an object");
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    return std::unexpected("invalid bridge message: no command name");
  }
  const auto args = message.find("args");
  if (args == message.end() || args->is_null()) {
    return BridgeCall{command->get<std::string>(), nlohmann::json::object()};
  }
  if (!args->is_object()) {
    return std::unexpected("invalid bridge message: arguments of " + command->get<std::string>() +
                           " are not an object");
  }
  return BridgeCall{command->get<std::string>(), *args};
}

nlohmann::ordered_json reply_payload(const ReplyValue& result) {
  if (result) return {{"ok", true}, {"value", *result}};
  return {{"ok", false}, {"error", result.error()}};
}

std::string to_js_json(const nlohmann::json& value) {
  return ascii_json(value);
}

std::string to_js_json(const nlohmann::ordered_json& value) {
  return ascii_json(value);
}

// The name is encoded as a JSON string too, so quotes in it cannot end the argument: event a"b
// with a null payload gives window.__krBridgeEmit("a\"b",null);
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  return "window." + std::string(EMIT_FUNCTION) + "(" + to_js_json(nlohmann::json(event)) + "," +
         to_js_json(payload) + ");";
}

Reply answer_once(std::string command, Deliver deliver) {
  return ReplyOnce::shared(
      [deliver = std::move(deliver)](ReplyValue result) { deliver(reply_payload(result)); },
      "command " + command + " ended without an answer");
}

void handle_message(Dispatcher& dispatcher, std::string_view page_uri,
                    const nlohmann::json& message, Deliver deliver) {
  if (!is_own_uri(page_uri)) {
    // Not even the command name is looked at for a foreign page.
    answer_once("?",
                std::move(deliver))(std::unexpected("commands are not available to this page"));
    return;
  }
  auto call = decode_call(message);
  if (!call) {
    // No command name could be decoded, so "?" fills its place in the text for an unanswered call.
    answer_once("?", std::move(deliver))(std::unexpected(call.error()));
    return;
  }
  // `deliver` is moved away here, so from now on `reply` is the only way to answer. The copy kept
  // in this function lets the catch blocks report an exception; if the command had already replied
  // before it threw, that error is dropped.
  Reply reply = answer_once(call->command, std::move(deliver));
  try {
    dispatcher.dispatch(call->command, call->args, reply);
  } catch (const std::exception& e) {
    reply(std::unexpected("command " + call->command + " failed: " + e.what()));
  } catch (...) {
    reply(std::unexpected("command " + call->command + " failed"));
  }
}

}  // namespace kr::shell
