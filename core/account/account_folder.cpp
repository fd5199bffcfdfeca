/*
 * Finds or makes the owner-only account folder and keeps the device identifier and the vault
 * secret in it. Both loaders ask auth_dir for the folder, then read their record under
 * g_identity_mutex and write a replacement when it is absent or unusable. Creating an identifier
 * also replaces the secret, while creating a secret leaves the identifier alone. Writes go through
 * write_private_file, which prepares the parent directories before handing the bytes to the atomic
 * writer.
 */
#include "core/account/account_folder.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/account/base64url.h"
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/uuid.h"
#include "core/runtime/local_ipc.h"

namespace quillmar::auth_commands {
namespace fs = std::filesystem;
namespace {

// Making the identifier and the secret is one step: two first callers must not end with
// the identifier of one and the secret of the other.
std::mutex g_identity_mutex;

#if defined(__x86_64__)
// Chosen by the compiler's target, so it describes the build and not the processor it happens to
// run on.
constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArchitecture = "aarch64";
#else
constexpr std::string_view kArchitecture = "unknown";
#endif

// A blank value counts as unset, but a usable one is returned untrimmed.
std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || text::trim_unicode_white_space(value).empty()) return std::nullopt;
  return std::string(value);
}

// The folder's own small records (the vault secret, the device id): a link, a named pipe or
// a device at the name is not read, and the record is made anew.
std::optional<std::string> read_own_record(const fs::path& path) {
  std::string bytes;
  if (read_own_file_noted(path.c_str(), 4096, bytes) != 0) return std::nullopt;
  return bytes;
}

// Follows links, unlike read_own_record, so it suits system files and not the folder's own
// records. An empty file gives an empty string, not nullopt.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

Result<std::array<unsigned char, 32>> create_vault_secret(const fs::path& folder) {
  std::array<unsigned char, 32> secret{};
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) return err("授权加密随机数生成失败");
  std::string text = base64url_encode(secret);
  auto written = write_private_file(folder / kVaultSecretFile, text);
  // Wiped before the result is looked at, so the encoded secret leaves this buffer after a failed
  // write too.
  OPENSSL_cleanse(text.data(), text.size());
  if (!written) return err(written.error());
  return secret;
}

std::optional<std::array<unsigned char, 32>> read_vault_secret(const fs::path& folder) {
  auto content = read_own_record(folder / kVaultSecretFile);
  if (!content) return std::nullopt;
  auto decoded = base64url_decode(text::trim_unicode_white_space(*content));
  OPENSSL_cleanse(content->data(), content->size());
  // Text that decodes to another length is treated like a missing file: the caller makes a new
  // secret, and whatever was sealed with the old one can no longer be opened.
  if (!decoded || decoded->size() != 32) return std::nullopt;
  std::array<unsigned char, 32> secret{};
  std::copy(decoded->begin(), decoded->end(), secret.begin());
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return secret;
}

}  // namespace

Result<fs::path> auth_dir() {
  fs::path data;
  // A relative path is ignored: XDG_DATA_HOME=data falls through to HOME and does not create a
  // folder under the working directory.
  if (auto xdg = usable_env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    data = *xdg;
  } else if (auto home = usable_env("HOME")) {
    data = fs::path(*home) / ".local" / "share";
  } else {
    return err("无法解析授权状态目录");
  }
  const fs::path folder = data / "quillmar" / "Auth";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("创建授权状态目录失败：{}", system_errors::error_text(ec)));
  // create_directories applies the umask and leaves an existing folder's mode alone, so the mode
  // is set here each time.
  if (::chmod(folder.c_str(), 0700) != 0) return err(fmt::format("创建授权状态目录失败：{}", text::errno_text(errno)));
  return folder;
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // Owner-only whatever the umask: the folder holds the account's tokens and keys.
  if (path.has_parent_path()) {
    if (const int error = create_private_directories(path.parent_path()); error != 0) {
      ec = std::error_code(error, std::generic_category());
    }
  }
  if (ec) return err(fmt::format("创建授权目录失败：{}", system_errors::error_text(ec)));
  auto written = local_ipc::write_private_atomic(path, bytes);
  if (!written) return err(fmt::format("写入授权文件失败：{}", written.error()));
  return ok();
}

Result<std::string> load_or_create_device_id() {
  auto folder = auth_dir();
  if (!folder) return err(folder.error());
  // The mutex is not recursive, so the code below calls create_vault_secret directly;
  // load_or_create_vault_secret would lock it a second time.
  std::lock_guard lock(g_identity_mutex);
  if (auto content = read_own_record(*folder / kDeviceIdFile)) {
    std::string_view trimmed = text::trim_unicode_white_space(*content);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string id = "quillmar-" + uuid::random_v4();
  if (auto written = write_private_file(*folder / kDeviceIdFile, id); !written) return err(written.error());
  if (auto secret = create_vault_secret(*folder); !secret) return err(secret.error());
  return id;
}

Result<std::array<unsigned char, 32>> load_or_create_vault_secret() {
  auto folder = auth_dir();
  if (!folder) return err(folder.error());
  std::lock_guard lock(g_identity_mutex);
  if (auto secret = read_vault_secret(*folder)) return *secret;
  return create_vault_secret(*folder);
}

std::vector<std::string> stable_device_parts() {
  std::vector<std::string> parts{"linux", std::string(kArchitecture)};
  // The file normally ends in a newline, hence the trim. When it cannot be read the result has two
  // entries instead of three.
  if (auto machine_id = read_text("/etc/machine-id")) parts.push_back(text::trimmed(*machine_id));
  return parts;
}

}  // namespace quillmar::auth_commands
