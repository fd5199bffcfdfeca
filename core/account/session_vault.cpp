#include "core/account/session_vault.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/account/account_folder.h"
#include "core/account/base64url.h"
#include "core/account/strict_fields.h"
#include "core/base/hash.h"

namespace quillmar::auth_commands {
namespace {

// Labels of the key derivations and the associated data of every seal; changing one makes
// every stored vault unreadable.
constexpr std::string_view kKeyLabelV1 = "quillmar-auth-vault-v1";
constexpr std::string_view kKeyLabelV2 = "quillmar-auth-vault-v2";
constexpr std::string_view kAssociatedData = "quillmar-auth-v1";
static_assert(kKeyLabelV1.size() == 22 && kKeyLabelV2.size() == 22 && kAssociatedData.size() == 16);

constexpr std::size_t kTagBytes = 16;
constexpr const char* kOpenFailed = "授权敏感状态解密失败，可能不属于当前设备";

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* ad_bytes() { return reinterpret_cast<const unsigned char*>(kAssociatedData.data()); }

VaultKey digest_of(std::string& input) {
  const hash::Sha256 digest = hash::sha256(input);
  OPENSSL_cleanse(input.data(), input.size());
  VaultKey key{};
  std::copy(digest.begin(), digest.end(), key.begin());
  return key;
}

}  // namespace

VaultKey vault_key_v2(std::string_view device_id, std::span<const unsigned char> vault_secret) {
  std::string input;
  input.reserve(kKeyLabelV2.size() + device_id.size() + vault_secret.size() + 2);
  input.append(kKeyLabelV2).push_back('\0');
  input.append(device_id).push_back('\0');
  input.append(reinterpret_cast<const char*>(vault_secret.data()), vault_secret.size());
  return digest_of(input);
}

VaultKey vault_key_v1(std::string_view device_id, const std::vector<std::string>& stable_parts) {
  std::string input;
  input.append(kKeyLabelV1).push_back('\0');
  input.append(device_id).push_back('\0');
  for (std::size_t i = 0; i < stable_parts.size(); ++i) {
    if (i > 0) input.push_back('|');
    input.append(stable_parts[i]);
  }
  return digest_of(input);
}

Result<VaultKey> auth_encryption_key_v2() {
  auto id = load_or_create_device_id();
  if (!id) return err(id.error());
  auto secret = load_or_create_vault_secret();
  if (!secret) return err(secret.error());
  const VaultKey key = vault_key_v2(*id, *secret);
  OPENSSL_cleanse(secret->data(), secret->size());
  return key;
}

Result<VaultKey> auth_encryption_key_v1() {
  auto id = load_or_create_device_id();
  if (!id) return err(id.error());
  return vault_key_v1(*id, stable_device_parts());
}

Result<SealedBytes> seal_auth_vault(const VaultKey& key, std::string_view plaintext) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
    return err("授权加密初始化失败");
  }
  SealedBytes out;
  if (RAND_bytes(out.nonce.data(), static_cast<int>(out.nonce.size())) != 1) return err("授权加密随机数生成失败");
  out.sealed.resize(plaintext.size() + kTagBytes);
  int length = 0;
  int final_length = 0;
  const bool sealed =
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, nullptr, out.nonce.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, ad_bytes(), static_cast<int>(kAssociatedData.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), out.sealed.data(), &length,
                        reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), out.sealed.data() + length, &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.sealed.data() + plaintext.size()) == 1;
  if (!sealed) return err("授权敏感状态加密失败");
  return out;
}

Result<SecretBytes> open_auth_vault(const VaultKey& key, std::span<const unsigned char> nonce,
                                    std::span<const unsigned char> sealed) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return err("授权解密初始化失败");
  }
  if (sealed.size() < kTagBytes) return err(kOpenFailed);
  const std::size_t body = sealed.size() - kTagBytes;
  std::vector<unsigned char> plain(body);
  std::vector<unsigned char> tag(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end());
  int length = 0;
  int final_length = 0;
  const bool opened =
      EVP_DecryptUpdate(context.get(), nullptr, &length, ad_bytes(), static_cast<int>(kAssociatedData.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed.data(), static_cast<int>(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.data() + length, &final_length) == 1;
  if (!opened) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return err(kOpenFailed);
  }
  return SecretBytes(std::move(plain));
}

std::string sensitive_auth_json(const SensitiveAuthStore& tokens) {
  nlohmann::ordered_json object;
  object["accessToken"] = tokens.access_token ? nlohmann::ordered_json(*tokens.access_token) : nullptr;
  object["refreshToken"] = tokens.refresh_token ? nlohmann::ordered_json(*tokens.refresh_token) : nullptr;
  return object.dump();
}

Result<SensitiveAuthStore> parse_sensitive_auth(std::string_view json) {
  auto root = strict_json::parse(json);
  if (!root) return err(root.error());
  static constexpr std::string_view kKeys[] = {"accessToken", "refreshToken"};
  auto fields = strict_json::record_fields(*root, kKeys, "SensitiveAuthStore");
  if (!fields) return err(fields.error());
  std::string errors[2];
  SensitiveAuthStore tokens;
  auto access = strict_json::optional_string(*fields, 0);
  if (access) tokens.access_token = *access; else errors[0] = access.error();
  auto refresh = strict_json::optional_string(*fields, 1);
  if (refresh) tokens.refresh_token = *refresh; else errors[1] = refresh.error();
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return tokens;
}

Result<EncryptedAuthVault> seal_sensitive_auth(const SensitiveAuthStore& tokens) {
  std::string plain;
  try {
    plain = sensitive_auth_json(tokens);
  } catch (const std::exception& error) {
    return err(fmt::format("授权敏感状态序列化失败：{}", error.what()));
  }
  auto key = auth_encryption_key_v2();
  if (!key) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return err(key.error());
  }
  auto sealed = seal_auth_vault(*key, plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  OPENSSL_cleanse(key->data(), key->size());
  if (!sealed) return err(sealed.error());
  EncryptedAuthVault vault;
  vault.version = 2;
  vault.provider = std::string(kVaultProviderLocal);
  vault.nonce = base64url_encode(sealed->nonce);
  vault.ciphertext = base64url_encode(sealed->sealed);
  return vault;
}

Result<SensitiveAuthStore> decrypt_auth_store_vault(const EncryptedAuthVault& vault) {
  if (vault.provider && *vault.provider == kVaultProviderDpapi) return err("授权敏感状态加密版本不支持当前系统");
  if (!vault.nonce) return err("授权敏感状态缺少随机数。");
  auto nonce = base64url_decode(*vault.nonce);
  if (!nonce) return err("授权敏感状态随机数编码错误。");
  if (nonce->size() != 12) return err("授权敏感状态随机数长度错误。");
  auto sealed = base64url_decode(vault.ciphertext);
  if (!sealed) return err("授权敏感状态密文编码错误");
  auto key = vault.version <= 1 ? auth_encryption_key_v1() : auth_encryption_key_v2();
  if (!key) return err(key.error());
  auto plain = open_auth_vault(*key, *nonce, *sealed);
  OPENSSL_cleanse(key->data(), key->size());
  if (!plain) return err(plain.error());
  auto tokens = parse_sensitive_auth(plain->view());
  if (!tokens) return err(fmt::format("授权敏感状态格式错误：{}", tokens.error()));
  return tokens;
}

Result<EncryptedAuthVault> read_encrypted_auth_vault(const strict_json::Node& node) {
  static constexpr std::string_view kKeys[] = {"version", "provider", "nonce", "ciphertext"};
  auto fields = strict_json::record_fields(node, kKeys, "EncryptedAuthVault");
  if (!fields) return err(fields.error());
  std::string errors[4];
  EncryptedAuthVault vault;
  auto version = required_u8(*fields, 0, "version");
  if (version) vault.version = *version; else errors[0] = version.error();
  auto provider = strict_json::optional_string(*fields, 1);
  if (provider) vault.provider = *provider; else errors[1] = provider.error();
  auto nonce = strict_json::optional_string(*fields, 2);
  if (nonce) vault.nonce = *nonce; else errors[2] = nonce.error();
  auto ciphertext = strict_json::required_string(*fields, 3, "ciphertext");
  if (ciphertext) vault.ciphertext = *ciphertext; else errors[3] = ciphertext.error();
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return vault;
}

}  // namespace quillmar::auth_commands
