#pragma once
// Getting an account without being signed in: registration with its password rule, the
// e-mail code with its per-address send cooldown, password recovery and reset. None of
// them signs anyone in or touches the tokens; each records the address it used.
#include <optional>
#include <string>
#include <string_view>

#include "core/account/account_transport.h"
#include "core/account/auth_session.h"
#include "core/account/secret_text.h"
#include "core/base/result.h"

namespace quillmar::auth_commands {

inline constexpr std::int64_t kEmailCodeCooldownSeconds = 60;

struct RegisterRequest {
  std::string email;
  SecretText password;
  SecretText email_code;
  std::optional<std::string> nickname;
};

struct SendEmailCodeRequest {
  std::string email;
  std::optional<std::string> purpose;
};

struct RecoverRequest {
  std::string email;
};

struct ResetPasswordRequest {
  std::string email;
  SecretText email_code;
  SecretText password;
};

Result<RegisterRequest> read_register_request(std::string_view json);
Result<SendEmailCodeRequest> read_send_email_code_request(std::string_view json);
Result<RecoverRequest> read_recover_request(std::string_view json);
Result<ResetPasswordRequest> read_reset_password_request(std::string_view json);

Result<AuthStateDto> auth_register(const AccountSettings& settings, RegisterRequest request);
Result<AuthStateDto> auth_send_email_code(const AccountSettings& settings, SendEmailCodeRequest request);
Result<AuthStateDto> auth_request_password_recover(const AccountSettings& settings, RecoverRequest request);
Result<AuthStateDto> auth_reset_password(const AccountSettings& settings, ResetPasswordRequest request);

// At least 10 characters of three classes, or 12 of two (lower, upper, digits, the rest).
Result<void> validate_registration_password(std::string_view password);
std::string email_code_cooldown_key(std::string_view email, std::string_view purpose);
Result<void> enforce_email_code_send_cooldown(std::string_view email, std::string_view purpose);
Result<void> record_email_code_send(std::string_view email, std::string_view purpose);

// Forgets every cooldown (each test starts a fresh run).
void forget_email_code_cooldowns_for_testing();

}  // namespace quillmar::auth_commands
