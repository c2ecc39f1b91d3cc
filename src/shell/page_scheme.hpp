#pragma once

#include <webkit2/webkit2.h>

namespace kr::shell {

// Answers a request of the page's private scheme with the embedded file it
// names, under the page's security headers, or with an error. Registered
// with each web context of the page.
void serve_page_file(WebKitURISchemeRequest* request, gpointer) noexcept;

}  // namespace kr::shell
