#pragma once
// The device-bound sealing of the account's secrets: AES-256-GCM under a key derived from
// the device identifier and the vault secret that never leaves the machine (version 2),
// or, only to read vaults of earlier versions, from the identifier and the stable device
// parts (version 1). The session tokens are sealed into `EncryptedAuthVault`; the device
// key's private half uses the same primitives.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/secret_text.h"
#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace quillmar::auth_commands {

using VaultKey = std::array<unsigned char, 32>;
using VaultNonce = std::array<unsigned char, 12>;

inline constexpr std::string_view kVaultProviderLocal = "local-aes";
inline constexpr std::string_view kVaultProviderDpapi = "windows-dpapi";

// The tokens inside a vault.
struct SensitiveAuthStore {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};

// The sealed tokens as stored.
struct EncryptedAuthVault {
  std::uint8_t version = 2;
  std::optional<std::string> provider;
  std::optional<std::string> nonce;
  std::string ciphertext;
};

struct SealedBytes {
  VaultNonce nonce{};
  std::vector<unsigned char> sealed;  // ciphertext then the 16-byte tag
};

Result<VaultKey> auth_encryption_key_v2();
Result<VaultKey> auth_encryption_key_v1();
// The derivations themselves, from their inputs.
VaultKey vault_key_v2(std::string_view device_id, std::span<const unsigned char> vault_secret);
VaultKey vault_key_v1(std::string_view device_id, const std::vector<std::string>& stable_parts);

Result<SealedBytes> seal_auth_vault(const VaultKey& key, std::string_view plaintext);
Result<SecretBytes> open_auth_vault(const VaultKey& key, std::span<const unsigned char> nonce,
                                    std::span<const unsigned char> sealed);

// {"accessToken":…,"refreshToken":…}, compact, both keys always; and its strict reader.
std::string sensitive_auth_json(const SensitiveAuthStore& tokens);
Result<SensitiveAuthStore> parse_sensitive_auth(std::string_view json);

// A vault of version 2 sealed by this system.
Result<EncryptedAuthVault> seal_sensitive_auth(const SensitiveAuthStore& tokens);
// The tokens of a stored vault (version 0 and 1 with the version 1 key).
Result<SensitiveAuthStore> decrypt_auth_store_vault(const EncryptedAuthVault& vault);

// The vault read from its place in a stored record.
Result<EncryptedAuthVault> read_encrypted_auth_vault(const strict_json::Node& node);

}  // namespace quillmar::auth_commands
