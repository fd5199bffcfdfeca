// The device key file, the device payload and the signed requests against the fake
// service, which checks every signature.
#include <gtest/gtest.h>

#include "core/base/hash.h"
#include "tests/core/account/account_fixture.h"

namespace quillmar::testing {
namespace account_signing_test {

namespace ac = auth_commands;
using nlohmann::json;

class AccountSigningTest : public AccountTest {
 protected:
  std::filesystem::path key_file() const { return auth_folder() / "device-key-v1.json"; }

  // A key file with one member replaced, written back as the program writes it.
  void edit_key_file(const std::string& member, const json& value) {
    json file = json::parse(read_file(key_file()));
    file[member] = value;
    write_file(key_file(), file.dump(2));
  }
};

TEST_F(AccountSigningTest, FirstSignedRequestCreatesTheKeyAndRegistersOncePerToken) {
  const std::string token = sign_in();
  const int before = fake.challenges_issued();
  ASSERT_TRUE(std::filesystem::exists(key_file()));  // sign-in's payload made it
  auto me = ac::post_json(settings, "/api/me", std::string_view(token), json::object());
  ASSERT_TRUE(me.has_value()) << me.error();
  auto again = ac::post_json(settings, "/api/me", std::string_view(token), json::object());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(fake.registrations().size(), 1u);
  EXPECT_EQ(fake.challenges_issued(), before + 2);

  const json file = json::parse(read_file(key_file()));
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["algorithm"], "p256-sha256-fixed-v1");
  EXPECT_EQ(file["keyId"].get<std::string>().size(), 43u);
  EXPECT_EQ(file["publicKey"].get<std::string>().size(), 87u);
  EXPECT_EQ(file["nonce"].get<std::string>().size(), 16u);
  EXPECT_EQ(read_file(key_file()).back(), '}');
  EXPECT_EQ(read_file(key_file()).find("{\n  \"version\": 1,\n  \"algorithm\""), 0u);

  // A new run registers the same key again for the same token.
  ac::forget_device_registrations_for_testing();
  ASSERT_TRUE(ac::post_json(settings, "/api/me", std::string_view(token), json::object()).has_value());
  EXPECT_EQ(fake.registrations().size(), 2u);
}

TEST_F(AccountSigningTest, TamperedSignatureIsRefusedByTheService) {
  const std::string token = sign_in();
  ASSERT_TRUE(ac::ensure_device_key_registered(settings, token).has_value());
  const std::string body = "{}";
  ac::HeaderSet headers = ac::base_headers();
  headers.emplace_back("Authorization", "Bearer " + token);
  ASSERT_TRUE(ac::add_device_signature_headers(settings, headers, "/api/me", body, token).has_value());
  for (auto& [name, value] : headers) {
    if (name == "X-Device-Signature") value[10] = value[10] == 'A' ? 'B' : 'A';
  }
  auto reply = ac::send_json(settings, "/api/me", headers, body);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("DEVICE_SIGNATURE_INVALID: ")) << reply.error();
  EXPECT_FALSE(ac::should_clear_auth_after_online_error(reply.error()));
}

TEST_F(AccountSigningTest, OnlyTheListedPathsWithATokenAreSigned) {
  const std::string token = sign_in();
  struct Case {
    std::string path;
    bool with_token;
    bool signed_expected;
  };
  const Case cases[] = {{"/api/me", false, false},      {"/api/logout", false, false}, {"/api/me/", true, false},
                        {"/API/ME", true, false},       {"/api/login", true, false},   {"/api/me", true, true},
                        {"/api/token/renew", false, false}};
  for (const auto& c : cases) {
    const std::size_t before = fake.requests().size();
    (void)ac::post_json(settings, c.path, c.with_token ? std::optional<std::string_view>(token) : std::nullopt,
                        json::object());
    const auto seen = fake.requests();
    const auto& last = seen.back();
    EXPECT_EQ(last.path, c.path);
    EXPECT_EQ(last.headers.contains("authorization"), c.with_token) << c.path;
    EXPECT_EQ(last.headers.contains("x-device-signature"), c.signed_expected) << c.path;
    EXPECT_EQ(last.headers.contains("x-device-key-id"), c.signed_expected) << c.path;
    EXPECT_EQ(seen.size() - before > 1, c.signed_expected) << c.path;
  }
  EXPECT_TRUE(ac::requires_device_signature("/api/profile/email-code"));
  EXPECT_FALSE(ac::requires_device_signature("/api/profile/update "));
}

TEST_F(AccountSigningTest, DamagedKeyFilesFailWithTheirTextsAndStay) {
  ASSERT_TRUE(ac::load_or_create_device_key().has_value());
  const std::string original = read_file(key_file());
  struct Case {
    std::string member;
    json value;
    std::string error_start;
  };
  const json file = json::parse(original);
  std::string padded_nonce = file["nonce"].get<std::string>() + "==";
  std::string other_id = file["keyId"].get<std::string>();
  other_id[0] = other_id[0] == 'A' ? 'B' : 'A';
  const Case cases[] = {
      {"keyId", other_id, "设备密钥标识不匹配"},
      {"version", 2, "设备密钥版本不受支持，请更新客户端"},
      {"version", 300, "设备密钥文件已损坏：invalid value: integer `300`, expected u8"},
      {"algorithm", "p256-other", "设备密钥版本不受支持，请更新客户端"},
      {"nonce", padded_nonce, "设备密钥随机数格式错误"},
      {"nonce", "AAAAAAAAAAAAAAA", "设备密钥随机数长度错误"},
      {"ciphertext", "!!", "设备密钥密文格式错误"},
      {"publicKey", nullptr, "设备密钥文件已损坏：invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    write_file(key_file(), original);
    edit_key_file(c.member, c.value);
    const std::string damaged = read_file(key_file());
    auto key = ac::load_or_create_device_key();
    ASSERT_FALSE(key.has_value()) << c.member;
    EXPECT_TRUE(key.error().starts_with(c.error_start)) << key.error();
    EXPECT_EQ(read_file(key_file()), damaged);
  }
  write_file(key_file(), "[1]");
  auto array = ac::load_or_create_device_key();
  ASSERT_FALSE(array.has_value());
  EXPECT_NE(array.error().find("expected struct DeviceKeyFile"), std::string::npos) << array.error();
  write_file(key_file(), R"({"version":1})");
  auto missing = ac::load_or_create_device_key();
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `algorithm`"), std::string::npos) << missing.error();
}

TEST_F(AccountSigningTest, NewDeviceIdentifierMakesTheOldKeyUnopenable) {
  ASSERT_TRUE(ac::load_or_create_device_key().has_value());
  write_file(auth_folder() / "device_id", "quillmar-some-other-machine");
  auto key = ac::load_or_create_device_key();
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), "授权敏感状态解密失败，可能不属于当前设备");
  // Removing the file is what lets a new key be made.
  std::filesystem::remove(key_file());
  EXPECT_TRUE(ac::load_or_create_device_key().has_value());
}

TEST_F(AccountSigningTest, ChallengeWithoutTextIsNotSigned) {
  const std::string token = sign_in();
  ASSERT_TRUE(ac::ensure_device_key_registered(settings, token).has_value());
  for (const std::string body : {R"({"success":true,"data":{"challenge":5}})", R"({"success":true})"}) {
    fake.malform("/api/device/challenge", 200, body);
    ac::HeaderSet headers;
    auto added = ac::add_device_signature_headers(settings, headers, "/api/me", "{}", token);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), "授权服务器未返回设备挑战");
    EXPECT_TRUE(headers.empty());
  }
  fake.malform("/api/device/challenge", 200, R"({"success":true,"data":{"challenge":""}})");
  ac::HeaderSet headers;
  EXPECT_TRUE(ac::add_device_signature_headers(settings, headers, "/api/me", "{}", token).has_value());
}

TEST(DeviceSigning, TimestampRules) {
  ac::set_clock_for_testing(1'700'000'000);
  const std::pair<json, std::string> cases[] = {
      {json{{"server_time", 1234}}, "1234"},
      {json{{"server_time", "1234"}}, "1234"},
      {json{{"server_time", 0}}, "1700000000"},
      {json{{"server_time", 0}, {"expires_in", 60}}, "1700000000"},
      {json{{"expires_at", "2023-11-14T22:14:20Z"}, {"expires_in", 120}}, "1699999940"},
      {json{{"expires_at", " 2023-11-14T23:14:20+01:00 "}, {"expires_in", "90"}}, "1699999970"},
      {json{{"expires_at", "2023-11-14T22:14:20.5Z"}, {"expires_in", -5}}, "1700000060"},
      {json{{"expires_at", "not a time"}, {"expires_in", 60}}, "1700000000"},
      {json::object(), "1700000000"},
  };
  for (const auto& [data, expected] : cases) EXPECT_EQ(ac::device_signature_timestamp(data), expected) << data.dump();
  ac::set_clock_for_testing(std::nullopt);
}

TEST(DeviceSigning, ProofLinesAndRegistrationKey) {
  const std::string proof = ac::device_proof("post", "/api/me", "", "12", "ch", "kid");
  EXPECT_EQ(proof, "quillmar-device-proof-v1\nPOST\n/api/me\n"
                   "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n12\nch\nkid");
  EXPECT_EQ(ac::device_registration_cache_key("tok", "kid"), hash::sha256_hex("tok|kid"));
}

TEST_F(AccountSigningTest, PayloadDescribesThisDevice) {
  auto payload = ac::device_payload();
  ASSERT_TRUE(payload.has_value()) << payload.error();
  auto id = ac::load_or_create_device_id();
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(id->starts_with("quillmar-"));
  EXPECT_EQ(id->size(), 45u);
  EXPECT_EQ((*payload)["device_id"], *id);
  EXPECT_EQ((*payload)["device_fingerprint"].get<std::string>().size(), 43u);
  EXPECT_EQ((*payload)["device_key_algorithm"], "p256-sha256-fixed-v1");
  EXPECT_EQ((*payload)["app_version"], "6.1.9");
  EXPECT_EQ(payload->size(), 7u);
}

}  // namespace account_signing_test
}  // namespace quillmar::testing
