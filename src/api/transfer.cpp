/*
 * Runs one blocking HTTPS GET per fetch and describes its result, good or bad, in an Outcome.
 * fetch builds a new client, create sets the options that do not depend on the URL, and get
 * performs the transfer. While it runs, libcurl calls on_header and on_body, which write through a
 * shared TransferState into the Outcome that get returns. What they stored stays there when the
 * transfer breaks off later.
 */
#include "api/transfer.hpp"

#include <curl/curl.h>

#include <array>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "common/fill.hpp"
#include "common/handle.hpp"

namespace kr::api {
namespace {

// Everything the callbacks of one transfer touch.
struct TransferState {
  CURL* handle = nullptr;
  Outcome* outcome = nullptr;
  bool body_too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t bytes = size * count;
  // Tested before appending, so the body never grows past MAX_BODY, though exactly that size is
  // accepted. Returning fewer bytes than offered makes libcurl abort with a write error; the flag
  // lets get tell this cause from others.
  if (state->outcome->body.size() + bytes > MAX_BODY) {
    state->body_too_large = true;
    return 0;
  }
  // An exception must not unwind through libcurl's C code, so a failed append also ends as a write
  // error, with the flag left false.
  try {
    state->outcome->body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* state = static_cast<TransferState*>(user);
  const std::string_view line(data, size * count);
  // The blank line ends a response head, so libcurl already knows that head's status.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
    // 1xx heads precede the real one; 3xx heads are followed by libcurl, so
    // only a later head counts as the answer.
    if (status >= 200) {
      // A 302 head gives false and a 200 head after it true, so a redirect whose target cannot be
      // reached counts as no response. A 200 head still counts when its body is cut short.
      state->outcome->response = status < 300 || status >= 400;
      state->outcome->status = status;
    }
  }
  return size * count;
}

// One configured libcurl transfer handle.
class HttpClient {
 public:
  static std::expected<std::unique_ptr<HttpClient>, std::string> create(
      const FetchRequest& request);
  Outcome get(const std::string& url);

 private:
  Owned<CURL, curl_easy_cleanup> handle_;
  Owned<curl_slist, curl_slist_free_all> headers_;
  // libcurl keeps the bare address of this buffer, so the client must not move; create therefore
  // puts it on the heap.
  std::array<char, CURL_ERROR_SIZE> error_{};
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::create(
    const FetchRequest& request) {
  const auto failure = [](std::string_view why) {
    return std::unexpected(fill("HTTP-Client Fehler: {}", {why}));
  };
  auto client = std::make_unique<HttpClient>();
  client->handle_.reset(curl_easy_init());
  if (!client->handle_) return failure("libcurl-Handle konnte nicht angelegt werden");
  CURL* h = client->handle_.get();

  for (const char* header : {"Accept: */*", "User-Agent:"}) {
    curl_slist* extended = curl_slist_append(client->headers_.get(), header);
    if (extended == nullptr) return failure("Speichermangel");
    // The append returns the head of the same list, so resetting without this release would free
    // the nodes extended points to. After a failed append headers_ still owns the old list.
    static_cast<void>(client->headers_.release());
    client->headers_.reset(extended);
  }

  const long timeout_ms = static_cast<long>(request.timeout.count());
  CURLcode rc = CURLE_OK;
  // The first error sticks and skips the remaining options. curl_easy_setopt is variadic, so
  // values need their exact type: 1L, not 1.
  const auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_ERRORBUFFER, client->error_.data());
  set(CURLOPT_NOSIGNAL, 1L);  // name lookups run on libcurl's own thread
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTPHEADER, client->headers_.get());
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) {
    // The given bundle replaces the system store instead of adding to it.
    set(CURLOPT_CAINFO, request.ca_file->c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  if (rc != CURLE_OK) return failure(curl_easy_strerror(rc));
  return client;
}

Outcome HttpClient::get(const std::string& url) {
  Outcome outcome;
  TransferState state{handle_.get(), &outcome};
  CURL* h = handle_.get();
  // Clears the text of an earlier call, since an empty buffer selects the generic message below.
  error_.fill('\0');
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  if (rc == CURLE_OK) rc = curl_easy_perform(h);
  outcome.code = rc;
  // This time stays zero until the TLS handshake is complete, so a bare TCP connection does not
  // count as connected.
  curl_off_t handshake_done = 0;
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
  outcome.connected = handshake_done > 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &outcome.os_errno);
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &outcome.verify_result);
  outcome.body_too_large = state.body_too_large;
  if (rc == CURLE_OK) {
    // A completed transfer is a response even with a 3xx status that was not followed, which
    // on_header had left as false.
    outcome.response = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
  } else if (state.body_too_large) {
    outcome.description = "answer larger than 1 MiB";
  } else {
    outcome.description = error_[0] != '\0' ? std::string(error_.data()) : curl_easy_strerror(rc);
    while (!outcome.description.empty() && outcome.description.back() == '\n') {
      outcome.description.pop_back();
    }
  }
  return outcome;
}

Outcome fetch(const FetchRequest& request) {
  try {
    auto client = HttpClient::create(request);
    // Failures before the transfer starts become an Outcome too, so callers have one result type
    // to examine.
    if (!client) return failed(CURLE_FAILED_INIT, std::move(client.error()));
    return (*client)->get(request.url);
  } catch (const std::exception& e) {
    return failed(CURLE_FAILED_INIT, fill("HTTP-Client Fehler: {}", {e.what()}));
  }
}

}  // namespace kr::api
