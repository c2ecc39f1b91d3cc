// klivora-rizarozud-fetch: one GET for the program. The request comes on
// standard input, the outcome goes to standard output (see api/outcome.hpp).
// A process of its own so that libcurl and the TLS libraries behind it are
// loaded only for the moment of a check, not for the days the program runs,
// and a fault in them cannot end the monitor.
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "api/outcome.hpp"
#include "api/transfer.hpp"
#include "common/posix.hpp"

namespace {

// A request is an address and two settings.
constexpr std::size_t MAX_REQUEST = 64 * 1024;

}  // namespace

int main() {
  std::string text;
  char chunk[4096];
  while (text.size() <= MAX_REQUEST) {
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  const auto request = kr::api::decode_request(text);
  if (!request) {
    // Never the request itself: its address holds the code.
    std::fprintf(stderr, "klivora-rizarozud-fetch: unreadable request (%s)\n",
                 request.error().c_str());
    return 2;
  }
  kr::api::Outcome outcome;
  if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    outcome = kr::api::failed(CURLE_FAILED_INIT,
                              std::string("HTTP-Client Fehler: ") + curl_easy_strerror(rc));
  } else {
    outcome = kr::api::fetch(*request);
    curl_global_cleanup();
  }
  return kr::write_all(STDOUT_FILENO, kr::api::encode_outcome(outcome)) ? 0 : 1;
}
