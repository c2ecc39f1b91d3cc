/*
 * Answers WebKit's requests for the page's files: the address is looked up among the embedded
 * files, and the body goes back as a stream with its type and security headers. A failed lookup or
 * an exception finishes the request with an error instead, so the page is not left waiting.
 * Nothing may be thrown out of the handler, because its caller is C code.
 */
#include "shell/page_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "shell/assets.hpp"
#include "shell/gobject_ptr.hpp"

namespace kr::shell {
namespace {

// Everything the page needs comes from its own origin; the style exception
// covers the style attributes the page's framework writes.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// The code is "not found" whatever went wrong; only the text tells the cases apart.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void serve_page_file(WebKitURISchemeRequest* request, gpointer) noexcept {
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto answer = answer_request(page_files(), uri ? uri : "");
    if (!answer) {
      finish_with_error(request, answer.error());
      return;
    }
    // The C calls below need a zero-terminated text, which this copy provides.
    const std::string content_type(answer->content_type);
    // WebKit may read the stream after this function has returned, so the body moves to the heap.
    // The bytes object points into it without copying and deletes it with its last reference.
    auto* body = new std::string(std::move(answer->body));
    const auto length = static_cast<gint64>(body->size());
    const BytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    // The response holds its own reference to the stream; ours ends with this scope.
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // These headers replace all others, so the type goes in here as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
    // Keeps the engine from guessing another type than the one declared.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  } catch (const std::exception& e) {
    finish_with_error(request, e.what());
  } catch (...) {
    finish_with_error(request, "page file could not be served");
  }
}

}  // namespace kr::shell
