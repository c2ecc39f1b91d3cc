// What the check's helper writes back, and the request it reads: any bytes
// either give an error or a value that, written again, reads back the same.
// A helper that misbehaves (a fault in the TLS libraries it loads) must not
// crash the program that reads its answer.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/outcome.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto outcome = kr::api::decode_outcome(text)) {
    FUZZ_CHECK(outcome->body.size() <= kr::api::MAX_BODY);
    FUZZ_CHECK(kr::api::decode_outcome(kr::api::encode_outcome(*outcome)) == *outcome);
  }
  if (const auto request = kr::api::decode_request(text)) {
    FUZZ_CHECK(request->timeout.count() > 0);
    FUZZ_CHECK(kr::api::decode_request(kr::api::encode_request(*request)) == *request);
  }
  return 0;
}
