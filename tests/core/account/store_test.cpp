// The session vault and the session store: sealing, migration of older files, the memory
// copy, remember-me off, file modes and the exact file written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/account/base64url.h"
#include "tests/core/account/account_fixture.h"

namespace quillmar::testing {
namespace account_store_test {

namespace ac = auth_commands;
using nlohmann::json;

class AccountStoreTest : public AccountTest {
 protected:
  std::filesystem::path state_file() const { return auth_folder() / "auth_state.json"; }

  static ac::AuthStore signed_in(const std::string& access, const std::string& refresh) {
    ac::AuthStore store = ac::default_auth_store();
    store.access_token = access;
    store.refresh_token = refresh;
    store.token_expires_at = 2000;
    store.user = json{{"email", "u@example.com"}, {"tags", json::array()}};
    store.session = json{{"id", "s1"}};
    store.last_email = "u@example.com";
    return store;
  }

  static int mode_of(const std::filesystem::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return static_cast<int>(info.st_mode & 0777);
  }

  // A vault of the given version sealed under the version 1 key, as earlier releases wrote it.
  static json version1_vault(int version, const ac::SensitiveAuthStore& tokens) {
    auto key = ac::auth_encryption_key_v1();
    auto sealed = ac::seal_auth_vault(*key, ac::sensitive_auth_json(tokens));
    return json{{"version", version},
                {"provider", "local-aes"},
                {"nonce", ac::base64url_encode(sealed->nonce)},
                {"ciphertext", ac::base64url_encode(sealed->sealed)}};
  }
};

TEST_F(AccountStoreTest, TwoSealsDifferAndBothOpen) {
  const ac::SensitiveAuthStore tokens{"access-1", std::nullopt};
  auto first = ac::seal_sensitive_auth(tokens);
  auto second = ac::seal_sensitive_auth(tokens);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->ciphertext, second->ciphertext);
  EXPECT_EQ(first->nonce->size(), 16u);
  for (const auto& vault : {*first, *second}) {
    auto opened = ac::decrypt_auth_store_vault(vault);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->access_token, "access-1");
    EXPECT_FALSE(opened->refresh_token);
  }
}

TEST_F(AccountStoreTest, VaultOpensOnlyWithTheSameIdentifierAndSecret) {
  auto vault = ac::seal_sensitive_auth({"a", "r"});
  ASSERT_TRUE(vault.has_value());
  const std::string id = read_file(auth_folder() / "device_id");
  const std::string secret = read_file(auth_folder() / "vault-secret");
  EXPECT_EQ(mode_of(auth_folder() / "vault-secret"), 0600);
  EXPECT_EQ(ac::base64url_decode(secret)->size(), 32u);

  write_file(auth_folder() / "device_id", "quillmar-elsewhere");
  auto other_device = ac::decrypt_auth_store_vault(*vault);
  ASSERT_FALSE(other_device.has_value());
  EXPECT_EQ(other_device.error(), "授权敏感状态解密失败，可能不属于当前设备");

  write_file(auth_folder() / "device_id", id);
  std::vector<unsigned char> other(32, 7);
  write_file(auth_folder() / "vault-secret", ac::base64url_encode(other));
  auto other_secret = ac::decrypt_auth_store_vault(*vault);
  ASSERT_FALSE(other_secret.has_value());
  EXPECT_EQ(other_secret.error(), "授权敏感状态解密失败，可能不属于当前设备");

  write_file(auth_folder() / "vault-secret", secret);
  EXPECT_TRUE(ac::decrypt_auth_store_vault(*vault).has_value());
  // The identifier alone, which every device payload carries, is not the key.
  auto id_only_key = ac::vault_key_v2(id, {});
  auto nonce = ac::base64url_decode(*vault->nonce);
  auto sealed = ac::base64url_decode(vault->ciphertext);
  EXPECT_FALSE(ac::open_auth_vault(id_only_key, *nonce, *sealed).has_value());
}

TEST_F(AccountStoreTest, VaultChecksComeInOrder) {
  auto good = ac::seal_sensitive_auth({"a", std::nullopt});
  ASSERT_TRUE(good.has_value());
  struct Case {
    ac::EncryptedAuthVault vault;
    std::string error;
  };
  auto with = [&](auto change) {
    ac::EncryptedAuthVault vault = *good;
    change(vault);
    return vault;
  };
  const Case cases[] = {
      {with([](auto& v) { v.provider = "windows-dpapi"; v.nonce.reset(); }), "授权敏感状态加密版本不支持当前系统"},
      {with([](auto& v) { v.nonce.reset(); }), "授权敏感状态缺少随机数。"},
      {with([](auto& v) { *v.nonce += "="; }), "授权敏感状态随机数编码错误。"},
      {with([](auto& v) { v.nonce = "AAAAAAAAAAAAAAA"; }), "授权敏感状态随机数长度错误。"},
      {with([](auto& v) { v.nonce = "AAAAAAAAAAAAAAAAAA"; }), "授权敏感状态随机数长度错误。"},
      {with([](auto& v) { v.ciphertext = "=="; }), "授权敏感状态密文编码错误"},
      {with([](auto& v) { v.ciphertext = "AAAA"; }), "授权敏感状态解密失败，可能不属于当前设备"},
      {with([](auto& v) { v.version = 1; }), "授权敏感状态解密失败，可能不属于当前设备"},
  };
  for (const auto& c : cases) {
    auto opened = ac::decrypt_auth_store_vault(c.vault);
    ASSERT_FALSE(opened.has_value()) << c.error;
    EXPECT_EQ(opened.error(), c.error);
  }
  EXPECT_TRUE(ac::decrypt_auth_store_vault(with([](auto& v) { v.provider = "other"; v.version = 7; })).has_value());
}

TEST_F(AccountStoreTest, ClearTokensInTheFileAreSealedOnFirstLoad) {
  write_file(state_file(), R"({"accessToken":"clear-access","refreshToken":"clear-refresh","unknown":1})");
  auto store = ac::load_auth_store();
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(store->access_token, "clear-access");
  const std::string written = read_file(state_file());
  EXPECT_EQ(written.find("clear-access"), std::string::npos);
  EXPECT_EQ(written.find("clear-refresh"), std::string::npos);
  EXPECT_EQ(written.find("unknown"), std::string::npos);
  const json file = json::parse(written);
  EXPECT_TRUE(file["accessToken"].is_null());
  EXPECT_EQ(file["encryptedAuth"]["version"], 2);
  restart();
  auto reread = ac::load_auth_store();
  ASSERT_TRUE(reread.has_value()) << reread.error();
  EXPECT_EQ(reread->refresh_token, "clear-refresh");
}

TEST_F(AccountStoreTest, OldVaultsAreSealedAgainAsVersionTwo) {
  for (int version : {0, 1}) {
    restart();
    const json file = {{"rememberMe", true},
                       {"accessToken", "stale-clear"},
                       {"encryptedAuth", version1_vault(version, {"old-access", "old-refresh"})}};
    write_file(state_file(), file.dump());
    auto store = ac::load_auth_store();
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->access_token, "old-access");
    EXPECT_EQ(store->refresh_token, "old-refresh");
    const json rewritten = json::parse(read_file(state_file()));
    EXPECT_EQ(rewritten["encryptedAuth"]["version"], 2) << version;
    restart();
    EXPECT_EQ(ac::load_auth_store()->access_token, "old-access");
  }
}

TEST_F(AccountStoreTest, UnopenableFileFailsEveryLoadAndStaysUntilASave) {
  const json file = {{"encryptedAuth", {{"version", 2}, {"provider", "windows-dpapi"}, {"ciphertext", "AAAA"}}}};
  write_file(state_file(), file.dump());
  for (int i = 0; i < 2; ++i) {
    auto store = ac::load_auth_store();
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(), "授权敏感状态加密版本不支持当前系统");
  }
  EXPECT_EQ(read_file(state_file()), file.dump());
  for (const std::string broken : {R"({"rememberMe":null})", R"({"tokenExpiresAt":1.5})", R"({"encryptedAuth":{}})", "{"}) {
    write_file(state_file(), broken);
    auto store = ac::load_auth_store();
    ASSERT_FALSE(store.has_value()) << broken;
    EXPECT_TRUE(store.error().starts_with("授权状态文件已损坏：")) << store.error();
  }
}

// What the program did not put at its records' names: a link to a file of the user's or a
// named pipe. None is read (a pipe is not waited on): the store reads as no store, the
// device identifier is made anew, and the next writes put files of the program's own there
// without writing through a link.
TEST_F(AccountStoreTest, ALinkOrAPipeAtARecordsNameIsNotReadAndIsReplaced) {
  const std::string user_text = R"({"lastEmail":"someone@example.com"})";
  const std::filesystem::path user_file = home.home() / "notes.json";
  const struct {
    const char* what;
    bool pipe;
  } cases[] = {{"a link to the user's file", false}, {"a named pipe", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(auth_folder());
    for (const std::filesystem::path& name : {state_file(), auth_folder() / "device_id"}) {
      std::filesystem::remove(name);
      if (c.pipe) {
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
      } else {
        write_file(user_file, user_text);
        std::filesystem::create_symlink(user_file, name);
      }
    }
    auto store = ac::load_auth_store();
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_NE(store->last_email, std::optional<std::string>("someone@example.com")) << "not the user's file";
    auto id = ac::load_or_create_device_id();
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_TRUE(id->starts_with("quillmar-")) << *id;
    ASSERT_TRUE(ac::save_auth_store(signed_in("a", "r")));
    for (const std::filesystem::path& name : {state_file(), auth_folder() / "device_id"}) {
      EXPECT_EQ(std::filesystem::symlink_status(name).type(), std::filesystem::file_type::regular) << name;
    }
    if (!c.pipe) {
      EXPECT_EQ(read_file(user_file), user_text);
    }
  }
}

TEST_F(AccountStoreTest, RememberMeOffKeepsTheSessionOnlyInThisRun) {
  ac::AuthStore store = signed_in("live-access", "live-refresh");
  store.remember_me = false;
  ASSERT_TRUE(ac::save_auth_store(store).has_value());
  EXPECT_EQ(read_file(state_file()),
            "{\n  \"accessToken\": null,\n  \"refreshToken\": null,\n  \"tokenExpiresAt\": null,\n"
            "  \"refreshTokenExpiresAt\": null,\n  \"rememberMe\": false,\n  \"autoLogin\": false,\n"
            "  \"user\": null,\n  \"session\": null,\n  \"lastEmail\": \"u@example.com\",\n  \"encryptedAuth\": null\n}");
  auto same_run = ac::load_auth_store_with_source();
  ASSERT_TRUE(same_run.has_value());
  EXPECT_FALSE(same_run->second);
  EXPECT_EQ(same_run->first.access_token, "live-access");
  EXPECT_EQ(ac::current_software_access_token(), "live-access");
  restart();
  auto next_run = ac::load_auth_store_for_startup();
  ASSERT_TRUE(next_run.has_value());
  EXPECT_FALSE(next_run->access_token);
  EXPECT_FALSE(next_run->remember_me);
}

TEST_F(AccountStoreTest, WrittenFileHasTheFixedFormAndPrivateModes) {
  std::filesystem::create_directories(auth_folder());
  std::filesystem::permissions(auth_folder(), std::filesystem::perms(0755));
  ASSERT_TRUE(ac::save_auth_store(signed_in("access.1", "refresh.1")).has_value());
  const std::string text = read_file(state_file());
  const std::string vault_start = "  \"encryptedAuth\": {\n    \"version\": 2,\n    \"provider\": \"local-aes\",\n"
                                  "    \"nonce\": \"";
  const std::string head =
      "{\n  \"accessToken\": null,\n  \"refreshToken\": null,\n  \"tokenExpiresAt\": 2000,\n"
      "  \"refreshTokenExpiresAt\": null,\n  \"rememberMe\": true,\n  \"autoLogin\": true,\n"
      "  \"user\": {\n    \"email\": \"u@example.com\",\n    \"tags\": []\n  },\n"
      "  \"session\": {\n    \"id\": \"s1\"\n  },\n  \"lastEmail\": \"u@example.com\",\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(head.size(), vault_start.size()), vault_start);
  EXPECT_NE(text.find("\",\n    \"ciphertext\": \""), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"\n  }\n}"));
  EXPECT_EQ(text.find("access.1"), std::string::npos);  // "." is outside Base64url
  EXPECT_EQ(mode_of(state_file()), 0600);
  EXPECT_EQ(mode_of(auth_folder()), 0700);
  EXPECT_EQ(mode_of(auth_folder() / "device_id"), 0600);
  ac::AuthStore empty = ac::default_auth_store();
  ASSERT_TRUE(ac::save_auth_store(empty).has_value());
  EXPECT_TRUE(json::parse(read_file(state_file()))["encryptedAuth"].is_null());
}

TEST_F(AccountStoreTest, MigrationDropsLegacyFieldsAndNormalisesAutoLogin) {
  struct Case {
    json file;
    bool rewritten;
    bool auto_login;
  };
  const Case cases[] = {
      {json{{"savedPassword", "p"}}, true, true},
      {json{{"legacyPasswordReference", "ref"}, {"rememberMe", false}}, true, false},
      {json{{"rememberMe", true}}, false, true},
      {json{{"rememberMe", false}, {"autoLogin", true}}, false, false},
  };
  for (const auto& c : cases) {
    restart();
    write_file(state_file(), c.file.dump());
    auto store = ac::load_auth_store();
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->auto_login, c.auto_login) << c.file.dump();
    EXPECT_FALSE(store->legacy_saved_password || store->legacy_password_reference);
    EXPECT_EQ(read_file(state_file()) != c.file.dump(), c.rewritten) << c.file.dump();
    EXPECT_EQ(read_file(state_file()).find("assword"), std::string::npos);
  }
}

TEST_F(AccountStoreTest, StartupLoadWritesTheMarkerOnceAndNoStateFile) {
  auto store = ac::load_auth_store_for_startup();
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(store->remember_me);
  EXPECT_EQ(store->auto_login, true);
  EXPECT_EQ(read_file(auth_folder() / "keychain_cleanup_v1.done"), "done");
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST_F(AccountStoreTest, SessionEmailPrefersTheUserRecord) {
  struct Case {
    std::optional<json> user;
    std::optional<std::string> last;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {json{{"email", "  Ä@Example.COM "}}, "x@y", "ä@example.com"},
      {json{{"email", "   "}}, "x@y", std::nullopt},
      {json{{"email", 5}}, " X@Y ", "x@y"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ac::AuthStore store;
    store.user = c.user;
    store.last_email = c.last;
    EXPECT_EQ(ac::auth_email_for_password_store(store), c.expected);
  }
}

TEST(AccountFolder, WithoutUsableHomeThereIsNoFolder) {
  ScopedEnv env;
  env.unset("XDG_DATA_HOME");
  env.set("HOME", "   ");
  auto folder = ac::auth_dir();
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "无法解析授权状态目录");
  env.unset("HOME");
  EXPECT_EQ(ac::load_or_create_device_id().error(), "无法解析授权状态目录");
  env.set("XDG_DATA_HOME", "relative/path");
  EXPECT_FALSE(ac::auth_dir().has_value());
}

TEST(AccountFolder, DeviceIdentifierFileRules) {
  ScopedHome home;
  const auto folder = ac::auth_dir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, home.home() / ".local/share/quillmar/Auth");
  write_file(*folder / "device_id", "   \n");
  auto fresh = ac::load_or_create_device_id();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->starts_with("quillmar-"));
  write_file(*folder / "device_id", "  anything-at-all \n");
  EXPECT_EQ(ac::load_or_create_device_id(), "anything-at-all");
  const auto parts = ac::stable_device_parts();
  ASSERT_GE(parts.size(), 2u);
  EXPECT_EQ(parts[0], "linux");
}

}  // namespace account_store_test
}  // namespace quillmar::testing
