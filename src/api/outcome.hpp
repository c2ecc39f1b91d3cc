#pragma once

// One GET as the check's helper process makes it, and the text that carries
// it between the program and the helper. Private to src/api.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kr::api {

// Answers are a few short lines; anything this large is not an answer.
inline constexpr std::size_t MAX_BODY = 1 << 20;

// What one GET produced. `response` is set once a final (non-redirect)
// response head arrived, even if reading its body failed afterwards.
// CURLE_FAILED_INIT means no request could be made at all; `description`
// is then the whole text the user reads.
struct Outcome {
  CURLcode code = CURLE_OK;
  bool connected = false;   // TCP and TLS were up when the failure came
  std::string description;  // libcurl's, in English
  long os_errno = 0;        // of a failed connect
  long verify_result = 0;   // of the certificate check (OpenSSL's X509_V_*)
  bool body_too_large = false;
  bool response = false;
  long status = 0;
  std::string body;
  bool operator==(const Outcome&) const = default;
};

Outcome failed(CURLcode code, std::string description);

// What the helper is asked for. It travels on the helper's standard input:
// the address holds the Rizarozud-Code, and a command line is anybody's to read.
struct FetchRequest {
  std::string url;
  std::chrono::milliseconds timeout{30'000};
  std::optional<std::string> ca_file;
  bool operator==(const FetchRequest&) const = default;
};

std::string encode_request(const FetchRequest& request);
std::expected<FetchRequest, std::string> decode_request(std::string_view text);

// One line of JSON with everything but the body, then the body's bytes as
// they came: an answer need not be UTF-8.
std::string encode_outcome(const Outcome& outcome);
std::expected<Outcome, std::string> decode_outcome(std::string_view text);

}  // namespace kr::api
