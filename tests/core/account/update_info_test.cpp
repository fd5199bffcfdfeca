// The update-information check: the version rule, the update decision, the reader of the
// reply's data, and the whole check against the fake service's update route.
#include "core/account/update_info.h"

#include <gtest/gtest.h>

#include "tests/support/fake_account_service.h"
#include "tests/support/fake_update_route.h"
#include "tests/support/https_loopback.h"

namespace quillmar::testing {
namespace update_info_test {

namespace ac = auth_commands;

TEST(UpdateVersionRule, ReadsThreeNumericPieces) {
  struct Case {
    const char* text;
    ac::UpdateVersion version;
  };
  const Case cases[] = {
      {"6.1.10", {6, 1, 10}},
      {"6.2", {6, 2, 0}},
      {"  6.1.9\t", {6, 1, 9}},
      {"\u30006.1.9\u3000", {6, 1, 9}},
      {"V6.1.9", {6, 1, 9}},
      {"6.1.9-rc2", {6, 1, 92}},
      {"6.1.3-rc1", {6, 1, 31}},
      {"6.1.9.7", {6, 1, 9}},
      {"a2.b.", {2, 0, 0}},
      {"", {0, 0, 0}},
      {"18446744073709551615.18446744073709551616.1", {18446744073709551615ull, 0, 1}},
      {"00000000000000000000018446744073709551615.1.1", {18446744073709551615ull, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(ac::parse_update_version(c.text), c.version) << c.text;
}

TEST(UpdateVersionRule, AnUpdateNeedsBothFlagsAVersionAndAGreaterTriple) {
  struct Case {
    bool enabled;
    bool has_update;
    const char* latest;
    bool expected;
  };
  const Case cases[] = {
      {true, true, "6.1.10", true},   {true, true, "6.1.9", false},  {true, true, "6.2", true},
      {true, true, "V6.1.9", false},  {true, true, "6.1.9-rc2", true}, {true, true, "6.1.9.7", false},
      {true, true, "   ", false},     {false, true, "7.0.0", false}, {true, false, "7.0.0", false},
      {true, true, "6.0.99", false},  {true, true, "99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ac::validated_has_update(c.enabled, c.has_update, c.latest, "6.1.9"), c.expected)
        << c.enabled << c.has_update << " " << c.latest;
  }
}

TEST(UpdateDataReader, ReadsObjectsAndArraysAndRefusesWrongTypes) {
  auto full = ac::read_update_data(
      R"({"success":true,"data":{"enabled":true,"has_update":true,"latest_version":"7.0","title":"T","extra":1,)"
      R"("announcement":"A","notes":"N","url":"https://x","published_at":"2026"}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (ac::ServerAppUpdateInfo{true, true, "7.0", "T", "A", "N", "https://x", "2026"}));

  auto positional = ac::read_update_data(R"({"success":true,"data":[true,false,"7.0"]})");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_TRUE(positional->enabled);
  EXPECT_EQ(positional->latest_version, "7.0");

  for (const char* body : {R"({"success":true})", R"({"success":true,"data":null})", R"({"success":true,"data":{}})"}) {
    auto empty = ac::read_update_data(body);
    ASSERT_TRUE(empty) << body;
    EXPECT_EQ(*empty, ac::ServerAppUpdateInfo{}) << body;
  }

  for (const char* body : {R"({"success":true,"data":{"title":null}})", R"({"success":true,"data":{"enabled":"yes"}})",
                           R"({"success":true,"data":{"url":"a","url":"b"}})",
                           R"({"success":true,"data":[1,2,3,4,5,6,7,8,9]})", R"({"success":true,"data":"text"})"}) {
    auto refused = ac::read_update_data(body);
    ASSERT_FALSE(refused) << body;
    EXPECT_NE(refused.error().find("line 1 column"), std::string::npos) << refused.error();
  }
  EXPECT_NE(ac::read_update_data(R"({"success":true,"data":7})").error().find("struct ServerAppUpdateInfo"),
            std::string::npos);
}

TEST(UpdateDataReader, TheResultsJsonHasCamelCaseKeysInOrder) {
  const auto json = ac::update_info_json({true, true, "6.1.9", "7.0", "t", "a", "n", "u", "p"});
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "hasUpdate", "currentVersion", "latestVersion", "title",
                                            "announcement", "notes", "url", "publishedAt"}));
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.server_url = fake.base_url();
    settings.ca_file = fake.ca_file();
  }
  FakeAccountService fake;
  FakeUpdateRoute route{fake};
  ac::AccountSettings settings = ac::update_check_settings();
};

TEST_F(UpdateCheckTest, SendsVersionPlatformAndArchAndNoAccountHeaders) {
  route.answer_data(FakeUpdateRoute::update_data("6.1.10"));
  auto info = ac::app_get_update_info(settings);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->has_update);
  EXPECT_EQ(info->current_version, ac::app_version());
  EXPECT_EQ(info->latest_version, "6.1.10");
  EXPECT_EQ(info->url, "https://example.com/dl");
  const auto seen = route.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query.at("version"), ac::app_version());
  EXPECT_EQ(seen[0].query.at("platform"), "linux");
  EXPECT_EQ(seen[0].query.at("arch"), ac::update_arch());
  EXPECT_NE(ac::update_arch(), "aarch64");
  for (const char* header : {"user-agent", "authorization", "x-device-id"}) EXPECT_EQ(seen[0].headers.count(header), 0u);
}

TEST_F(UpdateCheckTest, RepliesBecomeResultsOrTheirTexts) {
  struct Case {
    int status;
    std::string body;
    std::string error_prefix;  // empty: accepted
  };
  const Case cases[] = {
      {404, R"({"success":true,"data":{"enabled":true,"has_update":false,"latest_version":"6.1.9"}})", ""},
      {200, R"({"success":true})", ""},
      {503, "<html><body>down</body></html>", "更新服务器响应格式错误："},
      {500, R"({"success":false})", "更新检查失败：HTTP 500"},
      {200, R"({"success":false,"code":"X","message":"停用"})", "停用"},
      {200, R"({"success":true,"data":{"title":null}})", "更新信息格式错误："},
  };
  for (const auto& c : cases) {
    route.answer(c.status, c.body);
    auto info = ac::app_get_update_info(settings);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(info) << c.body << " " << info.error();
      EXPECT_FALSE(info->has_update);
      EXPECT_EQ(info->current_version, ac::app_version());
    } else {
      ASSERT_FALSE(info) << c.body;
      EXPECT_TRUE(info.error().starts_with(c.error_prefix)) << info.error();
    }
  }
  route.answer(200, R"({"success":false,"message":""})");
  EXPECT_EQ(ac::app_get_update_info(settings).error(), "") << "an empty message is passed on unchanged";
}

TEST_F(UpdateCheckTest, NoReplyInTimeOrNoServiceCannotConnect) {
  ac::AccountSettings hasty = settings;
  hasty.exchange_timeout = std::chrono::milliseconds(300);
  fake.delay(kUpdateInfoPath, std::chrono::milliseconds(1500));
  auto late = ac::app_get_update_info(hasty);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().starts_with("无法连接更新服务器：")) << late.error();

  ac::AccountSettings closed = settings;
  closed.server_url = "https://127.0.0.1:" + std::to_string(unused_loopback_port());
  auto refused = ac::app_get_update_info(closed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("无法连接更新服务器：")) << refused.error();
}

TEST(UpdateCheckPath, ValuesAreQueryEncoded) {
  EXPECT_EQ(ac::update_info_path("6.1.9 b"), "/api/app/update-info?version=6.1.9%20b&platform=linux&arch=" +
                                                ac::query_encode(ac::update_arch()));
}

}  // namespace update_info_test
}  // namespace quillmar::testing
