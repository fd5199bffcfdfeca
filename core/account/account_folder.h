#pragma once
// The account folder ("Auth" in the support root, owner-only) and what binds the account
// files to this machine: the device identifier, sent in every device payload, and the vault
// secret beside it, which never leaves the machine and keys the sealed session and device
// key together with the identifier. Every account file is written privately and replaced
// by one rename.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::auth_commands {

inline constexpr std::string_view kDeviceIdFile = "device_id";
inline constexpr std::string_view kVaultSecretFile = "vault-secret";

// $XDG_DATA_HOME/quillmar/Auth (HOME/.local/share without a usable XDG_DATA_HOME), created
// and set to mode 0700 on every call; "无法解析授权状态目录" when neither variable is usable.
Result<std::filesystem::path> auth_dir();
// "quillmar-" and a random UUID, kept in `device_id`; any non-blank text found there is
// used trimmed. A new identifier comes with a new vault secret.
Result<std::string> load_or_create_device_id();
// The 32 random bytes of `vault-secret` (made with the identifier, or when missing or not
// 32 bytes of unpadded URL-safe Base64).
Result<std::array<unsigned char, 32>> load_or_create_vault_secret();
// Owner-only write through a private temporary file beside the target.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);
// "linux", the build's processor architecture and the content of /etc/machine-id; never fails.
std::vector<std::string> stable_device_parts();

}  // namespace quillmar::auth_commands
