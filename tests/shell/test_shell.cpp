// Display-free parts of the shell: page file lookup, bridge messages and
// replies.
#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "common/url.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/paths.hpp"

namespace kr::shell {
namespace {

using nlohmann::json;

// ---- page file lookup -------------------------------------------------------

struct ResolveCase {
  std::string uri;
  // Key the lookup must answer with. Each row of the table has one; a lookup that finds nothing is
  // tested apart, in ResolveFileKeyWithoutEntryPage.
  std::string key;
};

class ResolveFileKey : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveFileKey, AnswersTheFirstExistingCandidate) {
  const std::vector<std::string> keys = {"/index.html",     "/200.html",      "/404.html",
                                         "/assets/app.css", "/assets/app.js", "/docs/index.html",
                                         "/a b.json",       "/100%.txt"};
  // Stands in for the embedded table, so the lookup rules are tested without any file content. It
  // compares whole keys exactly, so "/a%20b.json" can only match once the escape has been decoded
  // to a space.
  const auto has = [&](std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  EXPECT_EQ(resolve_file_key(GetParam().uri, has), GetParam().key);
}

// Two rows traced: "/%32%30%30" decodes to "/200", which is no key itself, so the ".html" rule
// finds "/200.html". In "app.js#x?y" the fragment starts at "#", so the "?" behind it belongs to
// the fragment and starts no query.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveFileKey,
    testing::Values(ResolveCase{"klivora://app/", "/index.html"},
                    ResolveCase{"klivora://app", "/index.html"},
                    ResolveCase{"klivora://app/index.html", "/index.html"},
                    // the ".html" rule comes before the fallback to the entry page
                    ResolveCase{"klivora://app/200", "/200.html"},
                    ResolveCase{"klivora://app/200/", "/200.html"},
                    ResolveCase{"klivora://app/404.html", "/404.html"},
                    ResolveCase{"klivora://app/docs", "/docs/index.html"},
                    ResolveCase{"klivora://app/nothing/here", "/index.html"},
                    ResolveCase{"klivora://app/assets/app.css?v=2#top", "/assets/app.css"},
                    ResolveCase{"klivora://app/assets/app.js#x?y", "/assets/app.js"},
                    ResolveCase{"klivora://app/?page=200", "/index.html"},
                    ResolveCase{"klivora://app/%32%30%30", "/200.html"},
                    ResolveCase{"klivora://app/a%20b.json", "/a b.json"},
                    ResolveCase{"klivora://app/100%.txt", "/100%.txt"},
                    // addresses of another form count as an empty path
                    ResolveCase{"https://example.com/200", "/index.html"},
                    ResolveCase{"klivora://apple/200", "/index.html"},
                    ResolveCase{"", "/index.html"}));

// The fallback is a candidate like the others and must exist too: without "/index.html" among the
// keys, an unknown path ends in std::nullopt.
TEST(ResolveFileKeyWithoutEntryPage, UnknownPathHasNoAnswer) {
  const auto only_css = [](std::string_view key) { return key == "/app.css"; };
  EXPECT_EQ(resolve_file_key("klivora://app/app.css", only_css), "/app.css");
  EXPECT_EQ(resolve_file_key("klivora://app/other", only_css), std::nullopt);
}

// An escape needs "%" and two hex digits of either case; anything shorter or with other characters
// stays as written. Decoding goes byte by byte, so "%C3%A4" becomes the two UTF-8 bytes of one
// letter.
TEST(PercentDecode, DecodesValidEscapesAndKeepsBrokenOnes) {
  EXPECT_EQ(percent_decode("%41%62c%2f"), "Abc/");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%C3%A4"), "\xC3\xA4");
}

TEST(ContentType, FollowsTheEnding) {
  // The last two rows fix the edges: an ending without a type of its own gets the general binary
  // type, and "/html" does too, because without the dot it is a name and not an ending.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/a/app.css", "text/css"},
      {"/a/app.js", "text/javascript"},
      {"/a/builds/latest.json", "application/json"},
      {"/logo.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/font.woff2", "application/octet-stream"},
      {"/html", "application/octet-stream"}};
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(OwnUri, OnlyOurOrigin) {
  EXPECT_TRUE(is_own_uri("klivora://app/"));
  EXPECT_TRUE(is_own_uri("klivora://app"));
  EXPECT_TRUE(is_own_uri("klivora://app/index.html?x#y"));
  EXPECT_FALSE(is_own_uri("klivora://apple/"));
  EXPECT_FALSE(is_own_uri("klivora://app.evil.example/"));
  EXPECT_FALSE(is_own_uri("https://app/"));
  EXPECT_FALSE(is_own_uri("about:blank"));
  EXPECT_FALSE(is_own_uri(""));
}

// Real Brotli data, as the build embeds it.
class EmbeddedFiles : public testing::Test {
 protected:
  // Compresses one file and stores it under its key. It must return void, because ASSERT_TRUE
  // leaves a function by a plain return; a failure ends only this helper, before any of the three
  // vectors has grown.
  void add(std::string key, const std::string& content) {
    std::string packed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
    // the resize below cuts the buffer to.
    std::size_t size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                      BROTLI_MODE_GENERIC, content.size(),
                                      reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(packed.data())));
    packed.resize(size);
    keys_.push_back(std::move(key));
    data_.push_back(std::move(packed));
    sizes_.push_back(content.size());
  }
  // The entries point into data_ instead of holding copies. Call this after the last add(): a
  // further one may reallocate the vector and leave earlier pointers dangling. The fixture must
  // also outlive the table.
  std::vector<EmbeddedFile> table() const {
    std::vector<EmbeddedFile> files;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      files.push_back({keys_[i], reinterpret_cast<const unsigned char*>(data_[i].data()),
                       data_[i].size(), sizes_[i]});
    }
    return files;
  }

 private:
  // Kept in step with sizes_: index i in all three vectors describes the same file. sizes_ holds
  // the length before compression, data_[i].size() the length after it.
  std::vector<std::string> keys_, data_;
  std::vector<std::size_t> sizes_;
};

TEST_F(EmbeddedFiles, AnswersDecompressedContentWithItsType) {
  const std::string page = "<!doctype html><title>Klivora Rizarozud</title>";
  add("/index.html", page);
  add("/assets/app.js", std::string(5000, 'x') + "console.log('ä')");
  const auto files = table();

  auto script = answer_request(files, "klivora://app/assets/app.js?v=1");
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script->key, "/assets/app.js");
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(script->body, std::string(5000, 'x') + "console.log('ä')");

  // No "/settings" exists, so the entry page answers. Its type has to follow the key that was
  // found, since the requested path has no ending to derive one from.
  auto fallback = answer_request(files, "klivora://app/settings");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->body, page);
  EXPECT_EQ(fallback->content_type, "text/html");
}

TEST_F(EmbeddedFiles, CorruptOrMissingFilesAreErrors) {
  add("/index.html", "<p>entry</p>");
  auto files = table();
  const unsigned char garbage[] = {0xff, 0xfe, 0x00, 0x12};
  // Four bytes that claim to unpack to 100. The key exists, so the lookup succeeds and the error
  // has to come from unpacking, not from a fallback to the entry page.
  files.push_back({"/broken.js", garbage, sizeof(garbage), 100});
  EXPECT_FALSE(answer_request(files, "klivora://app/broken.js"));
  // Dropping the first entry removes "/index.html" and leaves only "/broken.js", so "/" has no
  // candidate at all.
  EXPECT_FALSE(answer_request(std::span(files).subspan(1), "klivora://app/"));
}

// ---- bridge messages and replies ---------------------------------------------

TEST(DecodeCall, AcceptsWellFormedMessages) {
  auto call = decode_call(json{{"command", "save_config"}, {"args", {{"config", {{"a", 1}}}}}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "save_config");
  EXPECT_EQ(call->args, (json{{"config", {{"a", 1}}}}));
  // Absent and null arguments both become an empty object, so a command can look up keys without
  // checking for null first.
  for (const json& message :
       {json{{"command", "get_stats"}}, json{{"command", "get_stats"}, {"args", nullptr}}}) {
    auto empty = decode_call(message);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->args, json::object());
  }
}

TEST(DecodeCall, RefusesMalformedMessages) {
  // In turn: three messages that are no object, a missing command, a command that is no string,
  // and arguments that are neither an object nor null.
  for (const json& message : {json(nullptr), json("get_stats"), json::array({"get_stats"}),
                              json{{"args", json::object()}}, json{{"command", 7}},
                              json{{"command", "save_config"}, {"args", json::array({1})}},
                              json{{"command", "save_config"}, {"args", "x"}}}) {
    EXPECT_FALSE(decode_call(message)) << message.dump();
  }
}

TEST(ReplyPayload, CarriesValueOrErrorTextInWrittenKeyOrder) {
  using ojson = nlohmann::ordered_json;
  EXPECT_EQ(reply_payload(ojson(nullptr)).dump(), R"({"ok":true,"value":null})");
  // Records reach the page with their keys in the order the module wrote them.
  EXPECT_EQ(reply_payload(ojson{{"is_running", false}, {"last_check", nullptr}}).dump(),
            R"({"ok":true,"value":{"is_running":false,"last_check":null}})");
  // Here the key order shows: a plain nlohmann::json sorts its keys and would write "error" before
  // "ok".
  EXPECT_EQ(reply_payload(std::unexpected(std::string("Monitoring läuft bereits"))).dump(),
            R"({"ok":false,"error":"Monitoring läuft bereits"})");
}

TEST(EventScript, IsAsciiAndCannotBreakOutOfItsCall) {
  // The event name tries to close the string and the call. The lone 0xff is not valid UTF-8, on
  // which nlohmann's dump() throws by default, so building the script has to cope with that as
  // well.
  const std::string script =
      event_script("tray-start\");alert(1);//", json{{"t", "ä\u2028</script>"}, {"bad", "\xff"}});
  // A raw U+2028 is E2 80 A8 in UTF-8, so it would show up here through its 0x80 byte.
  EXPECT_EQ(script.find_first_of("\x80\xff\n"), std::string::npos);
  // rfind with position 0 tests for a prefix. The quote inside the name must arrive as \" so that
  // the rest, alert included, stays within the string literal.
  EXPECT_EQ(script.rfind("window.__krBridgeEmit(\"tray-start\\\");alert(1);//\",", 0), 0u);
  EXPECT_NE(script.find("\\u00e4\\u2028"), std::string::npos);
  EXPECT_EQ(event_script("tray-stop", nullptr), "window.__krBridgeEmit(\"tray-stop\",null);");
}

// Collects answers from whichever thread delivers them; the mutex is needed because check_status
// replies from a worker. The sink captures this, so the object has to outlive every Reply made
// from it.
struct Delivered {
  std::mutex mutex;
  std::vector<json> payloads;
  Deliver sink() {
    return [this](nlohmann::ordered_json payload) {
      std::scoped_lock lock(mutex);
      // Written out and parsed again as plain json, so that comparisons ignore the key order,
      // which ordered_json would count.
      payloads.push_back(json::parse(payload.dump()));
    };
  }
  std::vector<json> all() {
    std::scoped_lock lock(mutex);
    return payloads;
  }
};

TEST(AnswerOnce, DeliversExactlyOneAnswer) {
  Delivered delivered;
  {
    Reply reply = answer_once("load_config", delivered.sink());
    // Copies share one answer: the first call through either of them counts, and the late error
    // through the other is ignored. The block ends both before the check, so an extra answer on
    // destruction would be counted too.
    Reply copy = reply;
    copy(json{{"username", "u"}});
    reply(std::unexpected(std::string("late")));
  }
  ASSERT_EQ(delivered.all().size(), 1u);
  EXPECT_EQ(delivered.all()[0], (json{{"ok", true}, {"value", {{"username", "u"}}}}));
}

TEST(AnswerOnce, DroppedReplyStillAnswersWithAnError) {
  Delivered delivered;
  { Reply reply = answer_once("check_status", delivered.sink()); }
  ASSERT_EQ(delivered.all().size(), 1u);
  EXPECT_EQ(delivered.all()[0]["ok"], false);
  EXPECT_NE(delivered.all()[0]["error"].get<std::string>().find("check_status"), std::string::npos);
}

// The guard the application's task commands hold: it travels with the task
// (moved), and only its last holder answers, once.
TEST(ReplyOnce, AnswersOnceFromWhereverItWasMovedTo) {
  std::vector<ReplyValue> answers;
  const auto collect = [&](ReplyValue value) { answers.push_back(std::move(value)); };
  {
    ReplyOnce first(collect, "dropped");
    // After the move only this guard may answer. Both are destroyed unsent at the end of the
    // block, yet "dropped" must arrive once, as answers[0]; the second block adds the sent value
    // as answers[1].
    ReplyOnce moved(std::move(first));
  }
  {
    ReplyOnce answered(collect, "dropped");
    answered.send(json{{"frames", 3}});
    answered.send(std::unexpected(std::string("late")));
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], ReplyValue(std::unexpected(std::string("dropped"))));
  EXPECT_EQ(answers[1], ReplyValue(nlohmann::ordered_json{{"frames", 3}}));
}

// Answers like the real dispatcher does: at once, from a worker thread, or
// (faultily) not at all or by throwing.
class SpyDispatcher : public Dispatcher {
 public:
  void dispatch(std::string_view command, const json& args, Reply reply) override {
    // Recorded before any branch, so a command that throws or forgets its reply still counts as
    // dispatched.
    calls.emplace_back(command);
    if (command == "load_config") {
      reply(json{{"browser", "firefox"}});
    } else if (command == "check_status") {
      // Captures copies: args is a reference to the caller's object, which may be gone by the time
      // the worker reads it.
      workers.emplace_back([reply, args] {
        if (args.contains("code")) {
          reply(json{{"frames", 3}});
        } else {
          reply(std::unexpected(std::string("command check_status missing required key code")));
        }
      });
    } else if (command == "throws") {
      throw std::runtime_error("boom");
    } else if (command == "forgets") {
      // drops the reply
    } else {
      reply(std::unexpected("Command " + std::string(command) + " not found"));
    }
  }
  ~SpyDispatcher() override {
    // Destroying a joinable std::thread ends the program. Joining also means that every worker has
    // replied once the dispatcher is gone, which the test relies on before it counts answers.
    for (auto& w : workers) w.join();
  }
  std::vector<std::string> calls;
  std::vector<std::thread> workers;
};

struct MessageCase {
  std::string name;
  std::string page;
  json message;
  // Null stands for any refusal: the answer must have "ok" false and some text as its error, whose
  // wording is left open.
  json expected;
  bool dispatched;
};

class HandleMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(HandleMessage, AnswersEveryMessageOnce) {
  const auto& c = GetParam();
  Delivered delivered;
  {
    SpyDispatcher dispatcher;
    handle_message(dispatcher, c.page, c.message, delivered.sink());
    EXPECT_EQ(!dispatcher.calls.empty(), c.dispatched);
  }  // joins the worker threads
  ASSERT_EQ(delivered.all().size(), 1u);
  const json answer = delivered.all()[0];
  if (c.expected.is_null()) {
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_TRUE(answer["error"].is_string());
  } else {
    EXPECT_EQ(answer, c.expected);
  }
}

// Well formed and answered with a value when it comes from the program's own page, so in the rows
// with a foreign or empty page only the page can be the reason for the refusal.
const json CHECK_MESSAGE = {{"command", "check_status"},
                            {"args", {{"username", "u"}, {"code", "c"}}}};

INSTANTIATE_TEST_SUITE_P(
    Table, HandleMessage,
    testing::Values(
        MessageCase{"AtOnce", "klivora://app/", json{{"command", "load_config"}},
                    json{{"ok", true}, {"value", {{"browser", "firefox"}}}}, true},
        MessageCase{"FromWorkerThread", "klivora://app/index.html", CHECK_MESSAGE,
                    json{{"ok", true}, {"value", {{"frames", 3}}}}, true},
        MessageCase{
            "CommandErrorStaysText", "klivora://app/",
            json{{"command", "check_status"}, {"args", {{"username", "u"}}}},
            json{{"ok", false}, {"error", "command check_status missing required key code"}}, true},
        MessageCase{"Unknown", "klivora://app/", json{{"command", "Load_Config"}},
                    json{{"ok", false}, {"error", "Command Load_Config not found"}}, true},
        MessageCase{"ForeignPage", "https://example.com/", CHECK_MESSAGE, nullptr, false},
        MessageCase{"LookalikeOrigin", "klivora://apple/", CHECK_MESSAGE, nullptr, false},
        MessageCase{"NoPage", "", CHECK_MESSAGE, nullptr, false},
        MessageCase{"Malformed", "klivora://app/", json::array({"load_config"}), nullptr, false},
        MessageCase{"DispatcherThrows", "klivora://app/", json{{"command", "throws"}}, nullptr,
                    true},
        MessageCase{"DispatcherForgets", "klivora://app/", json{{"command", "forgets"}}, nullptr,
                    true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kr::shell
