#pragma once
// The account session kept between requests and runs: the record every account command
// loads and saves, its file `auth_state.json` (tokens never in clear: sealed while
// remember-me is on, not written while it is off), and the process-wide memory copy that
// every save replaces and every later load returns. Load-modify-save of the commands runs
// under one account lock, released while they wait on the network.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/account/session_vault.h"
#include "core/base/result.h"

namespace quillmar::auth_commands {

inline constexpr std::string_view kAuthStateFile = "auth_state.json";
inline constexpr std::string_view kKeychainCleanupMarker = "keychain_cleanup_v1.done";

struct AuthStore {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> token_expires_at;
  std::optional<std::int64_t> refresh_token_expires_at;
  bool remember_me = true;
  std::optional<bool> auto_login;
  std::optional<nlohmann::json> user;
  std::optional<nlohmann::json> session;
  std::optional<std::string> last_email;
  std::optional<EncryptedAuthVault> encrypted_auth;
  std::optional<std::string> legacy_saved_password;      // read only
  std::optional<std::string> legacy_password_reference;  // read only
};

// What a load answers without a file: remember-me and auto-login on, nothing else.
AuthStore default_auth_store();
Result<AuthStore> parse_auth_store(std::string_view json);
// The file's text: fixed key order, tokens null, two-space indentation, no final line end.
Result<std::string> auth_store_json(const AuthStore& store);

Result<std::filesystem::path> auth_store_path();
Result<AuthStore> load_auth_store();
// The flag is true when the store came from the file system, false from the memory copy.
Result<std::pair<AuthStore, bool>> load_auth_store_with_source();
// The first load of a run from the file system also runs the one-time keychain cleanup
// (on Linux there is no keychain: only the marker is written) and rewrites a store whose
// remember-me is off.
Result<AuthStore> load_auth_store_for_startup();
Result<void> save_auth_store(const AuthStore& store);
Result<void> migrate_auth_store_password(AuthStore& store);
void apply_sensitive_auth(AuthStore& store, const SensitiveAuthStore& tokens);
Result<void> delete_system_sensitive_auth();
std::optional<std::string> auth_email_for_password_store(const AuthStore& store);
// Everything but rememberMe, autoLogin and lastEmail becomes absent.
void clear_runtime_auth_state(AuthStore& store);
// Trimmed of Unicode white space and fully lower-cased.
std::string normalize_email(std::string_view email);

// The lock of every command's load-modify-save; never held across a network wait.
std::unique_lock<std::mutex> lock_account_store();

// Empties the memory copy and the start-up flag (each test starts a fresh run).
void reset_auth_memory_for_testing();

}  // namespace quillmar::auth_commands
