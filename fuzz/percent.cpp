// Percent-encoding of the user name and code in the status address: the
// output holds only unreserved characters and "%XX" escapes, and decoding
// gives the input back, both with our decoder (the private scheme's) and
// with libcurl's. Our decoder also survives any input.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "common/url.hpp"

namespace {

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool is_upper_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::string curl_decode(std::string_view text) {
  int length = 0;
  std::unique_ptr<char, decltype(&curl_free)> decoded(
      curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length), &curl_free);
  FUZZ_CHECK(decoded != nullptr);
  return std::string(decoded.get(), static_cast<std::size_t>(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string encoded = kr::percent_encode(text);

  std::size_t kept = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      FUZZ_CHECK(i + 2 < encoded.size());
      FUZZ_CHECK(is_upper_hex(encoded[i + 1]) && is_upper_hex(encoded[i + 2]));
      i += 2;
    } else {
      FUZZ_CHECK(is_unreserved(encoded[i]));
      ++kept;
    }
  }
  FUZZ_CHECK(encoded.size() == kept + 3 * (text.size() - kept));

  FUZZ_CHECK(kr::percent_decode(encoded) == text);
  FUZZ_CHECK(curl_decode(encoded) == text);

  // Any text: escapes shrink, nothing else changes, and a text without "%"
  // is left alone.
  const std::string decoded = kr::percent_decode(text);
  FUZZ_CHECK(decoded.size() <= text.size());
  if (text.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == text);
  return 0;
}
