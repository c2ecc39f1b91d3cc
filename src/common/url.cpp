/*
 * Percent-encodes and decodes text byte by byte, and masks a secret in text in both its plain and
 * its encoded form.
 */
#include "common/url.hpp"

#include "common/text.hpp"

namespace kr {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr std::string_view HEX = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    // A plain char may be negative, which would break the index into HEX below.
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (kept) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape that is cut off or has no two hex digits stays as written: "%4" at the end remains
    // "%4". "%2F" gives 2 * 16 + 15 = 47, a slash.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string hide_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  const std::string encoded = percent_encode(secret);
  // A secret under three bytes is replaced only where encoding changes it: "a/" is masked as
  // "a%2F", while "ab" stays, since so short a text would also match inside ordinary words.
  if (encoded != secret || secret.size() >= 3) replace_all(text, encoded, "***");
  if (secret.size() >= 3) replace_all(text, secret, "***");
  return text;
}

}  // namespace kr
