/*
 * Turns a request address into the key of a file, and a key into its content type.
 * resolve_file_key() gets the bare path from path_part(), decodes it and asks has_file about each
 * candidate in turn; is_own_uri() looks at the origin alone.
 */
#include "shell/paths.hpp"

#include <array>

#include "common/url.hpp"

namespace kr::shell {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

// What follows the origin, or empty for an address of another form.
std::string_view path_part(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (!uri.starts_with(ORIGIN)) return {};
  std::string_view rest = uri.substr(ORIGIN.size());
  if (!rest.empty() && rest.front() != '/') return {};
  return rest;
}

}  // namespace

bool is_own_uri(std::string_view uri) {
  if (!uri.starts_with(ORIGIN)) return false;
  const std::string_view rest = uri.substr(ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> resolve_file_key(std::string_view uri,
                                            const std::function<bool(std::string_view)>& has_file) {
  std::string_view raw = path_part(uri);
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  // Empty for the bare origin, for "/" and for an address path_part() turned down: they all lead
  // to the index page.
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html",
                                                 "/" + path + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (has_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
  // Case counts: "/A.PNG" falls through to the last line. The order is free, since ".json" does
  // not end in ".js".
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace kr::shell
