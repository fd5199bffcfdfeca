// Routing and authorisation on the real program; the token comparison in-process.
#include "ai-voice-service/routing.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ai-voice-service/service_client.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::routing_cases {
namespace {

// No line ending here, unlike a header for the raw socket: libcurl adds it to the entries of its
// header list.
const std::string kBearer = std::string("Authorization: Bearer ") + kServiceToken;

// One service for the whole suite. These tests only ask questions and leave nothing behind in the
// data directory that another test would notice.
class RoutingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The manifest is the only part of the model on disk and has to be there before the service is
    // asked. It makes voxcpm count as installed while its other parts are still reported missing.
    write_file(dir_->path() / "root" / "AIEngine" / "voxcpm" / "manifest.json", "{}");
    service_ = new RunningService(dir_->path() / "root");
  }
  static void TearDownTestSuite() {
    // The process is ended before its data directory is given up.
    delete service_;
    delete dir_;
  }
  static std::uint16_t port() { return service_->port(); }
  static inline TempDir* dir_ = nullptr;
  static inline RunningService* service_ = nullptr;
};

TEST_F(RoutingTest, BrowsersAreTurnedAwayBeforeTheTokenIsLookedAt) {
  struct Case {
    std::string method;
    std::vector<std::string> headers;
    long status;
    std::string error;
    std::string message;
  };
  // The rows fix the order of the checks: OPTIONS and Origin give 403 with the right token and
  // without it, and only then does a bad token give 401. The last two rows use a token one
  // character too long and one too short, so neither a matching beginning nor a longer text is
  // enough.
  const Case cases[] = {
      {"OPTIONS", {}, 403, "cors_not_supported", "browser preflight requests are not supported"},
      {"OPTIONS", {kBearer}, 403, "cors_not_supported", "browser preflight requests are not supported"},
      {"GET", {"Origin: http://example.invalid"}, 403, "cors_not_supported",
       "browser cross-origin requests are not supported"},
      {"GET", {kBearer, "Origin: http://example.invalid"}, 403, "cors_not_supported",
       "browser cross-origin requests are not supported"},
      {"GET", {}, 401, "unauthorized", "a valid Quillmar AI service token is required"},
      {"GET", {kBearer + "x"}, 401, "unauthorized", "a valid Quillmar AI service token is required"},
      {"GET", {kBearer.substr(0, kBearer.size() - 1)}, 401, "unauthorized",
       "a valid Quillmar AI service token is required"},
  };
  for (const Case& c : cases) {
    const Response r = curl_request(port(), c.method, "/v1/health", c.headers);
    EXPECT_EQ(r.status, c.status) << c.method;
    const auto body = r.json();
    // The whole object is compared, so an additional member in the answer fails too.
    EXPECT_EQ(body, (nlohmann::json{{"error", c.error}, {"message", c.message}, {"ok", false}}));
  }
  // An Origin header with an empty value counts too.
  const Response empty_origin = raw_exchange(port(), "GET /v1/health HTTP/1.1\r\nOrigin:\r\n\r\n");
  // This goes through the raw socket because libcurl takes "Origin:" without a value as an order
  // to leave the header out. No token is sent, and the answer is 403 and not 401, so the origin is
  // looked at first.
  EXPECT_EQ(empty_origin.status, 403);
}

TEST_F(RoutingTest, RoutesByExactMethodAndPathWithoutTheQuery) {
  struct Case {
    std::string method;
    std::string path;
    long status;
    nlohmann::json body;  // null: only the status is checked
  };
  // The query is dropped before matching, but a final slash, the case of the method and the case
  // of a model id all count. A path of the form /v1/models/<id>/status with an id the service does
  // not know gives unknown_model, even for an empty id; with a slash after "status" it no longer
  // has that form and gives not_found.
  const Case cases[] = {
      {"GET", "/v1/health?verbose=1", 200, nullptr},
      {"GET", "/v1/health/", 404, {{"error", "not_found"}, {"ok", false}, {"path", "/v1/health/"}}},
      {"get", "/v1/health", 404, {{"error", "not_found"}, {"ok", false}, {"path", "/v1/health"}}},
      {"POST", "/v1/health", 404, {{"error", "not_found"}, {"ok", false}, {"path", "/v1/health"}}},
      {"GET", "/v1/generate", 404, {{"error", "not_found"}, {"ok", false}, {"path", "/v1/generate"}}},
      {"GET", "/v1/models/indextts2/status", 404, {{"error", "unknown_model"}, {"modelId", "indextts2"}, {"ok", false}}},
      {"GET", "/v1/models/VOXCPM/status", 404, {{"error", "unknown_model"}, {"modelId", "VOXCPM"}, {"ok", false}}},
      {"GET", "/v1/models//status", 404, {{"error", "unknown_model"}, {"modelId", ""}, {"ok", false}}},
      {"GET", "/v1/models/voxcpm/status/", 404,
       {{"error", "not_found"}, {"ok", false}, {"path", "/v1/models/voxcpm/status/"}}},
  };
  for (const Case& c : cases) {
    const Response r = authorized(port(), c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    if (!c.body.is_null()) {
      EXPECT_EQ(r.json(), c.body) << c.path;
    }
  }
}

TEST_F(RoutingTest, StatusBodies) {
  const auto root = dir_->path() / "root";
  const auto health = authorized(port(), "GET", "/v1/health").json();
  EXPECT_EQ(health, (nlohmann::json{{"aiEngineDir", (root / "AIEngine").string()},
                                    {"dataRoot", root.string()},
                                    {"ok", true},
                                    {"outputsDir", (root / "AIVoiceOutput").string()},
                                    {"refDir", (root / "AI REF").string()},
                                    {"service", "quillmar-ai-voice-service"},
                                    {"version", "0.1.0"}}));
  // The size is asserted, not just expected, because the next line reads the element at index 1.
  const auto list = authorized(port(), "GET", "/v1/models/status").json();
  ASSERT_EQ(list["models"].size(), 3u);
  EXPECT_EQ(list["models"][1]["modelId"], "qwen3tts");
  // Extra slashes around the id do not count: this still answers for voxcpm.
  const auto model = authorized(port(), "GET", "/v1/models//voxcpm//status");
  EXPECT_EQ(model.status, 200);
  const auto status = model.json()["model"];
  EXPECT_EQ(status["modelId"], "voxcpm");
  EXPECT_EQ(status["installed"], true);
  // A braced list of plain strings becomes a JSON array; nlohmann::json makes an object only when
  // each element is itself a pair that starts with a string.
  EXPECT_EQ(status["missing"], (nlohmann::json{"Python runtime", "AI worker", "模型文件"}));
  // The sentence names the parts in the same order as the array above.
  EXPECT_EQ(status["message"], "VoxCPM 不完整，缺少：Python runtime、AI worker、模型文件");
  // The members in ascending byte order of their keys, as written.
  const std::string written = model.body;
  // Searched in the raw text, since nlohmann::json sorts the keys of a parsed object itself and
  // would hide the order in which they were written.
  EXPECT_LT(written.find("\"engineDir\""), written.find("\"installed\""));
  EXPECT_LT(written.find("\"runtimePython\""), written.find("\"workerPath\""));
}

TEST_F(RoutingTest, GenerationAnswersThePlatformRefusalOnLinux) {
  // The body holds nothing but the text, and the answer is the platform refusal and not a 400, so
  // the remaining members of a request may be left out.
  const Response r = authorized(port(), "POST", "/v1/generate", R"({"text": "hello"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json(), (nlohmann::json{{"error", "generation_failed"},
                                      {"message", "AI 语音和 AI 字幕仅支持 Apple 芯片 Mac，当前设备无法使用"},
                                      {"ok", false}}));
}

// A client that asks for its user's language gets the refusal in it; one that asks for
// Chinese, for a language without a table or for none gets it as written.
TEST_F(RoutingTest, TheRefusalIsSaidInTheLanguageTheClientAsksFor) {
  const std::string refusal = "AI 语音和 AI 字幕仅支持 Apple 芯片 Mac，当前设备无法使用";
  struct Case {
    const char* accept_language;  // null: no header
    std::string message;
  };
  // The highest weight wins, not the first place: in "zh-CN;q=0.5, ja-JP;q=0.8" Japanese leads
  // with 0.8 to 0.5. A language without a weight counts as 1, so in "zh-CN,ja;q=0.8" Chinese wins
  // and the text stays as written. A weight that cannot be read does not select its language.
  const Case cases[] = {
      {"ja", "AI 音声と AI 字幕は Apple シリコン搭載の Mac でのみ動作するため、このコンピューターでは使用できません"},
      {"en-US,en;q=0.9", "AI voice and AI subtitles run only on Macs with Apple silicon and cannot be used on this computer"},
      {"zh-CN;q=0.5, ja-JP;q=0.8", "AI 音声と AI 字幕は Apple シリコン搭載の Mac でのみ動作するため、このコンピューターでは使用できません"},
      {"zh-CN,ja;q=0.8", refusal},
      {"fr-FR, de", refusal},
      {"ja;q=nonsense", refusal},
      {nullptr, refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept_language ? c.accept_language : "(none)");
    std::vector<std::string> headers = {kBearer, "Content-Type: application/json"};
    // The null check has to come first, as building a std::string from a null pointer is
    // undefined.
    if (c.accept_language) headers.push_back(std::string("Accept-Language: ") + c.accept_language);
    const Response r = curl_request(port(), "POST", "/v1/generate", headers, std::string(R"({"text": "hello"})"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(), (nlohmann::json{{"error", "generation_failed"}, {"message", c.message}, {"ok", false}}));
  }
  // A body it cannot read: our sentence in the language asked for, the reader's words after it.
  for (const auto& [language, head] : {std::pair{"ja", "リクエストの内容を読み取れませんでした："},
                                       std::pair{"en", "The request could not be read: "}}) {
    const Response unreadable = curl_request(port(), "POST", "/v1/generate",
                                             {kBearer, "Content-Type: application/json",
                                              std::string("Accept-Language: ") + language},
                                             std::string("this is not JSON"));
    EXPECT_EQ(unreadable.status, 400);
    const std::string message = unreadable.json()["message"];
    EXPECT_TRUE(message.starts_with(head)) << message;
    // Both sizes are in bytes, and equal sizes would mean that nothing followed the translated
    // sentence.
    EXPECT_GT(message.size(), std::string_view(head).size()) << "the reader's detail after it";
  }
  // The protocol's own refusals too, before the token is looked at.
  const Response unauthorised = curl_request(port(), "GET", "/v1/health", {"Accept-Language: ja"});
  EXPECT_EQ(unauthorised.json()["message"], "有効な Quillmar AI サービスのトークンが必要です") << unauthorised.body;
}

// Answers filled at run time (a limit's number, a model's name and the parts it lacks) are said
// in the language asked for too, their parts with them; asked for none, they stay as written.
TEST_F(RoutingTest, FilledAnswersAndModelStatusesAreSaidInTheLanguageAsked) {
  std::string text;
  // The loop runs from 0 to 20000 inclusive, which makes 20001 characters, one more than the
  // messages allow. Each takes three bytes in UTF-8, so the text is 60003 bytes.
  for (int i = 0; i <= 20000; ++i) text += "声";
  // The raw literal ends at its )" and yields {"text": " with the quote left open; the last piece
  // closes the quote and the object.
  const std::string body = R"({"text": ")" + text + "\"}";
  struct Case {
    const char* accept_language;  // null: no header
    std::string too_long;
    std::string status;
    nlohmann::json missing;
  };
  // The number and the part names are filled into a sentence of the chosen language, and the
  // joining marks change with it: "、" in Japanese, a comma and a space in English. The missing
  // array must hold the same translated names as the sentence.
  const Case cases[] = {
      {"ja", "生成するテキストは 20000 文字以内にしてください",
       "VoxCPM が不完全です。不足：Python ランタイム、AI ワーカー、モデルファイル",
       {"Python ランタイム", "AI ワーカー", "モデルファイル"}},
      {"en-GB", "The text to generate cannot be longer than 20000 characters",
       "VoxCPM is incomplete; missing: Python runtime, AI worker, model files",
       {"Python runtime", "AI worker", "model files"}},
      {nullptr, "生成文本不能超过 20000 个字符", "VoxCPM 不完整，缺少：Python runtime、AI worker、模型文件",
       {"Python runtime", "AI worker", "模型文件"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept_language ? c.accept_language : "(none)");
    std::vector<std::string> headers = {kBearer};
    if (c.accept_language) headers.push_back(std::string("Accept-Language: ") + c.accept_language);
    // A copy, so that the two GET requests further down do not carry the JSON content type.
    std::vector<std::string> posting = headers;
    posting.push_back("Content-Type: application/json");
    const Response over = curl_request(port(), "POST", "/v1/generate", posting, body);
    // 413 and not the 500 of the platform refusal: the length is checked before the platform.
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.json(), (nlohmann::json{{"error", "request_too_large"}, {"message", c.too_long}, {"ok", false}}));
    const auto model = curl_request(port(), "GET", "/v1/models/voxcpm/status", headers).json()["model"];
    EXPECT_EQ(model["message"], c.status);
    EXPECT_EQ(model["missing"], c.missing);
    EXPECT_EQ(model["modelId"], "voxcpm") << "the record's other members stay";
    const auto list = curl_request(port(), "GET", "/v1/models/status", headers).json()["models"];
    // Stops the test here if the list is empty, because list[0] would then be out of range.
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0]["message"], c.status);
  }
}

TEST(TokenMatchTest, EqualTextsOnly) {
  using ai_voice_service::token_matches;
  EXPECT_TRUE(token_matches("abcdefghijklmnop", "abcdefghijklmnop"));
  EXPECT_FALSE(token_matches("abcdefghijklmnop", "abcdefghijklmnoq"));
  EXPECT_FALSE(token_matches("abcdefghijklmno", "abcdefghijklmnop"));
  // The explicit length of 17 keeps the NUL inside the string. A comparison that stopped at the
  // NUL, as C string functions do, would wrongly find the two equal.
  EXPECT_FALSE(token_matches(std::string("abcdefghijklmnop\0", 17), "abcdefghijklmnop"));
  EXPECT_FALSE(token_matches("", "abcdefghijklmnop"));
}

}  // namespace
}  // namespace quillmar::testing::routing_cases
