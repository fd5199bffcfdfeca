#pragma once
// The account requests of the window: each account command runs on a worker and answers
// exactly once on a capacity-one channel (a snapshot, nothing, or an error text; the core's
// texts unchanged); reading the stored session is the one call made on the GUI thread. The
// snapshot the window keeps never holds a token.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillmar::backend {

// The account session as the window sees it; texts are owned copies.
struct AuthSessionSnapshot {
  bool authenticated = false;
  bool remember_me = false;
  bool auto_login = false;
  bool has_token_expiry = false;
  std::optional<std::string> last_email;
  std::optional<std::string> nickname;
  std::optional<std::string> message;
  bool operator==(const AuthSessionSnapshot&) const = default;
};

// The remember-me and auto-login choice a session check may carry.
struct AuthPreference {
  bool remember_me = false;
  bool auto_login = false;
};

// Lenient: a missing key, a null, a value of another type, or a value that is not an object
// gives false or none for that field, never an error.
AuthSessionSnapshot auth_session_snapshot(const nlohmann::json& value);

}  // namespace quillmar::backend
