/*
 * Writes and reads the two messages that pass between the program and its helper process. A
 * request is one JSON object; an outcome is a JSON head line followed by the raw body, whose
 * length the head names. Both readers parse strictly, fetch members through one typed lookup and
 * return the first problem as text, so a caller gets a complete value or an error, never a
 * half-filled one.
 */
#include "api/outcome.hpp"

#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"

namespace kr::api {
namespace {

using nlohmann::json;

// Either a value of the member's type or an error naming the member.
template <class T>
std::expected<T, std::string> member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::unexpected(std::string("missing ") + name);
  // The order matters: bool also counts as an unsigned integral type, so its test must return
  // first. A std::size_t member refuses -1 as a wrong type, while a long takes both 5 and -5.
  const bool fits = [&] {
    if constexpr (std::is_same_v<T, bool>) return found->is_boolean();
    if constexpr (std::is_same_v<T, std::string>) return found->is_string();
    if constexpr (std::is_unsigned_v<T>) return found->is_number_unsigned();
    if constexpr (std::is_integral_v<T>) return found->is_number_integer();
  }();
  if (!fits) return std::unexpected(std::string("wrong type of ") + name);
  try {
    return found->get<T>();
  } catch (const json::exception&) {
    return std::unexpected(std::string("out of range: ") + name);
  }
}

std::string dump(const json& value) {
  // Indent -1 keeps the text on one line, and a newline inside a string is escaped; decode_outcome
  // needs both to find the end of the head. Bytes that are not UTF-8 become U+FFFD, where the
  // default handler would throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Outcome failed(CURLcode code, std::string description) {
  Outcome outcome;
  outcome.code = code;
  outcome.description = std::move(description);
  return outcome;
}

std::string encode_request(const FetchRequest& request) {
  json text = {{"url", request.url}, {"timeout_ms", request.timeout.count()}};
  if (request.ca_file) text["ca_file"] = *request.ca_file;
  return dump(text);
}

std::expected<FetchRequest, std::string> decode_request(std::string_view text) {
  const auto parsed = parse_json_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("not an object");
  FetchRequest request;
  auto url = member<std::string>(*parsed, "url");
  auto timeout = member<long>(*parsed, "timeout_ms");
  if (!url) return std::unexpected(url.error());
  if (!timeout) return std::unexpected(timeout.error());
  if (*timeout <= 0) return std::unexpected("timeout_ms not positive");
  request.url = std::move(*url);
  request.timeout = std::chrono::milliseconds(*timeout);
  // Absent means no file was set; a null or a number here is an error, not a missing file.
  if (parsed->contains("ca_file")) {
    auto ca_file = member<std::string>(*parsed, "ca_file");
    if (!ca_file) return std::unexpected(ca_file.error());
    request.ca_file = std::move(*ca_file);
  }
  return request;
}

std::string encode_outcome(const Outcome& outcome) {
  const json head = {
      {"code", static_cast<int>(outcome.code)}, {"connected", outcome.connected},
      {"description", outcome.description},     {"os_errno", outcome.os_errno},
      {"verify_result", outcome.verify_result}, {"body_too_large", outcome.body_too_large},
      {"response", outcome.response},           {"status", outcome.status},
      {"body_size", outcome.body.size()}};
  return dump(head) + "\n" + outcome.body;
}

std::expected<Outcome, std::string> decode_outcome(std::string_view text) {
  // The first newline ends the head; later ones belong to the body.
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::unexpected("no head line");
  const auto head = parse_json_strict(text.substr(0, end));
  if (!head) return std::unexpected(head.error());
  if (!head->is_object()) return std::unexpected("head not an object");
  const std::string_view body = text.substr(end + 1);

  Outcome outcome;
  long code = 0;
  std::size_t body_size = 0;
  std::string error;
  // Each member in turn; the first that is missing or of the wrong type names the error.
  const auto read = [&](const char* name, auto& into) {
    if (!error.empty()) return;
    // The target's own type picks the check, so changing a field's type in Outcome changes what is
    // accepted here.
    auto value = member<std::remove_reference_t<decltype(into)>>(*head, name);
    if (value) {
      into = std::move(*value);
    } else {
      error = std::move(value.error());
    }
  };
  read("code", code);
  read("connected", outcome.connected);
  read("description", outcome.description);
  read("os_errno", outcome.os_errno);
  read("verify_result", outcome.verify_result);
  read("body_too_large", outcome.body_too_large);
  read("response", outcome.response);
  read("status", outcome.status);
  read("body_size", body_size);
  if (!error.empty()) return std::unexpected(std::move(error));
  // Checked while still a long, before the cast to the enum; CURL_LAST is one past the last real
  // code.
  if (code < 0 || code >= CURL_LAST) return std::unexpected("code out of range");
  // Catches a helper that stopped partway through writing: a head naming 4 bytes before a body of
  // "ID=" is refused.
  if (body_size != body.size()) return std::unexpected("body not of the size named");
  if (body.size() > MAX_BODY) return std::unexpected("body too large");
  outcome.code = static_cast<CURLcode>(code);
  outcome.body = std::string(body);
  return outcome;
}

}  // namespace kr::api
