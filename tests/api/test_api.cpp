/*
 * Tests the API client from its pure functions up to whole transfers. The first tests check
 * encoding, the text exchanged with the helper process, the parser for the service's answer and
 * the settings, all without a network. The later ones script a fake primary and fallback server,
 * run the client's coroutine on a real runtime, and compare both the result and the requests the
 * servers recorded. One fake service lives as long as a test suite, so its scenario is reset
 * before each test and its requests are cleared after it. The last tests cover the helper process
 * itself: failures to start or answer, abort and shutdown, with no child process left over.
 */
#include "api/api.hpp"

#include <cerrno>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "api/cause.hpp"
#include "api/outcome.hpp"
#include "common/runtime.hpp"
#include "common/url.hpp"
#include "fake_service/fake_service.hpp"
#include "support/temp_home.hpp"

namespace kr::api {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view ACCESS_DENIED =
    "Zugriff verweigert (403) - Benutzername oder Rizarozud-Code falsch";
constexpr std::string_view TIMEOUT = "Zeitüberschreitung - Server antwortet nicht";
constexpr std::string_view NO_CONNECTION =
    "Keine Verbindung zu Klivora möglich - Prüfe Internetverbindung";

// ------------------------------------------------------------ encoding

TEST(ApiPercentEncode, KeepsUnreservedAndEncodesEveryOtherByteUpperCase) {
  // Encoding works on bytes, not characters: ü is two bytes in UTF-8 and gives %C3%BC, and FF,
  // which is not valid UTF-8, is encoded like the rest. A blank becomes %20 and not a plus sign,
  // and a percent sign is encoded itself, so text that looks encoded already would be encoded
  // again.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"max müller", "max%20m%C3%BCller"},
      {"a&b", "a%26b"},
      {"-._~", "-._~"},
      {" ", "%20"},
      {"AZaz09", "AZaz09"},
      {"a=b?c/d+e%", "a%3Db%3Fc%2Fd%2Be%25"},
      {std::string("\xff\x01", 2), "%FF%01"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(percent_encode(text), encoded);
  }
}

// The helper's outcome comes back exactly, whatever bytes the body holds.
TEST(ApiOutcomeText, CarriesEveryFieldAndTheBodyBytesExactly) {
  // The combination need not be one that a real transfer produces. Values other than zero and
  // false make a field that gets lost on the way show up in the comparison.
  Outcome full;
  full.code = CURLE_PEER_FAILED_VERIFICATION;
  full.connected = true;
  full.description = "SSL certificate problem: unable to get local issuer certificate";
  full.os_errno = ECONNREFUSED;
  full.verify_result = 62;
  full.body_too_large = true;
  full.response = true;
  full.status = 403;
  // The last body needs an explicit length because a plain conversion would stop at its first zero
  // byte. The 8 bytes are the seven written ones and the literal's closing zero, so line feeds and
  // zeros must survive at the end of a body too.
  for (const std::string& body : {std::string(), std::string("Frames=5\nTimeout=Nein\n"),
                                  std::string("a\0b\xff\xfe\n\n", 8)}) {
    full.body = body;
    const auto decoded = decode_outcome(encode_outcome(full));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, full);
  }
  // libcurl's text may carry bytes of the answer; they cannot break the head.
  Outcome odd = failed(CURLE_RECV_ERROR, "bad \xff byte");
  // Unlike the body, the description is not carried byte for byte: FF is not valid UTF-8 and comes
  // back as the replacement character U+FFFD, which is EF BF BD in UTF-8.
  const auto decoded = decode_outcome(encode_outcome(odd));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->description, "bad \xef\xbf\xbd byte");

  // 1500 ms would not survive rounding to whole seconds, and the %26 in the address would show an
  // encoding applied twice.
  const FetchRequest request{
      .url = "https://x.test/r?code=a%26b", .timeout = 1500ms, .ca_file = "/tmp/ca.pem"};
  EXPECT_EQ(decode_request(encode_request(request)), request);
}

// The encoded text is one line of JSON followed by the body, whose length the head gives as
// body_size. Each rejected text breaks one part of that form.
TEST(ApiOutcomeText, RejectsWhatOurHelperNeverWrites) {
  const std::string head =
      R"({"code":0,"connected":true,"description":"","os_errno":0,"verify_result":0,)"
      R"("body_too_large":false,"response":true,"status":200,"body_size":2})";
  // The unchanged head with its two-byte body must pass first. Otherwise the rejections below
  // could come from a mistake in the head instead of the change made to it.
  ASSERT_TRUE(decode_outcome(head + "\nok"));
  // Swaps the first occurrence of `from` in the head and appends the matching body. `from` has to
  // occur there, because replace throws when find returns npos.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    return std::string(head).replace(head.find(from), from.size(), to) + "\nok";
  };
  // The head needs its line end even when nothing follows, and the body must have exactly the
  // named length: \nokay has four bytes and \no has one where body_size says 2. The doubled key is
  // inserted at index 1, just behind the opening brace, so the head stays valid JSON in every
  // other way.
  for (const std::string& text : std::vector<std::string>{
           std::string(),
           head,                                 // no line end
           head + "\nokay",                      // longer than named
           head + "\no",                         // shorter
           "[]\n",                               // not an object
           std::string(R"({"code":0})") + "\n",  // fields missing
           replaced(R"("code":0)", R"("code":"0")"), replaced(R"("code":0)", R"("code":99999)"),
           replaced(R"("body_size":2)", R"("body_size":-2)"),
           std::string(head).insert(1, R"("status":500,)") + "\nok",  // a key twice
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_outcome(text));
  }
  // A request needs an address that is a string and a timeout above zero.
  for (const std::string& text :
       {std::string("{}"), std::string(R"({"url":"https://x.test","timeout_ms":0})"),
        std::string(R"({"url":1,"timeout_ms":1000})")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_request(text));
  }
}

// ------------------------------------------------------------- parsing

struct ParseCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits.
  std::string name;
  std::string body;
  // Left without raw_response in the table; the test fills it in from the body before comparing.
  RizarozudResponse expected;  // raw_response is always the body
};

// GoogleTest finds this through the argument's namespace and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// Starts from a default response, so a table row states only the fields that its body should
// change.
RizarozudResponse with(auto change) {
  RizarozudResponse r;
  change(r);
  return r;
}

class ApiParseTest : public ::testing::TestWithParam<ParseCase> {};

// Compares the whole response, so a row also fails when the body changes a field the row does not
// mention.
TEST_P(ApiParseTest, Parses) {
  RizarozudResponse expected = GetParam().expected;
  expected.raw_response = GetParam().body;
  EXPECT_EQ(parse_rizarozud_response(GetParam().body), expected);
}

// An expected value of {} means the body changes nothing: a line that can't be used is skipped
// without an error. Numbers have to fit their field and fill the whole value, so 2147483648, one
// above the 32-bit maximum, is dropped, and so is 12abc. Blanks are trimmed before the quotes come
// off and not again afterwards, which is why " 15" in quotes is no number. When a key repeats, the
// last usable value wins: Frames=5 followed by Frames=abc stays 5, while an unknown
// Timeout_reached word counts as false and overrides an earlier true.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiParseTest,
    ::testing::Values(
        ParseCase{"CrlfLines", "ID=7\r\nFrames=12\r\nTimeout_reached=TRUE\r\n", with([](auto& r) {
                    // The carriage return in front of each line feed must not end up in the value,
                    // or neither number would parse.
                    r.id = 7;
                    r.frames = 12;
                    r.timeout_reached = true;
                  })},
        ParseCase{"AllKeys",
                  "ID=3\nLast_Time=2024-05-01 11:59:00\nNow=2024-05-01 12:00:00\n"
                  "Timeout_reached=false\nSurfbarCode=abc\nFrames=9",
                  with([](auto& r) {
                    r.id = 3;
                    r.last_time = "2024-05-01 11:59:00";
                    r.now = "2024-05-01 12:00:00";
                    r.surfbar_code = "abc";
                    r.frames = 9;
                  })},
        ParseCase{"QuotedValueBlanksAroundEquals", "Frames = \"15\"",
                  with([](auto& r) { r.frames = 15; })},
        ParseCase{"BlankInsideQuotesStays", "Frames=\" 15\"", {}},
        ParseCase{"FramesOutOfRange", "Frames=2147483648", {}},
        ParseCase{"FramesNotANumber", "Frames=abc", {}},
        ParseCase{"FramesTrailingJunk", "Frames=12abc", {}},
        ParseCase{"FramesInnerBlank", "Frames=1 2", {}},
        ParseCase{"FramesNegative", "Frames=-3", with([](auto& r) { r.frames = -3; })},
        ParseCase{"FramesPlusSign", "Frames=+4", with([](auto& r) { r.frames = 4; })},
        ParseCase{"FramesSignOnly", "Frames=-", {}},
        ParseCase{"IdFullRange", "ID=-9223372036854775808",
                  with([](auto& r) { r.id = std::numeric_limits<std::int64_t>::min(); })},
        ParseCase{"IdOutOfRange", "ID=9223372036854775808", {}},
        ParseCase{"LowerCaseKeyIgnored", "frames=9", {}},
        ParseCase{"LineWithoutEqualsIgnored", "Frames\nFrames 5", {}},
        ParseCase{"NowSplitAtFirstEquals", "Now=2024-05-01 12:00:00=x",
                  with([](auto& r) { r.now = "2024-05-01 12:00:00=x"; })},
        ParseCase{"TimeoutTrue", "Timeout_reached=true",
                  with([](auto& r) { r.timeout_reached = true; })},
        ParseCase{"TimeoutQuotedTitleCase", "Timeout_reached=\"True\"",
                  with([](auto& r) { r.timeout_reached = true; })},
        ParseCase{"TimeoutOneIsFalse", "Timeout_reached=1", {}},
        ParseCase{"TimeoutYesIsFalse", "Timeout_reached=yes", {}},
        ParseCase{"LastRepeatedKeyWins",
                  "Frames=1\nFrames=2\nTimeout_reached=true\n"
                  "Timeout_reached=no",
                  with([](auto& r) { r.frames = 2; })},
        ParseCase{"UnusableRepeatKeepsEarlierValue", "Frames=5\nFrames=abc",
                  with([](auto& r) { r.frames = 5; })},
        ParseCase{"TrimsLinesKeysAndValues", "  \tID =  42 \t\n\n  SurfbarCode=  x y  \r\n",
                  with([](auto& r) {
                    // The blanks around the key and the value go, but the two inside x y are part
                    // of the value. The empty line in between is skipped.
                    r.id = 42;
                    r.surfbar_code = "x y";
                  })},
        ParseCase{"UnicodeWhiteSpaceTrimmed", "ID=\u00a042\u3000",
                  with([](auto& r) { r.id = 42; })},
        ParseCase{"AllQuotesStrippedNoTrimAfter", "SurfbarCode=\"\" a \"\"\nNow=\"",
                  with([](auto& r) { r.surfbar_code = " a "; })},
        ParseCase{"EmptyBody", "", {}}),
    [](const auto& info) { return info.param.name; });

// Compares the printed text, because the order of the keys is part of what is checked and a
// comparison of sorted JSON objects would not see it.
TEST(ApiToJson, SevenKeysInOrder) {
  RizarozudResponse r;
  r.id = 7;
  r.last_time = "a";
  r.now = "b";
  r.timeout_reached = true;
  r.surfbar_code = "c";
  r.frames = -2;
  r.raw_response = "ID=7";
  EXPECT_EQ(to_json(r).dump(), R"({"id":7,"last_time":"a","now":"b","timeout_reached":true,)"
                               R"("surfbar_code":"c","frames":-2,"raw_response":"ID=7"})");
}

// --------------------------------------------------------- environment

TEST(ApiClientSettings, EnvironmentOverridesCompiledDefaults) {
  // The first three members go into the environment, where no value means that the variable is
  // unset; the others are the settings expected from it.
  struct Case {
    std::optional<std::string> base, fallback, cert;
    std::string want_base, want_fallback;
    std::optional<std::string> want_ca;
  };
  // A variable set to an empty string counts as not set and gives the compiled default. The slash
  // at the end of the fallback address is dropped, so a path can be appended without doubling it.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, KR_TEST_DEFAULT_BASE_URL,
       KR_TEST_DEFAULT_FALLBACK_BASE_URL, std::nullopt},
      {"", "", "", KR_TEST_DEFAULT_BASE_URL, KR_TEST_DEFAULT_FALLBACK_BASE_URL, std::nullopt},
      {"https://127.0.0.1:1", "https://127.0.0.1:2/", "/tmp/ca.pem", "https://127.0.0.1:1",
       "https://127.0.0.1:2", "/tmp/ca.pem"},
  };
  // Unset and empty are different states of the environment, so the helper keeps them apart.
  const auto put = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  for (const auto& c : cases) {
    put("KLIVORA_BASE_URL", c.base);
    put("KLIVORA_FALLBACK_BASE_URL", c.fallback);
    put("SSL_CERT_FILE", c.cert);
    const ClientSettings settings = ClientSettings::from_environment();
    EXPECT_EQ(settings.base_url, c.want_base);
    EXPECT_EQ(settings.fallback_base_url, c.want_fallback);
    EXPECT_EQ(settings.ca_file, c.want_ca);
    EXPECT_EQ(settings.request_timeout, 30s);
  }
  // The environment belongs to the whole process; without this, later tests would start with the
  // addresses of the last case.
  for (const char* name : {"KLIVORA_BASE_URL", "KLIVORA_FALLBACK_BASE_URL", "SSL_CERT_FILE"}) {
    unsetenv(name);
  }
}

// ------------------------------------------ client against the fake service

// Runs one task on a real runtime (a thread pool, as in the program).
template <class T>
T run(Runtime& runtime, asio::awaitable<T> task) {
  // The promise lives on this stack frame and the completion handler refers to it, so the function
  // must not return before the handler has set it; waiting in get ensures that. An exception from
  // the coroutine is thrown again here, in the test. Call it from outside the runtime's threads,
  // because waiting on the only worker would keep the task from ever finishing.
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(runtime.executor(), std::move(task), [&](std::exception_ptr error, T value) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value(std::move(value));
    }
  });
  return future.get();
}

// The name and the code hold a blank, a two-byte letter and an ampersand. Sent unencoded, the
// ampersand would split the code into two query parameters.
constexpr const char* USER = "max müller";
constexpr const char* CODE = "geheim&Code 42";
// Has to be kept in step with USER and CODE, as it is their encoded form written out by hand.
constexpr const char* ENCODED_QUERY = "username=max%20m%C3%BCller&code=geheim%26Code%2042";

class ApiClientTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once for each suite, including the suites derived from this class. They
  // run one after the other, so the one static pointer is enough for all of them.
  static void SetUpTestSuite() { service_ = new testing::FakeService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // An empty scenario brings back the service's default answer, so a script from one test cannot
  // reach into the next.
  void SetUp() override { service().set_scenario(json::object()); }
  void TearDown() override { service().clear_requests(); }

  static testing::FakeService& service() { return *service_; }

  // Short times keep the tests quick, and the tables build on them: the two pauses add up to 300
  // ms for a server that is tried three times, and each attempt that times out adds 1 s.
  static ClientSettings settings() {
    ClientSettings s;
    s.base_url = service().primary();
    s.fallback_base_url = service().fallback();
    s.ca_file = service().ca_file();
    s.request_timeout = 1s;
    s.first_retry_pause = 100ms;
    s.second_retry_pause = 200ms;
    return s;
  }

  // The error text may never reveal where the request went or with what code.
  static void expect_no_secrets(const std::string& text) {
    // The scheme stands for any address, restarterzugriff is the path of the status request, and
    // geheim is the start of CODE and stays readable even when the code is percent-encoded.
    EXPECT_EQ(text.find("https://"), std::string::npos) << text;
    EXPECT_EQ(text.find("restarterzugriff"), std::string::npos) << text;
    EXPECT_EQ(text.find("geheim"), std::string::npos) << text;
  }

  // Records hold requests and other events. Without an event name this counts those with a path,
  // which are requests; with a name it counts the events of that kind.
  static std::size_t count(const json& records, std::string_view server,
                           std::string_view event = {}) {
    std::size_t n = 0;
    for (const auto& r : records) {
      if (r.at("server") != server) continue;
      if (event.empty() ? r.contains("path") : r.value("event", "") == event) ++n;
    }
    return n;
  }

  // Each test gets its own runtime, since GoogleTest builds a new fixture object for every test.
  Runtime runtime_;

 private:
  static inline testing::FakeService* service_ = nullptr;
};

TEST_F(ApiClientTest, SendsOneGetWithEncodedQueryAcceptAndNoUserAgent) {
  const StatusResult result = run(runtime_, fetch_rizarozud_status(settings(), USER, CODE));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->frames, 5);  // the service's default answer
  EXPECT_EQ(result->surfbar_code, "demo");

  const json requests = service().requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& request = requests[0];
  EXPECT_EQ(request.at("server"), "primary");
  EXPECT_EQ(request.at("path"), "/restarterzugriff");
  // The raw query fixes the exact bytes and the order of the parameters. The decoded query on the
  // next line shows that the server reads the original name and code from it.
  EXPECT_EQ(request.at("raw_query"), ENCODED_QUERY);
  EXPECT_EQ(request.at("query"), json({{"username", USER}, {"code", CODE}}));
  EXPECT_EQ(testing::FakeService::header(request, "Accept"), "*/*");
  for (const char* absent : {"User-Agent", "Cookie", "Authorization"}) {
    EXPECT_EQ(testing::FakeService::header(request, absent), std::nullopt) << absent;
  }
}

// A single blank is not an empty code: it passes the check for missing credentials and has to
// arrive as %20.
TEST_F(ApiClientTest, BlankCodeIsSentEncoded) {
  ASSERT_TRUE(run(runtime_, fetch_rizarozud_status(settings(), "a", " ")));
  EXPECT_EQ(service().requests().at(0).at("raw_query"), "username=a&code=%20");
}

TEST_F(ApiClientTest, MissingCredentialsSendNothing) {
  for (const auto& [user, code] :
       std::vector<std::pair<std::string, std::string>>{{"", "code"}, {"user", ""}, {"", ""}}) {
    const StatusResult result = run(runtime_, fetch_rizarozud_status(settings(), user, code));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Benutzername und Code sind erforderlich");
  }
  // Looks at all records and not just at requests, so an event of another kind would fail the test
  // too.
  EXPECT_TRUE(service().records().empty());
}

// One status check against a scripted pair of servers.
struct StatusCase {
  std::string name;
  json scenario;
  // Success: the frames expected; failure: the exact text.
  std::optional<std::int32_t> frames;
  std::string error;
  // Requests that a server recorded, not attempts made: an attempt whose connection is reset or
  // refused leaves no request and does not count.
  std::size_t primary_requests = 0;
  std::size_t fallback_requests = 0;
  std::chrono::milliseconds at_least{0};  // pauses that must have happened
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

// The default step answers each request that no listed step takes, so here the server always
// behaves the same.
json server(json step) {
  return {{"default", std::move(step)}};
}
// The listed steps are used up first, each one as often as its repeat says, and then the default
// takes over. Two resets followed by ANSWER make the third attempt succeed.
json steps(json list, json fallback_default = json::object()) {
  return {{"steps", std::move(list)}, {"default", std::move(fallback_default)}};
}
json both(json primary, json fallback) {
  return {{"servers", {{"primary", std::move(primary)}, {"fallback", std::move(fallback)}}}};
}
// 42 differs from the 5 frames of the service's default answer, so a result of 42 proves that the
// scripted answer arrived.
const json ANSWER = {{"body", "ID=1\nFrames=42\nTimeout_reached=true"}};

class ApiStatusTest : public ApiClientTest, public ::testing::WithParamInterface<StatusCase> {};

// Checks the result, the number of requests on each server and the time taken. The counts tell
// whether the client repeated a request or moved on to the fallback, which the result alone would
// not show.
TEST_P(ApiStatusTest, FollowsRetryAndFallbackRules) {
  const StatusCase& c = GetParam();
  service().set_scenario(c.scenario);
  const auto started = Clock::now();
  const StatusResult result = run(runtime_, fetch_rizarozud_status(settings(), USER, CODE));
  const auto elapsed = Clock::now() - started;

  if (c.frames) {
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->frames, *c.frames);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.error);
    // Holds in both directions: a 403 is reported as Refused, and no other failure in the table
    // is.
    EXPECT_EQ(result.error().kind == CheckFailure::Kind::Refused, c.error == ACCESS_DENIED);
    // The client's own words go to the log, where the page has ours.
    if (c.error.find(": ") != std::string::npos) {
      EXPECT_FALSE(result.error().detail.empty());
    }
    expect_no_secrets(result.error().text);
    // The detail is the client's own wording, which could quote an address, so it is held to the
    // same rule as the text.
    expect_no_secrets(result.error().detail);
  }
  const json records = service().records();
  EXPECT_EQ(count(records, "primary"), c.primary_requests) << records.dump(1);
  EXPECT_EQ(count(records, "fallback"), c.fallback_requests) << records.dump(1);
  // Only a lower limit, as a busy machine may take longer. Too short a time means that a pause was
  // left out.
  EXPECT_GE(elapsed, c.at_least);
}

// Three times the 1 s limit set in settings(), so such a step always runs into the timeout.
const json SLOW = {{"delay_ms", 3000}};

// Failures to connect and timeouts before an answer are tried three times, with pauses of 100 and
// 200 ms. A server that fails throughout costs 300 ms, both cost 600 ms, and six timeouts add 6 s.
// One timeout and one pause make the 1100 ms of TimeoutOnceThenAnswers. Once an answer has begun
// or the connection was closed without one, the client goes to the fallback without a retry; a 403
// ends the check at once. The 11 requests of a redirect loop are the first one and ten redirects.
// When both servers fail, the fallback's failure is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiStatusTest,
    ::testing::Values(
        StatusCase{"AccessDeniedEndsAtOnce", both(server({{"status", 403}}), server(ANSWER)),
                   std::nullopt, std::string(ACCESS_DENIED), 1, 0},
        StatusCase{"ServerErrorFallsBack", both(server({{"status", 500}}), server(ANSWER)), 42, "",
                   1, 1},
        StatusCase{"LastStatusIsReported",
                   both(server({{"status", 500}}), server({{"status", 404}})), std::nullopt,
                   "Server antwortet mit Status 404", 1, 1},
        StatusCase{"AccessDeniedOnFallback",
                   both(server({{"status", 500}}), server({{"status", 403}})), std::nullopt,
                   std::string(ACCESS_DENIED), 1, 1},
        StatusCase{"ConnectionResetTwiceThenAnswers",
                   both(steps({{{"action", "reset"}, {"repeat", 2}}}, ANSWER), server(ANSWER)), 42,
                   "", 1, 0, 300ms},
        StatusCase{"HandshakeFailsTwiceThenAnswers",
                   both(steps({{{"action", "tls_abort"}, {"repeat", 2}}}, ANSWER), server(ANSWER)),
                   42, "", 1, 0, 300ms},
        StatusCase{"ConnectionResetThreeTimesThenFallback",
                   both(steps({{{"action", "reset"}, {"repeat", 3}}}, ANSWER), server(ANSWER)), 42,
                   "", 0, 1, 300ms},
        StatusCase{"RefusedPrimaryRetriedThenFallback", both({{"refuse", true}}, server(ANSWER)),
                   42, "", 0, 1, 300ms},
        StatusCase{"RefusedEverywhere", both({{"refuse", true}}, {{"refuse", true}}), std::nullopt,
                   "Verbindungsfehler: Verbindung abgelehnt", 0, 0, 600ms},
        StatusCase{"TimeoutEverywhere", both(server(SLOW), server(SLOW)), std::nullopt,
                   std::string(TIMEOUT), 3, 3, 600ms + 6s},
        StatusCase{"TimeoutOnceThenAnswers", both(steps({SLOW}, ANSWER), server(ANSWER)), 42, "", 2,
                   0, 1100ms},
        StatusCase{"RedirectLoopGoesToFallback",
                   both(server({{"action", "redirect_loop"}}), server(ANSWER)), 42, "", 11, 1},
        StatusCase{
            "RedirectLoopEverywhere",
            both(server({{"action", "redirect_loop"}}), server({{"action", "redirect_loop"}})),
            std::nullopt, "Verbindungsfehler: Zu viele Weiterleitungen", 11, 11},
        StatusCase{
            "RedirectIsFollowed",
            both(steps({{{"action", "redirect"}, {"location", "/restarterzugriff?x=1"}}}, ANSWER),
                 server({{"status", 500}})),
            42, "", 2, 0},
        StatusCase{"ClosedWithoutAnswerIsNotRetried",
                   both(server({{"action", "close"}}), server({{"action", "close"}})), std::nullopt,
                   "Verbindungsfehler: Verbindung vorzeitig beendet", 1, 1},
        StatusCase{"UnreadableBody",
                   both(server({{"action", "partial_body"}}), server({{"action", "partial_body"}})),
                   std::nullopt,
                   "Antwort konnte nicht gelesen werden: Verbindung vorzeitig beendet", 1, 1},
        StatusCase{"SlowBodyIsUnreadableNotRetried",
                   both(server({{"action", "partial_body"}, {"stall_ms", 3000}}),
                        server({{"status", 500}})),
                   std::nullopt, "Server antwortet mit Status 500", 1, 1},
        StatusCase{"EmptySuccessAnswer",
                   both(server({{"status", 204}, {"body", ""}}), server(ANSWER)), 0, "", 1, 0}),
    [](const auto& info) { return info.param.name; });

// The status check accepts a 201 as success, which the connection test further down does not. An
// empty body then gives a response with nothing but defaults.
TEST_F(ApiClientTest, EmptyAnswerGivesDefaultsAndMalformedUtf8IsReplaced) {
  service().set_scenario(both(server({{"status", 201}, {"body", ""}}), server(ANSWER)));
  StatusResult result = run(runtime_, fetch_rizarozud_status(settings(), USER, CODE));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, RizarozudResponse{});

  // "SurfbarCode=a\xFFb\nID=5"
  service().set_scenario(
      both(server({{"body_b64", "U3VyZmJhckNvZGU9Yf9iCklEPTU="}}), server(ANSWER)));
  result = run(runtime_, fetch_rizarozud_status(settings(), USER, CODE));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->surfbar_code, "a\uFFFDb");
  EXPECT_EQ(result->id, 5);
  // The replacement shows in the raw text as well as in the parsed field, so both stay valid UTF-8
  // and can be put into JSON.
  EXPECT_EQ(result->raw_response, "SurfbarCode=a\uFFFDb\nID=5");
}

// Certificates are always checked: a server outside the trusted roots fails
// in the handshake, and no request reaches it.
TEST_F(ApiClientTest, UntrustedCertificateIsAConnectionError) {
  // Once without a file of roots and once with a common path for the system's bundle; the fake
  // service's own root is in neither.
  for (const std::optional<std::string>& roots :
       {std::optional<std::string>{},
        std::optional<std::string>{"/etc/ssl/certs/ca-certificates.crt"}}) {
    ClientSettings s = settings();
    s.ca_file = roots;
    const StatusResult result = run(runtime_, fetch_rizarozud_status(s, USER, CODE));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "Verbindungsfehler: Zertifikat des Servers nicht vertrauenswürdig");
    // The text for the user is German, while the detail keeps the client's English wording for the
    // log.
    EXPECT_NE(result.error().detail.find("certificate"), std::string::npos)
        << result.error().detail;
    expect_no_secrets(result.error().text);
    // The handshake fails before anything is sent, so the name and the code never leave the
    // client.
    EXPECT_TRUE(service().requests().empty());
    // The connection test gives its general message and does not name the certificate.
    EXPECT_EQ(run(runtime_, test_connection(s)).error(), NO_CONNECTION);
  }
}

// The causes a user meets, in German; the client's words for anything else.
TEST(ApiGermanCause, NamesTheFailuresAUserMeets) {
  // Builds a failed outcome from the fields that decide the cause; those left out stay zero or
  // empty.
  const auto outcome = [](CURLcode code, long os_errno = 0, long verify = 0,
                          std::string description = "") {
    Outcome o = failed(code, std::move(description));
    o.os_errno = os_errno;
    o.verify_result = verify;
    return o;
  };
  // A write error alone does not say why the transfer stopped. The flag tells that the size limit
  // was the reason.
  Outcome too_large = outcome(CURLE_WRITE_ERROR);
  too_large.body_too_large = true;
  // The same curl code can have several causes. For a failed connection the errno decides, and for
  // a failed certificate check the verify result does. When that result is 0, the wording of the
  // description still reveals a wrong server name. No value means there is no German text for the
  // failure.
  const std::vector<std::pair<Outcome, std::optional<std::string>>> cases = {
      {outcome(CURLE_COULDNT_RESOLVE_HOST), "Servername nicht gefunden"},
      {outcome(CURLE_COULDNT_CONNECT, ECONNREFUSED), "Verbindung abgelehnt"},
      {outcome(CURLE_COULDNT_CONNECT, ENETUNREACH), "Netzwerk nicht erreichbar"},
      {outcome(CURLE_COULDNT_CONNECT, EHOSTUNREACH), "Netzwerk nicht erreichbar"},
      {outcome(CURLE_COULDNT_CONNECT, ETIMEDOUT), "Zeitüberschreitung beim Verbindungsaufbau"},
      {outcome(CURLE_PEER_FAILED_VERIFICATION, 0, 20),
       "Zertifikat des Servers nicht vertrauenswürdig"},
      {outcome(CURLE_PEER_FAILED_VERIFICATION, 0, 10), "Zertifikat des Servers abgelaufen"},
      {outcome(CURLE_PEER_FAILED_VERIFICATION, 0, 62),
       "Zertifikat gilt für einen anderen Servernamen"},
      {outcome(CURLE_PEER_FAILED_VERIFICATION, 0, 0,
               "SSL: no alternative certificate subject name matches target host name 'x'"),
       "Zertifikat gilt für einen anderen Servernamen"},
      {outcome(CURLE_GOT_NOTHING), "Verbindung vorzeitig beendet"},
      {outcome(CURLE_RECV_ERROR), "Verbindung vorzeitig beendet"},
      {too_large, "Antwort zu groß"},
      {outcome(CURLE_UNSUPPORTED_PROTOCOL), std::nullopt},
  };
  for (const auto& [o, cause] : cases) EXPECT_EQ(german_cause(o), cause) << o.code;
}

// The 500 makes the check go on to the fallback, so two requests and 42 frames show that
// check_status follows the same path as fetch_rizarozud_status.
TEST_F(ApiClientTest, CheckStatusIsTheStatusCheck) {
  service().set_scenario(both(server({{"status", 500}}), server(ANSWER)));
  const auto result = run(runtime_, check_status(settings(), USER, CODE));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->frames, 42);
  EXPECT_EQ(service().requests().size(), 2u);
  // A failure reaches the page as its text alone.
  service().set_scenario(both({{"refuse", true}}, {{"refuse", true}}));
  EXPECT_EQ(run(runtime_, check_status(settings(), USER, CODE)).error(),
            "Verbindungsfehler: Verbindung abgelehnt");
}

struct ConnectionCase {
  std::string name;
  json scenario;
  // Also the name passed to url() to build the expected message; empty means that the test has to
  // fail.
  std::string answered_by;  // "primary", "fallback" or "" for none
  // There is no such field for the primary, because every case expects exactly one request there.
  std::size_t fallback_requests;
};

void PrintTo(const ConnectionCase& c, std::ostream* os) {
  *os << c.name;
}

class ApiConnectionTest : public ApiClientTest,
                          public ::testing::WithParamInterface<ConnectionCase> {};

// The connection test asks each server once at most and makes no retries. A 403 is good enough,
// since it proves that the server was reached over TLS and it answered.
TEST_P(ApiConnectionTest, SucceedsOn200Or403Only) {
  const ConnectionCase& c = GetParam();
  service().set_scenario(c.scenario);
  const auto result = run(runtime_, test_connection(settings()));
  if (c.answered_by.empty()) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NO_CONNECTION);
  } else {
    ASSERT_TRUE(result) << result.error();
    // The message names the server that answered, so a success on the fallback can be told from
    // one on the primary.
    EXPECT_EQ(*result, "Verbindung zu " + service().url(c.answered_by) + " erfolgreich (TLS OK)");
  }
  const json requests = service().requests();
  EXPECT_EQ(count(requests, "primary"), 1u);
  EXPECT_EQ(count(requests, "fallback"), c.fallback_requests);
  for (const auto& r : requests) {
    // A path of its own, different from that of the status check, and with an empty query.
    EXPECT_EQ(r.at("path"), "/rizarozud");
    EXPECT_EQ(r.at("raw_query"), "");  // no credentials
  }
}

// A 404 or a 201 shows a reachable server too, yet both send the client to the fallback.
// NeitherWorks mixes a bad status with a closed connection to show that either one leads to the
// same message.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiConnectionTest,
    ::testing::Values(
        ConnectionCase{"Ok", both(server(ANSWER), server(ANSWER)), "primary", 0},
        ConnectionCase{"ForbiddenCountsAsReachable",
                       both(server({{"status", 403}}), server(ANSWER)), "primary", 0},
        ConnectionCase{"NotFoundTriesFallback", both(server({{"status", 404}}), server(ANSWER)),
                       "fallback", 1},
        ConnectionCase{"CreatedIsNotEnough", both(server({{"status", 201}}), server(ANSWER)),
                       "fallback", 1},
        ConnectionCase{"NeitherWorks",
                       both(server({{"status", 500}}), server({{"action", "close"}})), "", 1}),
    [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------ the helper

// The process ids of this process's living or unreaped children, in order.
std::vector<std::string> own_children() {
  // Linux lists children under the thread that started them, and the helper may be started from
  // any thread of a runtime, so all threads have to be read. Sorting makes two lists comparable
  // whatever order the threads come in.
  std::vector<std::string> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (std::string pid; list >> pid;) children.push_back(pid);
  }
  std::ranges::sort(children);
  return children;
}

// A helper that cannot be started or ends without an answer fails the
// check at once with a text of its own: no retries, no crash, no secret.
TEST_F(ApiClientTest, BrokenFetcherFailsTheCheckAtOnce) {
  // Both servers would answer, so a failure can only come from the helper.
  service().set_scenario(both(server(ANSWER), server(ANSWER)));
  testing::TempDir dir;
  const auto children = own_children();  // the fake service's
  const struct {
    // Serves as the file name in the temporary folder and as the label in failure messages.
    const char* name;
    // The scripts cover an end without output, an end by a signal, and output that is no outcome:
    // the last one copies its input back and adds a line.
    const char* script;  // none: the file does not exist
    std::string_view text;
  } cases[] = {
      {"missing", nullptr, "HTTP-Client Fehler: Prüfprogramm konnte nicht gestartet werden"},
      {"silent", "exit 0", "HTTP-Client Fehler: Prüfprogramm ohne Antwort beendet"},
      {"crashing", "kill -SEGV $$", "HTTP-Client Fehler: Prüfprogramm ohne Antwort beendet"},
      {"babbling", "cat; echo; echo not an outcome",
       "HTTP-Client Fehler: Prüfprogramm ohne Antwort beendet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSettings s = settings();
    s.fetcher = dir.path() / c.name;
    // With no script the path stays empty on disk, which is the case of a helper that cannot be
    // started.
    if (c.script != nullptr) {
      // The stream is a temporary and closes at the end of this statement. That matters because
      // Linux refuses to execute a file that is still open for writing.
      std::ofstream(s.fetcher) << "#!/bin/sh\n" << c.script << "\n";
      // A newly written file has no execute permission, and without it each script would end up as
      // the missing case.
      std::filesystem::permissions(s.fetcher, std::filesystem::perms::owner_all);
    }
    const auto started = Clock::now();
    const StatusResult result = run(runtime_, fetch_rizarozud_status(s, USER, CODE));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.text);
    EXPECT_LT(Clock::now() - started, 3s) << "retried or waited";
    // The connection test must pass on the helper's failure as it is, and not turn it into the
    // message about the internet connection.
    const auto tested = run(runtime_, test_connection(s));
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), c.text);
  }
  // Helpers that ended early or crashed have to be collected as well; one left unreaped would
  // still be in this list.
  EXPECT_EQ(own_children(), children);
  EXPECT_TRUE(service().requests("primary").empty());
}

// ------------------------------------------------------------ concurrency

// A transfer in progress must not hold up other work on the same runtime,
// even with a single worker thread.
TEST_F(ApiClientTest, TransferDoesNotBlockTheRuntime) {
  service().set_scenario(both(server({{"delay_ms", 1500}, {"body", "Frames=3"}}), server(ANSWER)));
  // With one worker thread, a transfer that blocked it would hold back the timer until the answer
  // arrives after 1500 ms.
  Runtime single(1);
  ClientSettings s = settings();
  // Well above the 1500 ms delay, so the one request succeeds without a timeout or a retry.
  s.request_timeout = 10s;
  std::promise<StatusResult> check;
  asio::co_spawn(single.executor(), fetch_rizarozud_status(s, USER, CODE),
                 [&](std::exception_ptr, StatusResult r) { check.set_value(std::move(r)); });
  std::promise<Clock::time_point> tick;
  const auto started = Clock::now();
  asio::co_spawn(
      single.executor(),
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
        co_await timer.async_wait(asio::use_awaitable);
      },
      [&](std::exception_ptr) { tick.set_value(Clock::now()); });
  auto check_future = check.get_future();
  const Clock::time_point ticked = tick.get_future().get();
  // The timer fires after about 100 ms, long before the answer is due, so the check has to be
  // still open at this point. The zero wait only looks and does not block.
  EXPECT_EQ(check_future.wait_for(0s), std::future_status::timeout)
      << "the timer waited for the transfer";
  const StatusResult result = check_future.get();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->frames, 3);
  EXPECT_LT(ticked - started, Clock::now() - started);
}

TEST_F(ApiClientTest, AbortEndsATransferInProgress) {
  service().set_scenario(both(server({{"delay_ms", 30000}}), server({{"delay_ms", 30000}})));
  ClientSettings s = settings();
  // Longer than the 10 s the test waits below, so an end within that time comes from the abort and
  // not from the time limit.
  s.request_timeout = 25s;
  const auto children = own_children();  // the fake service's
  std::promise<StatusResult> check;
  asio::co_spawn(runtime_.executor(), fetch_rizarozud_status(s, USER, CODE),
                 [&](std::exception_ptr, StatusResult r) { check.set_value(std::move(r)); });
  // Gives the helper time to start and send its request, so that the abort meets a running
  // transfer.
  std::this_thread::sleep_for(300ms);
  *s.abort = true;
  auto future = check.get_future();
  // A limited wait turns an abort that has no effect into a failed test instead of a hanging one.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const StatusResult result = future.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("Verbindungsfehler: ")) << result.error().text;
  // An abort ends the whole check: the client must not treat it as a failure of the primary and
  // try the next server.
  EXPECT_EQ(service().requests("fallback").size(), 0u);
  EXPECT_EQ(own_children(), children) << "the helper is left behind";
}

// Destroying the runtime with a transfer in flight ends the transfer and
// joins its thread instead of waiting out the time limit or crashing.
TEST_F(ApiClientTest, RuntimeShutdownEndsTransfers) {
  service().set_scenario(both(server({{"delay_ms", 30000}}), server({{"delay_ms", 30000}})));
  ClientSettings s = settings();
  s.request_timeout = 25s;
  const auto children = own_children();  // the fake service's
  const auto started = Clock::now();
  {
    // The inner block sets the moment of destruction: the runtime goes at its closing brace, while
    // the transfer is still waiting for an answer.
    Runtime runtime(1);
    // The handler captures nothing, so it does no harm if it runs during the shutdown or is
    // dropped without running.
    asio::co_spawn(runtime.executor(), fetch_rizarozud_status(s, USER, CODE),
                   [](std::exception_ptr, StatusResult) {});
    std::this_thread::sleep_for(300ms);
  }
  // Far below both the 25 s limit and the 30 s delay, so waiting for either of them would fail the
  // test.
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(own_children(), children) << "the helper is left behind";
}

}  // namespace
}  // namespace kr::api
