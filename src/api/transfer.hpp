#pragma once

// The HTTP transfer behind the client's commands: one configured libcurl
// handle and the threads its blocking transfers run on. Private to src/api.

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "api/api.hpp"
#include "common/handle.hpp"

namespace kr::api {

// What one GET produced. `response` is set once a final (non-redirect)
// response head arrived, even if reading its body failed afterwards.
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
};

Outcome failed(CURLcode code, std::string description);

// One configured libcurl transfer handle (certificate checks on, overall time
// limit, redirects, Accept "*/*", no User-Agent). Made anew for every status
// check and connection test; never shared between calls.
class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(
      const ClientSettings& settings);

  // Blocking; runs on a transfer thread, never on a runtime worker.
  Outcome get(const std::string& url, const std::atomic<bool>* abort,
              const std::atomic<bool>* stopping);

 private:
  Owned<CURL, curl_easy_cleanup> handle_;
  Owned<curl_slist, curl_slist_free_all> headers_;
  std::array<char, CURL_ERROR_SIZE> error_{};
};

std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(
    const ClientSettings& settings);

// One GET on a transfer thread of the caller's execution context; resumes
// on the caller's executor with what it produced.
asio::awaitable<Outcome> transfer(std::shared_ptr<HttpClient> client, std::string url,
                                  std::shared_ptr<std::atomic<bool>> abort);

}  // namespace kr::api
