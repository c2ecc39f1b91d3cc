#pragma once

// The HTTP transfer itself, on libcurl. Only the check's helper process
// links it: the program that runs for days carries none of libcurl's TLS
// and authentication libraries. Private to src/api.

#include "api/outcome.hpp"

namespace kr::api {

// One GET with certificate checks on, the request's overall time limit,
// redirects (HTTPS only), Accept "*/*" and no User-Agent. Blocking.
// curl_global_init is the caller's, once for the process.
Outcome fetch(const FetchRequest& request);

}  // namespace kr::api
