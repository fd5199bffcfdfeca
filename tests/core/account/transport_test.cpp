// The account transport against the fake service over real loopback TLS, and its helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/base/user_text.h"
#include "tests/core/account/account_fixture.h"
#include "tests/support/https_loopback.h"

namespace quillmar::testing {
namespace account_transport_test {

namespace ac = auth_commands;
using AccountTransportTest = AccountTest;

Result<ac::ApiEnvelope> post_plain(const ac::AccountSettings& settings, const std::string& path) {
  return ac::send_json(settings, path, ac::base_headers(), "{}");
}

TEST_F(AccountTransportTest, ReplyStatusAndEnvelopeDecideTogether) {
  struct Case {
    int status;
    std::string body;
    bool success;
    std::string error;
  };
  const Case cases[] = {
      {500, R"({"success":true,"data":{"x":1}})", true, ""},
      {200, R"({"success":false,"code":"NOPE","message":"不行"})", false, "NOPE: 不行"},
      {404, R"({"success":false})", false, "授权请求失败：HTTP 404"},
      {401, R"({"success":false,"code":"   ","message":"只有消息"})", false, "只有消息"},
      {401, R"({"success":false,"code":" SP ","message":"m"})", false, " SP : m"},
      {400, R"({"success":false,"message":""})", false, ""},
      {403, R"({"success":false,"code":"C"})", false, "C: 授权请求失败：HTTP 403"},
      {200, R"({"success":false,"message":null,"code":null,"data":null})", false, "授权请求失败：HTTP 200"},
  };
  for (const auto& c : cases) {
    fake.malform("/api/probe", c.status, c.body);
    auto reply = post_plain(settings, "/api/probe");
    ASSERT_EQ(reply.has_value(), c.success) << c.body;
    if (!c.success) {
      EXPECT_EQ(reply.error(), c.error) << c.body;
    }
  }
  fake.malform("/api/probe", 500, R"({"success":true,"data":{"x":1}})");
  auto reply = post_plain(settings, "/api/probe");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply->data)["x"], 1);
}

TEST_F(AccountTransportTest, BodiesThatAreNoEnvelopeAreFormatErrors) {
  for (const std::string body : {"not json", R"({"message":"no success"})", R"({"success":"yes"})", R"([1,2])",
                                 R"({"success":true,"message":5})", ""}) {
    fake.malform("/api/probe", 200, body);
    auto reply = post_plain(settings, "/api/probe");
    ASSERT_FALSE(reply.has_value()) << body;
    EXPECT_TRUE(reply.error().starts_with("授权服务器响应格式错误：")) << reply.error();
    EXPECT_GT(reply.error().size(), std::string("授权服务器响应格式错误：").size()) << body;
  }
}

TEST_F(AccountTransportTest, UnreachableServiceAndTimeOutCannotConnect) {
  ac::AccountSettings closed = settings;
  closed.server_url = "https://127.0.0.1:" + std::to_string(unused_loopback_port());
  auto refused = post_plain(closed, "/api/login");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("无法连接授权服务器：")) << refused.error();

  ac::AccountSettings hasty = settings;
  hasty.exchange_timeout = std::chrono::milliseconds(300);
  fake.delay("/api/slow", std::chrono::milliseconds(1500));
  auto late = post_plain(hasty, "/api/slow");
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().starts_with("无法连接授权服务器：")) << late.error();
}

TEST_F(AccountTransportTest, UntrustedCertificateCannotConnect) {
  ac::AccountSettings untrusted = settings;
  untrusted.ca_file.reset();
  auto reply = post_plain(untrusted, "/api/login");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("无法连接授权服务器：")) << reply.error();
}

TEST_F(AccountTransportTest, ControlRequestsCarryTheBearerAndRefuseBadHeaderValues) {
  auto bad = ac::post_control_json(settings, "/api/device/challenge", nlohmann::json::object(), "tok\nen");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("授权头无效：")) << bad.error();
  auto bad_signed = ac::post_json(settings, "/api/me", std::string_view("tok\r"), nlohmann::json::object());
  ASSERT_FALSE(bad_signed.has_value());
  EXPECT_TRUE(bad_signed.error().starts_with("授权头无效：")) << bad_signed.error();
  EXPECT_EQ(fake.requests().size(), 0u);

  (void)ac::post_control_json(settings, "/api/device/challenge", nlohmann::json{{"b", 1}, {"a", "é"}}, "abc");
  const auto seen = fake.requests().at(0);
  EXPECT_EQ(seen.headers.at("authorization"), "Bearer abc");
  EXPECT_EQ(seen.headers.at("user-agent"), "Quillmar/0.1");
  EXPECT_EQ(seen.headers.at("content-type"), "application/json");
  EXPECT_FALSE(seen.headers.contains("x-device-signature"));
  EXPECT_EQ(seen.body, "{\"a\":\"é\",\"b\":1}");
}

TEST(AccountHelpers, FormatHttpErrorAddsOnlyNewCauses) {
  const std::vector<std::string> causes = {"inner", "outer text", "deeper"};
  EXPECT_EQ(ac::format_http_error("outer text", causes), "outer text；原因：inner；原因：deeper");
  EXPECT_EQ(ac::format_http_error("alone", {}), "alone");
  // The window translates the description's source and keeps its value: the joiner is said
  // here, in the interface language.
  const user_text::Translator previous = user_text::set_translator([](std::string_view source) {
    return source == "；原因：" ? std::string("; cause: ") : std::string(source);
  });
  EXPECT_EQ(ac::format_http_error("outer text", causes), "outer text; cause: inner; cause: deeper");
  user_text::set_translator(previous);
}

TEST(AccountHelpers, ServerAddressLosesWhiteSpaceAndTrailingSlashes) {
  EXPECT_EQ(ac::normalize_server_url("  https://a.example// \n"), "https://a.example");
  EXPECT_EQ(ac::normalize_server_url(" /// "), "");
  EXPECT_EQ(ac::account_server_url(), "https://account.quillmar.invalid");
}

TEST(AccountHelpers, QueryEncodeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a%20b"}, {"é", "%C3%A9"}, {"a+b/c?", "a%2Bb%2Fc%3F"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ac::query_encode(in), out) << in;
}

TEST(AccountHelpers, JsonI64Table) {
  using nlohmann::json;
  const std::pair<json, std::optional<std::int64_t>> cases[] = {
      {json(42), 42},
      {json(-7), -7},
      {json(" 42 "), 42},
      {json("+7"), 7},
      {json("-12"), -12},
      {json("-"), std::nullopt},
      {json(""), std::nullopt},
      {json("1e3"), std::nullopt},
      {json("9223372036854775808"), std::nullopt},
      {json("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
      {json(3.0), 3},
      {json(3.5), std::nullopt},
      {json(-3.0), std::nullopt},
      {json(9223372036854775808.0), std::numeric_limits<std::int64_t>::max()},
      {json(18446744073709551615ull), std::nullopt},
      {json(true), std::nullopt},
      {json(nullptr), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(ac::json_i64(value), expected) << value.dump();
}

TEST(AccountHelpers, Base64UrlRefusesPaddingAndStrayBits) {
  const std::vector<unsigned char> bytes = {0xfb, 0xff, 0x01};
  EXPECT_EQ(ac::base64url_encode(bytes), "-_8B");
  EXPECT_EQ(ac::base64url_decode("-_8B"), bytes);
  EXPECT_EQ(ac::base64url_decode("-_8"), std::vector<unsigned char>({0xfb, 0xff}));
  for (const char* bad : {"-_8=", "-_9", "a", "a+b/", "ab cd"}) EXPECT_FALSE(ac::base64url_decode(bad)) << bad;
}

TEST(AccountHelpers, CommandOutputGivesNothingForFailures) {
  TempDir dir;
  const auto script = [&](const std::string& name, const std::string& body) {
    const auto path = dir.path() / name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  };
  EXPECT_EQ(ac::command_output(script("ok", "echo '  hello  '"), {}), "hello");
  EXPECT_EQ(ac::command_output(script("args", "echo \"$1-$2\""), {"a", "b"}), "a-b");
  EXPECT_EQ(ac::command_output(script("locale", "echo $LC_ALL"), {}), "en_US.UTF-8");
  EXPECT_FALSE(ac::command_output((dir.path() / "missing").string(), {}));
  EXPECT_FALSE(ac::command_output(script("fails", "echo out; exit 1"), {}));
  EXPECT_FALSE(ac::command_output(script("blank", "echo '   '"), {}));
  EXPECT_FALSE(ac::command_output(script("binary", "printf '\\377\\376'"), {}));
  // A command that hangs is ended rather than waited for.
  EXPECT_FALSE(ac::command_output(script("hangs", "exec sleep 30"), {}));
}

TEST(AccountHelpers, BlankComputerNameAsksHostnameEvenWithHostnameSet) {
  TempDir dir;
  write_file(dir.path() / "hostname", "#!/bin/sh\necho stand-in-host\n");
  ::chmod((dir.path() / "hostname").c_str(), 0755);
  ScopedEnv env;
  env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
  env.set("HOSTNAME", "from-hostname-variable");
  env.set("COMPUTERNAME", "   ");
  EXPECT_EQ(ac::device_name(), "stand-in-host");
  env.unset("COMPUTERNAME");
  EXPECT_EQ(ac::device_name(), "from-hostname-variable");
  env.set("COMPUTERNAME", " Work PC ");
  EXPECT_EQ(ac::device_name(), " Work PC ");
}

}  // namespace account_transport_test
}  // namespace quillmar::testing
