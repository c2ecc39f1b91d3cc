// The service's plain-text answer, as the client hands it to the parser
// (decoded as UTF-8 with malformed sequences replaced): any body gives a
// record whose texts are valid UTF-8, single-line and trimmed, whose JSON
// form can be written, and which an answer written from its own values
// reproduces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "check.hpp"
#include "common/utf8.hpp"

namespace {

using kr::api::RizarozudResponse;

bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// What the parser keeps of a value: no line break, no quote at either end,
// no ASCII white space at either end unless the quotes kept it.
void check_value(std::string_view value) {
  FUZZ_CHECK(kr::is_valid_utf8(value));
  FUZZ_CHECK(value.find('\n') == std::string_view::npos);
  FUZZ_CHECK(!value.starts_with('"') && !value.ends_with('"'));
}

std::string answer_from(const RizarozudResponse& response) {
  // Quoted, so that blanks the original quotes protected stay in the value.
  return "ID=" + std::to_string(response.id) + "\r\nLast_Time=\"" + response.last_time +
         "\"\nNow=\"" + response.now +
         "\"\nTimeout_reached=" + (response.timeout_reached ? "TRUE" : "false") +
         "\nSurfbarCode=\"" + response.surfbar_code +
         "\"\nFrames=" + std::to_string(response.frames) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body =
      kr::sanitize_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const RizarozudResponse response = kr::api::parse_rizarozud_response(body);
  FUZZ_CHECK(response.raw_response == body);
  for (const std::string* value : {&response.last_time, &response.now, &response.surfbar_code}) {
    check_value(*value);
    // Unquoted values lose their blanks to the trim; a blank can only stay
    // at an end next to a quote that was stripped.
    if (!value->empty() && (is_ascii_blank(value->front()) || is_ascii_blank(value->back()))) {
      FUZZ_CHECK(body.find('"') != std::string::npos);
    }
  }
  // Written strictly: a text that is not valid UTF-8 would throw here.
  FUZZ_CHECK(!kr::api::to_json(response).dump().empty());

  RizarozudResponse again = kr::api::parse_rizarozud_response(answer_from(response));
  again.raw_response = response.raw_response;
  FUZZ_CHECK(again == response);
  return 0;
}
