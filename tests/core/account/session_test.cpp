// Sign-in, sign-out and the session check with renewal, against the fake service.
#include <gtest/gtest.h>

#include <ranges>
#include <thread>

#include "tests/core/account/account_fixture.h"

namespace quillmar::testing {
namespace account_session_test {

namespace ac = auth_commands;
using nlohmann::json;
using AccountSessionTest = AccountTest;

// The e-mail the fake received in the last sign-in body.
json last_body(const FakeAccountService& fake, const std::string& path) {
  for (const auto& request : std::views::reverse(fake.requests())) {
    if (request.path == path) return json::parse(request.body);
  }
  return nullptr;
}

TEST_F(AccountSessionTest, SignInTrimsAndLowerCasesTheAddress) {
  fake.add_account("ä@example.com", kPassword);
  auto request = login_request();
  request.email = "  Ä@Example.COM ";
  auto state = ac::auth_login(settings, std::move(request));
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(last_body(fake, "/api/login")["email"], "ä@example.com");
  EXPECT_EQ(last_body(fake, "/api/login")["password"], kPassword);
  EXPECT_TRUE(state->authenticated);
  EXPECT_EQ(state->message, "登录成功");
  EXPECT_EQ(state->server_url, fake.base_url());
  const std::string dto = ac::auth_state_json(*state).dump();
  for (const auto& token : fake.issued_tokens()) EXPECT_EQ(dto.find(token), std::string::npos);  // never a token
}

TEST_F(AccountSessionTest, SignInFlagsAndMissingToken) {
  struct Case {
    bool remember, automatic, stored_remember, stored_auto;
  };
  for (const Case c : {Case{false, true, true, true}, Case{false, false, false, false}, Case{true, false, true, false}}) {
    auto state = ac::auth_login(settings, login_request(c.remember, c.automatic));
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->remember_me, c.stored_remember);
    EXPECT_EQ(state->auto_login, c.stored_auto);
  }
  fake.set_login_without_token(true);
  auto stored_before = ac::current_software_access_token();
  auto state = ac::auth_login(settings, login_request());
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "授权服务器响应格式错误：登录结果缺少 token");
  EXPECT_EQ(ac::current_software_access_token(), stored_before);
  fake.set_login_without_token(false);
  auto wrong = login_request();
  wrong.password = ac::SecretText("wrong-password");
  auto refused = ac::auth_login(settings, std::move(wrong));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "INVALID_CREDENTIALS: 邮箱或密码错误");
}

TEST_F(AccountSessionTest, CheckValidatesWithMoreThan300SecondsLeftAndRenewsOtherwise) {
  sign_in();
  const std::int64_t now = ac::now_unix();
  for (const auto& [left, path] : {std::pair<std::int64_t, std::string>{301, "/api/me"}, {300, "/api/token/renew"}}) {
    auto store = ac::load_auth_store();
    store->token_expires_at = now + left;
    ASSERT_TRUE(ac::save_auth_store(*store).has_value());
    ac::set_clock_for_testing(now);
    const int me = fake.count("/api/me");
    const int renew = fake.count("/api/token/renew");
    auto state = ac::auth_check_session(settings, std::nullopt);
    ac::set_clock_for_testing(std::nullopt);
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->message, "授权状态已验证") << left;
    EXPECT_EQ(fake.count("/api/me") - me, path == "/api/me" ? 1 : 0) << left;
    EXPECT_EQ(fake.count("/api/token/renew") - renew, path == "/api/me" ? 0 : 1) << left;
  }
}

TEST_F(AccountSessionTest, ExpiredTokenIsRenewedExactlyOnce) {
  const std::string old_token = sign_in();
  fake.expire_access_tokens();
  auto state = ac::auth_check_session(settings, std::nullopt);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->message, "授权状态已验证");
  EXPECT_EQ(fake.count("/api/me"), 1);
  EXPECT_EQ(fake.count("/api/token/renew"), 1);
  auto renewed = ac::current_software_access_token();
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(*renewed, old_token);

  // Any other INVALID_TOKEN text is no reason to renew: the session is cleared.
  fake.reject("/api/me", 401, "INVALID_TOKEN", "revoked");
  auto cleared = ac::auth_check_session(settings, std::nullopt);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->authenticated);
  EXPECT_EQ(cleared->message, "INVALID_TOKEN: revoked");
  EXPECT_EQ(fake.count("/api/token/renew"), 1);
  EXPECT_FALSE(ac::current_software_access_token().has_value());
}

TEST_F(AccountSessionTest, KeepOrClearAfterOnlineFailures) {
  struct Case {
    std::string error;
    bool clears;
  };
  const Case cases[] = {
      {"无法连接授权服务器：x", false},       {"授权服务器响应格式错误：y", false},
      {"授权客户端初始化失败", false},        {"授权服务器未返回设备挑战", false},
      {"DEVICE_SIGNATURE_INVALID: a", false}, {"DEVICE_SIGNATURE_REQUIRED: a", false},
      {"DEVICE_CHALLENGE_RATE_LIMITED: a", false}, {"DEVICE_KEY_NOT_REGISTERED: a", false},
      {"DEVICE_KEY_REQUIRED: a", false},      {"设备密钥标识不匹配", false},
      {"设备密钥文件已损坏：x", false},       {"读取设备密钥失败：x", false},
      {"无法解析授权状态目录", false},        {"写入授权文件失败：x", false},
      {"授权敏感状态解密失败，可能不属于当前设备", false},
      {"DEVICE_KEY_REQUIRED:", false},        {"DEVICE_KEY_REQUIRED", true},
      {"INVALID_TOKEN: expired", true},       {"TOKEN_REPLACED: again", true},
      {"授权请求失败：HTTP 500", true},        {"请先登录并联网验证授权", true},
      {"device_key_required: a", true},       {"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ac::should_clear_auth_after_online_error(c.error), c.clears) << c.error;
    EXPECT_EQ(ac::auth_override_after_online_error(c.error), c.clears ? std::optional<bool>(false) : std::nullopt);
  }
  EXPECT_TRUE(ac::should_retry_validation_with_refresh("INVALID_TOKEN: expired at noon"));
  EXPECT_TRUE(ac::should_retry_validation_with_refresh("TOKEN_REPLACED: x"));
  EXPECT_FALSE(ac::should_retry_validation_with_refresh("INVALID_TOKEN: invalid"));
}

TEST_F(AccountSessionTest, SessionKeepingFailureKeepsTokensAndDropsThePreference) {
  sign_in();
  fake.reject("/api/me", 401, "DEVICE_KEY_NOT_REGISTERED", "unknown key");
  auto state = ac::auth_check_session(settings, ac::AuthPreferenceRequest{false, false});
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->authenticated);
  EXPECT_EQ(state->message, "DEVICE_KEY_NOT_REGISTERED: unknown key");
  restart();
  EXPECT_TRUE(ac::load_auth_store()->remember_me);
  EXPECT_TRUE(ac::current_software_access_token().has_value());

  // A replaced token whose renewal is refused too ends the session.
  fake.clear("/api/me");
  fake.reject("/api/me", 401, "TOKEN_REPLACED", "elsewhere");
  fake.reject("/api/token/renew", 401, "TOKEN_REPLACED", "elsewhere");
  auto cleared = ac::auth_check_session(settings, std::nullopt);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->authenticated);
  restart();
  EXPECT_FALSE(ac::load_auth_store()->access_token);
}

TEST_F(AccountSessionTest, DamagedDeviceKeyKeepsTheSessionButNotTheSignOut) {
  sign_in();
  write_file(auth_folder() / "device-key-v1.json", "{}");
  auto state = ac::auth_check_session(settings, std::nullopt);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->authenticated);
  EXPECT_TRUE(state->message->starts_with("设备密钥文件已损坏：")) << *state->message;
  auto out = ac::auth_logout(settings);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_FALSE(out->authenticated);
  EXPECT_EQ(out->message, "已退出登录");
}

TEST_F(AccountSessionTest, SignOutWithTheServiceUnreachableSignsOut) {
  sign_in();
  ac::AccountSettings offline = settings;
  offline.server_url = "https://127.0.0.1:1";
  auto state = ac::auth_logout(offline);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_FALSE(state->authenticated);
  EXPECT_EQ(state->last_email, kEmail);
  EXPECT_TRUE(state->remember_me);
  restart();
  EXPECT_FALSE(ac::load_auth_store()->access_token);
  // With nothing stored nothing is sent.
  const auto sent = fake.requests().size();
  EXPECT_EQ(ac::auth_logout(settings)->message, "已退出登录");
  EXPECT_EQ(fake.requests().size(), sent);
}

TEST_F(AccountSessionTest, CheckThatEndsAfterASignOutLeavesTheUserSignedOut) {
  sign_in();
  // The held check is answered as valid whatever the sign-out did at the service, so only
  // the client can keep it from writing the session back.
  fake.malform("/api/me", 200, R"({"success":true,"data":{"user":{"email":"late@example.com"}}})");
  fake.hold("/api/me");
  std::optional<Result<ac::AuthStateDto>> checked;
  std::thread check([&] { checked = ac::auth_check_session(settings, std::nullopt); });
  ASSERT_TRUE(fake.wait_until_held("/api/me"));
  auto out = ac::auth_logout(settings);
  ASSERT_TRUE(out.has_value()) << out.error();
  fake.release("/api/me");
  check.join();
  ASSERT_TRUE(checked && checked->has_value());
  EXPECT_FALSE((*checked)->authenticated);
  EXPECT_FALSE(ac::current_software_access_token().has_value());
  restart();
  EXPECT_FALSE(ac::load_auth_store()->access_token);
}

TEST_F(AccountSessionTest, CheckWithoutTokenSendsNothingAndSavesAPreference) {
  auto state = ac::auth_check_session(settings, ac::AuthPreferenceRequest{false, true});
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->authenticated);
  EXPECT_TRUE(state->remember_me);
  EXPECT_TRUE(state->auto_login);
  EXPECT_TRUE(fake.requests().empty());
  restart();
  EXPECT_EQ(ac::load_auth_store()->auto_login, true);
}

TEST_F(AccountSessionTest, RenewalWithoutRefreshTokenSendsTheAccessToken) {
  const std::string token = sign_in();
  auto store = ac::load_auth_store();
  store->refresh_token.reset();
  store->token_expires_at.reset();
  ASSERT_TRUE(ac::save_auth_store(*store).has_value());
  fake.set_token_lifetimes(std::nullopt, std::nullopt);
  auto state = ac::auth_check_session(settings, std::nullopt);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->message, "授权状态已验证");
  EXPECT_FALSE(state->token_expires_at);
  for (const auto& request : fake.requests()) {
    if (request.path == "/api/token/renew") {
      EXPECT_EQ(request.headers.at("authorization"), "Bearer " + token);
    }
  }
}

TEST(SessionRules, ExpiryIntervalsAreWholeIntegersOnly) {
  ac::set_clock_for_testing(1000);
  const std::pair<json, std::optional<std::int64_t>> cases[] = {
      {json{{"token_expires_in", 3600}}, 4600},  {json{{"token_expires_in", -5}}, 995},
      {json{{"token_expires_in", 3600.0}}, std::nullopt}, {json{{"token_expires_in", "3600"}}, std::nullopt},
      {json{{"token_expires_in", 18446744073709551615ull}}, std::nullopt}, {json::object(), std::nullopt},
      {json{{"token_expires_in", std::numeric_limits<std::int64_t>::max()}}, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [data, expected] : cases) EXPECT_EQ(ac::token_expires_at(data), expected) << data.dump();
  EXPECT_TRUE(ac::access_token_needs_renewal(std::nullopt));
  EXPECT_TRUE(ac::access_token_needs_renewal(1300));
  EXPECT_FALSE(ac::access_token_needs_renewal(1301));
  EXPECT_TRUE(ac::access_token_needs_renewal(std::numeric_limits<std::int64_t>::min()));
  ac::set_clock_for_testing(std::nullopt);
}

TEST_F(AccountSessionTest, CommunityTokenIsTrimmedAndBlankMeansSignedOut) {
  for (const auto& [stored, expected] : {std::pair<std::string, std::string>{"  tok-1 \n", "tok-1"}, {"   ", ""}}) {
    ac::AuthStore store = ac::default_auth_store();
    store.access_token = stored;
    ASSERT_TRUE(ac::save_auth_store(store).has_value());
    auto token = ac::current_software_access_token();
    if (expected.empty()) {
      EXPECT_EQ(token.error(), "请先登录 Quillmar 后再提交反馈");
    } else {
      EXPECT_EQ(token.value_or(""), expected);
    }
  }
}

TEST(SessionRules, RenewalReplyKeepsWhatItDoesNotName) {
  ac::AuthStore store;
  store.access_token = "a";
  store.refresh_token = "r";
  store.refresh_token_expires_at = 5;
  store.user = json{{"email", "x"}};
  ac::apply_access_data(store, json{{"token", "a2"}, {"session", {{"id", 2}}}});
  EXPECT_EQ(store.access_token, "a2");
  EXPECT_EQ(store.refresh_token, "r");
  EXPECT_FALSE(store.refresh_token_expires_at);
  EXPECT_EQ(store.user, json({{"email", "x"}}));
  EXPECT_EQ((*store.session)["id"], 2);
}

TEST(SessionRules, LoginRequestReaderNamesTheRecord) {
  auto read = ac::read_login_request(R"({"email":"a","password":"p","remember_me":true,"auto_login":false})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->password.view(), "p");
  auto wrong = ac::read_login_request("5");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("expected struct LoginRequest"), std::string::npos) << wrong.error();
  EXPECT_NE(ac::read_auth_preference_request(R"({"remember_me":true})").error().find("missing field `auto_login`"),
            std::string::npos);
}

TEST(SessionRules, ReleasedSecretLeavesNoCopyInItsBuffer) {
  ac::SecretText secret(std::string(40, 'p'));
  const char* data = secret.data();
  secret.wipe();
  EXPECT_EQ(std::string(data, 40), std::string(40, '\0'));
}

}  // namespace account_session_test
}  // namespace quillmar::testing
