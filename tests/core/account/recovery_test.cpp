// Registration, e-mail codes and password recovery against the fake service, and a whole
// account flow that leaves no secret in a log line or an account file.
#include <gtest/gtest.h>

#include "tests/core/account/account_fixture.h"

namespace quillmar::testing {
namespace account_recovery_test {

namespace ac = auth_commands;
using nlohmann::json;
using AccountRecoveryTest = AccountTest;

ac::RegisterRequest register_request(const std::string& email, const std::string& password, const std::string& code) {
  ac::RegisterRequest request;
  request.email = email;
  request.password = ac::SecretText(password);
  request.email_code = ac::SecretText(code);
  return request;
}

TEST(RegistrationPassword, RuleTable) {
  const std::string weak_rule = "密码至少 10 位并包含三类字符；或至少 12 位并包含两类字符";
  const std::pair<std::string, std::string> cases[] = {
      {"aB3!aB3!a", "密码至少需要 10 位"},
      {"abcdefgh1!", ""},
      {"abcdefgh12", weak_rule},
      {"abcdefgh1234", ""},
      {"ABCDEFGHIJKL", weak_rule},
      {"中文密码abcdef", weak_rule},
      {"中文密码abcdefgh", ""},
      {"中文密码中文密码中", "密码至少需要 10 位"},
      {" abcdefghi ", weak_rule},
      {" abcdefghij ", ""},
      {" abcdefgh1 ", ""},
  };
  for (const auto& [password, error] : cases) {
    auto checked = ac::validate_registration_password(password);
    EXPECT_EQ(checked.has_value(), error.empty()) << password;
    if (!checked) {
      EXPECT_EQ(checked.error(), error) << password;
    }
  }
}

TEST_F(AccountRecoveryTest, WeakPasswordSendsNothing) {
  auto state = ac::auth_register(settings, register_request("new@example.com", "short", "1"));
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "密码至少需要 10 位");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AccountRecoveryTest, RegistrationRecordsTheAddressAndLeavesTheSession) {
  const std::string token = sign_in();
  ac::SendEmailCodeRequest code_request{" New@Example.com ", std::nullopt};
  ASSERT_TRUE(ac::auth_send_email_code(settings, code_request).has_value());
  const auto code = fake.code_for("new@example.com", "register");
  ASSERT_TRUE(code.has_value());
  auto request = register_request("NEW@example.com", "abcdefgh1!", "  " + *code + " ");
  request.nickname = "  Nick ";
  auto state = ac::auth_register(settings, std::move(request));
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->message, "注册成功，请登录");
  EXPECT_EQ(state->last_email, "new@example.com");
  EXPECT_EQ((*state->user)["nickname"], "Nick");
  EXPECT_TRUE(state->authenticated);  // the earlier sign-in stays
  EXPECT_EQ(ac::current_software_access_token(), token);
  EXPECT_EQ(fake.password_of("new@example.com"), "abcdefgh1!");
  const json body = json::parse(fake.requests().back().body);
  EXPECT_EQ(body["email_code"], *code);
  EXPECT_TRUE(body.contains("device_key_id"));
  EXPECT_FALSE(fake.requests().back().headers.contains("authorization"));
}

TEST_F(AccountRecoveryTest, CooldownIsSharedAcrossSpellingsAndCountsDown) {
  ac::set_clock_for_testing(10'000);
  ASSERT_TRUE(ac::auth_send_email_code(settings, {"  Ä@Example.COM ", "register"}).has_value());
  EXPECT_EQ(json::parse(fake.requests().back().body)["email"], "ä@example.com");
  ac::set_clock_for_testing(10'015);
  auto again = ac::auth_send_email_code(settings, {"ä@example.com", "Register "});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "验证码发送过于频繁，请 45 秒后再试");
  EXPECT_EQ(fake.count("/api/email/send-code"), 1);
  ac::set_clock_for_testing(9'900);
  EXPECT_EQ(ac::enforce_email_code_send_cooldown("ä@example.com", "register").error(),
            "验证码发送过于频繁，请 160 秒后再试");
  ac::set_clock_for_testing(10'060);
  auto later = ac::auth_send_email_code(settings, {"ä@example.com", "Register "});
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(json::parse(fake.requests().back().body)["purpose"], "Register ");
  EXPECT_EQ(ac::email_code_cooldown_key(" A@B ", " Register "), "register:a@b");
}

TEST_F(AccountRecoveryTest, RefusedSendRecordsNoCooldown) {
  fake.reject("/api/email/send-code", 429, "RATE_LIMITED", "稍后再试");
  auto refused = ac::auth_send_email_code(settings, {kEmail, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "RATE_LIMITED: 稍后再试");
  fake.clear("/api/email/send-code");
  EXPECT_TRUE(ac::auth_send_email_code(settings, {kEmail, std::nullopt}).has_value());
}

TEST_F(AccountRecoveryTest, RecoveryAndResetSetANewPassword) {
  auto requested = ac::auth_request_password_recover(settings, {" USER@example.com"});
  ASSERT_TRUE(requested.has_value()) << requested.error();
  EXPECT_EQ(requested->message, "验证码已发送");
  const auto code = fake.code_for(kEmail, "recover");
  ASSERT_TRUE(code.has_value());
  ac::ResetPasswordRequest reset{kEmail, ac::SecretText(" " + *code), ac::SecretText("new")};
  auto done = ac::auth_reset_password(settings, std::move(reset));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->message, "密码已重置，请重新登录");
  EXPECT_EQ(fake.password_of(kEmail), "new");
  EXPECT_EQ(done->last_email, kEmail);
}

TEST_F(AccountRecoveryTest, RegistrationReplyWithoutDataKeepsTheUser) {
  auto store = ac::default_auth_store();
  store.user = json{{"email", "kept@example.com"}};
  ASSERT_TRUE(ac::save_auth_store(store).has_value());
  fake.malform("/api/register", 200, R"({"success":true,"data":null})");
  auto kept = ac::auth_register(settings, register_request("x@example.com", "abcdefgh1!", "c"));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ((*kept->user)["email"], "kept@example.com");
  fake.malform("/api/register", 200, R"({"success":true,"data":{}})");
  auto cleared = ac::auth_register(settings, register_request("x@example.com", "abcdefgh1!", "c"));
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->user);
}

TEST(RecoveryRequests, ReadersNameTheirRecords) {
  EXPECT_NE(ac::read_register_request(R"({"email":"a","password":"p"})").error().find("missing field `email_code`"),
            std::string::npos);
  EXPECT_NE(ac::read_reset_password_request("[]").error().find("ResetPasswordRequest"), std::string::npos);
  auto code = ac::read_send_email_code_request(R"({"email":"a","purpose":null})");
  ASSERT_TRUE(code.has_value());
  EXPECT_FALSE(code->purpose);
  EXPECT_TRUE(ac::read_recover_request(R"({"email":"a","extra":1})").has_value());
}

// Every file of the account folder, read whole.
std::string account_files(const std::filesystem::path& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) all += read_file(entry.path()) + "\n";
  }
  return all;
}

TEST_F(AccountRecoveryTest, NoSecretReachesALogLineOrAnAccountFile) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(ac::auth_send_email_code(settings, {"fresh@example.com", std::nullopt}).has_value());
  const std::string code = *fake.code_for("fresh@example.com", "register");
  ASSERT_TRUE(ac::auth_register(settings, register_request("fresh@example.com", "Secret-Pass-42", code)).has_value());
  auto login = login_request();
  login.email = "fresh@example.com";
  login.password = ac::SecretText("Secret-Pass-42");
  ASSERT_TRUE(ac::auth_login(settings, std::move(login)).has_value());
  fake.expire_access_tokens();
  ASSERT_TRUE(ac::auth_check_session(settings, std::nullopt).has_value());
  ASSERT_TRUE(ac::auth_request_password_recover(settings, {"fresh@example.com"}).has_value());
  const std::string recover_code = *fake.code_for("fresh@example.com", "recover");
  ASSERT_TRUE(ac::auth_reset_password(settings, {"fresh@example.com", ac::SecretText(recover_code),
                                                 ac::SecretText("Another-Pass-43")})
                  .has_value());
  ASSERT_TRUE(ac::auth_logout(settings).has_value());
  const std::string logs = ::testing::internal::GetCapturedStderr();
  const std::string files = account_files(auth_folder());
  std::vector<std::string> secrets = fake.issued_tokens();
  secrets.insert(secrets.end(), {"Secret-Pass-42", "Another-Pass-43", code, recover_code});
  ASSERT_GE(secrets.size(), 8u);
  for (const auto& secret : secrets) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    EXPECT_EQ(files.find(secret), std::string::npos) << secret;
  }
}

}  // namespace account_recovery_test
}  // namespace quillmar::testing
