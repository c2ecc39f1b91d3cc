// The private scheme's request resolver: any address resolves to one of the
// embedded files (the page's entry when nothing else fits), only files that
// exist are ever asked for, and an address of our origin that names a file,
// with any of its bytes percent-encoded and any query or fragment, resolves
// to exactly that file.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "shell/paths.hpp"

namespace {

// A page build's files, as the embedded table names them.
constexpr std::array<std::string_view, 7> FILES = {
    "/index.html", "/assets/index-4f2a.js", "/assets/index-9c1e.css", "/favicon.svg",
    "/help.html",  "/docs/index.html",      "/_app/version.json",
};
constexpr std::array<std::string_view, 7> TYPES = {
    "text/html",     "text/css",  "text/javascript",          "application/json",
    "image/svg+xml", "image/png", "application/octet-stream",
};

bool has(std::string_view key) {
  return std::ranges::find(FILES, key) != FILES.end();
}

std::string resolve_checked(std::string_view uri) {
  const auto key = kr::shell::resolve_file_key(uri, [](std::string_view candidate) {
    FUZZ_CHECK(candidate.starts_with('/'));
    return has(candidate);
  });
  FUZZ_CHECK(key.has_value() && has(*key));
  FUZZ_CHECK(std::ranges::find(TYPES, kr::shell::content_type_for(*key)) != TYPES.end());
  return *key;
}

void check_origin(std::string_view uri) {
  if (!kr::shell::is_own_uri(uri)) return;
  FUZZ_CHECK(uri.starts_with(kr::shell::ORIGIN));
  const std::string_view rest = uri.substr(kr::shell::ORIGIN.size());
  FUZZ_CHECK(rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#');
}

// The file chosen by the first byte, each byte of its path after the slash
// that ends the origin escaped when the matching bit of the input says so,
// then the rest as query or fragment.
void check_round_trip(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const std::string_view file = FILES[data[0] % FILES.size()];
  std::string uri = std::string(kr::shell::ORIGIN) + "/";
  for (std::size_t i = 1; i < file.size(); ++i) {
    const std::uint8_t bits = data[1 + (i / 8) % (size - 2)];
    if (bits >> (i % 8) & 1) {
      constexpr std::string_view HEX = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(file[i]);
      uri += '%';
      uri += HEX[byte >> 4];
      uri += HEX[byte & 0x0F];
    } else {
      uri += file[i];
    }
  }
  const std::string_view tail(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (data[size - 1] & 1) uri += (data[size - 1] & 2 ? "?" : "#") + std::string(tail);
  FUZZ_CHECK(kr::shell::is_own_uri(uri));
  FUZZ_CHECK(resolve_checked(uri) == file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  resolve_checked(uri);
  check_origin(uri);
  check_round_trip(data, size);
  return 0;
}
