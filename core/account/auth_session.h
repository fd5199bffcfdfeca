#pragma once
// Sign-in, sign-out, the session check with its renewal, the snapshot the GUI receives and
// the bearer token of the community client. The commands block while they wait on the
// service (the backend runs them on its threads); each re-reads the store after its
// exchange and applies only its own changes, and a sign-out that came in between wins.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/account_transport.h"
#include "core/account/auth_store.h"
#include "core/account/secret_text.h"
#include "core/base/result.h"

namespace quillmar::auth_commands {

struct LoginRequest {
  std::string email;
  SecretText password;
  bool remember_me = false;
  bool auto_login = false;
};

struct AuthPreferenceRequest {
  bool remember_me = false;
  bool auto_login = false;
};

// The session as the GUI sees it; never a token.
struct AuthStateDto {
  bool authenticated = false;
  bool remember_me = true;
  bool auto_login = true;
  std::string server_url;
  std::optional<std::int64_t> token_expires_at;
  std::optional<std::int64_t> refresh_token_expires_at;
  std::optional<nlohmann::json> user;
  std::optional<nlohmann::json> session;
  std::optional<std::string> last_email;
  std::optional<std::string> message;
};

// Keys in field order, every key written.
nlohmann::ordered_json auth_state_json(const AuthStateDto& state);
Result<LoginRequest> read_login_request(std::string_view json);
Result<AuthPreferenceRequest> read_auth_preference_request(std::string_view json);

Result<AuthStateDto> auth_login(const AccountSettings& settings, LoginRequest request);
Result<AuthStateDto> auth_logout(const AccountSettings& settings);
Result<AuthStateDto> auth_check_session(const AccountSettings& settings,
                                        std::optional<AuthPreferenceRequest> preference);
// Validates, or renews when fewer than 301 s are left; changes the store, never saves it.
Result<void> renew_auth_store_online(const AccountSettings& settings, AuthStore& store);
Result<std::string> current_software_access_token();
// The stored session for the window's first frame, without the network: a stored access
// token gives authenticated false and "请联网验证授权状态" (the online check confirms it).
Result<AuthStateDto> auth_get_state(const AccountSettings& settings);

AuthStateDto state_from_store_with_auth_for_app(const AccountSettings& settings, AuthStore store,
                                                std::optional<std::string> message,
                                                std::optional<bool> authenticated);
AuthStateDto state_from_store_for_app(const AccountSettings& settings, AuthStore store,
                                      std::optional<std::string> message);

std::optional<std::int64_t> token_expires_at(const nlohmann::json& data);
std::optional<std::int64_t> refresh_token_expires_at(const nlohmann::json& data);
void apply_access_data(AuthStore& store, const nlohmann::json& data);
void apply_authorization_data(AuthStore& store, const nlohmann::json& data);
std::optional<std::string> auth_token_for_renewal(const AuthStore& store);
bool access_token_needs_renewal(std::optional<std::int64_t> token_expires_at);
bool should_clear_auth_after_online_error(std::string_view error);
std::optional<bool> auth_override_after_online_error(std::string_view error);
bool should_retry_validation_with_refresh(std::string_view error);

}  // namespace quillmar::auth_commands
