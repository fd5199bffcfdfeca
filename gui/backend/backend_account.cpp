#include "gui/backend/backend_account.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "core/account/auth_commands.h"
#include "core/account/secret_text.h"
#include "core/base/text.h"
#include "gui/backend/backend.h"
#include "gui/backend/request.h"

namespace quillmar::backend {
namespace {

using auth_commands::AccountSettings;
using auth_commands::AuthStateDto;
using auth_commands::SecretText;

bool flag_at(const nlohmann::json& value, const char* key) {
  auto found = value.find(key);
  return found != value.end() && found->is_boolean() && found->get<bool>();
}

bool holds_i64(const nlohmann::json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end()) return false;
  return found->is_number_integer() && !(found->is_number_unsigned() &&
                                         found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}

std::optional<std::string> text_at(const nlohmann::json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> trimmed_name(const nlohmann::json& user, const char* key) {
  auto name = text_at(user, key);
  if (!name) return std::nullopt;
  auto trimmed = text::trim_unicode_white_space(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> nickname_of(const nlohmann::json& value) {
  auto user = value.find("user");
  if (user == value.end() || !user->is_object()) return std::nullopt;
  if (auto name = trimmed_name(*user, "nickname")) return name;
  return trimmed_name(*user, "nickName");
}

// The request object's JSON text, held so that a password or code in it is zeroed when the
// worker lets it go; or the writer's description (a text that is not UTF-8), which the
// worker reports as the request's construction failure.
using Packed = Result<SecretText>;
Packed packed(nlohmann::json object) {
  Packed text = err("");
  try {
    text = SecretText(object.dump());
  } catch (const std::exception& error) {
    text = err(std::string(error.what()));
  }
  for (auto& [key, member] : object.items()) {
    if (member.is_string()) SecretText(std::move(member.get_ref<std::string&>())).wipe();
  }
  return text;
}

Result<AuthSessionSnapshot> snapshot_of(const Result<AuthStateDto>& state, const char* write_failure) {
  if (!state) return err(state.error());
  try {
    return auth_session_snapshot(nlohmann::json::parse(auth_commands::auth_state_json(*state).dump()));
  } catch (const std::exception& error) {
    return err(fmt::format(fmt::runtime(write_failure), error.what()));
  }
}

Result<void> discard_state(const Result<AuthStateDto>& state) {
  if (!state) return err(state.error());
  return ok();
}

// One detached worker that sends `job()` and, when it was delivered and a repaint handle
// was given, asks for a frame at once.
template <typename T, typename Job>
Rx<Result<T>> spawn_account_thread(Repaint repaint, Job job) {
  auto [tx, rx] = answer_once<Result<T>>();
  spawn_detached([tx = std::move(tx), repaint = std::move(repaint), job = std::move(job)]() mutable {
    Result<T> result = job();
    if (tx.send(std::move(result)) && repaint) repaint->request_repaint();
  });
  return std::move(rx);
}

Result<AuthSessionSnapshot> run_login(const AccountSettings& service, const Packed& body) {
  if (!body) return err(fmt::format("请求构造失败: {}", body.error()));
  auto request = auth_commands::read_login_request(body->view());
  if (!request) return err(fmt::format("请求构造失败: {}", request.error()));
  return snapshot_of(auth_commands::auth_login(service, std::move(*request)), "登录状态解析失败：{}");
}

Result<AuthSessionSnapshot> run_session_check(const AccountSettings& service, const std::optional<Packed>& body) {
  std::optional<auth_commands::AuthPreferenceRequest> preference;
  if (body) {
    if (!*body) return err(fmt::format("登录偏好构造失败: {}", body->error()));
    auto read = auth_commands::read_auth_preference_request((*body)->view());
    if (!read) return err(fmt::format("登录偏好构造失败: {}", read.error()));
    preference = *read;
  }
  return snapshot_of(auth_commands::auth_check_session(service, preference), "授权状态解析失败：{}");
}

Result<void> run_register(const AccountSettings& service, const Packed& body) {
  if (!body) return err(fmt::format("请求构造失败: {}", body.error()));
  auto request = auth_commands::read_register_request(body->view());
  if (!request) return err(fmt::format("请求构造失败: {}", request.error()));
  return discard_state(auth_commands::auth_register(service, std::move(*request)));
}

Result<void> run_send_code(const AccountSettings& service, const Packed& body) {
  if (!body) return err(fmt::format("请求构造失败: {}", body.error()));
  auto request = auth_commands::read_send_email_code_request(body->view());
  if (!request) return err(fmt::format("请求构造失败: {}", request.error()));
  return discard_state(auth_commands::auth_send_email_code(service, std::move(*request)));
}

Result<AuthSessionSnapshot> run_recover(const AccountSettings& service, const Packed& body) {
  if (!body) return err(fmt::format("恢复请求构造失败：{}", body.error()));
  auto request = auth_commands::read_recover_request(body->view());
  if (!request) return err(fmt::format("恢复请求构造失败：{}", request.error()));
  return snapshot_of(auth_commands::auth_request_password_recover(service, std::move(*request)), "授权状态解析失败：{}");
}

Result<AuthSessionSnapshot> run_reset(const AccountSettings& service, const Packed& body) {
  if (!body) return err(fmt::format("重置密码请求构造失败：{}", body.error()));
  auto request = auth_commands::read_reset_password_request(body->view());
  if (!request) return err(fmt::format("重置密码请求构造失败：{}", request.error()));
  return snapshot_of(auth_commands::auth_reset_password(service, std::move(*request)), "授权状态解析失败：{}");
}

}  // namespace

AuthSessionSnapshot auth_session_snapshot(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  AuthSessionSnapshot snapshot;
  snapshot.authenticated = flag_at(value, "authenticated");
  snapshot.remember_me = flag_at(value, "rememberMe");
  snapshot.auto_login = flag_at(value, "autoLogin");
  snapshot.has_token_expiry = holds_i64(value, "tokenExpiresAt") || holds_i64(value, "refreshTokenExpiresAt");
  snapshot.last_email = text_at(value, "lastEmail");
  snapshot.nickname = nickname_of(value);
  snapshot.message = text_at(value, "message");
  return snapshot;
}

Rx<Result<AuthSessionSnapshot>> Backend::spawn_login(std::string email, std::string password, bool remember_me,
                                                     bool auto_login, Repaint repaint) const {
  Packed body = packed(
      {{"email", std::move(email)}, {"password", std::move(password)}, {"remember_me", remember_me}, {"auto_login", auto_login}});
  return spawn_account_thread<AuthSessionSnapshot>(
      std::move(repaint), [service = account_service_, body = std::move(body)] { return run_login(service, body); });
}

Rx<Result<AuthSessionSnapshot>> Backend::spawn_logout() const {
  return spawn_account_thread<AuthSessionSnapshot>(nullptr, [service = account_service_] {
    return snapshot_of(auth_commands::auth_logout(service), "授权状态解析失败：{}");
  });
}

Rx<Result<void>> Backend::spawn_register(std::string email, std::string nickname, std::string password,
                                         std::string email_code) const {
  Packed body = packed({{"email", std::move(email)},
                            {"password", std::move(password)},
                            {"email_code", std::move(email_code)},
                            {"nickname", std::move(nickname)}});
  return spawn_account_thread<void>(nullptr,
                                    [service = account_service_, body = std::move(body)] { return run_register(service, body); });
}

Rx<Result<void>> Backend::spawn_send_code(std::string email) const {
  Packed body = packed({{"email", std::move(email)}, {"purpose", "register"}});
  return spawn_account_thread<void>(nullptr,
                                    [service = account_service_, body = std::move(body)] { return run_send_code(service, body); });
}

Rx<Result<AuthSessionSnapshot>> Backend::spawn_auth_check_inner(std::optional<AuthPreference> preference,
                                                                Repaint repaint) const {
  std::optional<Packed> body;
  if (preference) body = packed({{"remember_me", preference->remember_me}, {"auto_login", preference->auto_login}});
  return spawn_account_thread<AuthSessionSnapshot>(
      std::move(repaint), [service = account_service_, body = std::move(body)] { return run_session_check(service, body); });
}

Rx<Result<AuthSessionSnapshot>> Backend::spawn_password_recover(std::string email, Repaint repaint) const {
  Packed body = packed({{"email", std::move(email)}});
  return spawn_runtime_request<AuthSessionSnapshot>(
      std::move(repaint), [service = account_service_, body = std::move(body)] { return run_recover(service, body); });
}

Rx<Result<AuthSessionSnapshot>> Backend::spawn_reset_password(std::string email, std::string email_code,
                                                              std::string new_password, Repaint repaint) const {
  Packed body =
      packed({{"email", std::move(email)}, {"email_code", std::move(email_code)}, {"password", std::move(new_password)}});
  return spawn_runtime_request<AuthSessionSnapshot>(
      std::move(repaint), [service = account_service_, body = std::move(body)] { return run_reset(service, body); });
}

AuthSessionSnapshot Backend::auth_get_state() const {
  auto state = auth_commands::auth_get_state(account_service_);
  if (!state) return {};
  auto snapshot = snapshot_of(state, "{}");
  return snapshot ? *snapshot : AuthSessionSnapshot{};
}

}  // namespace quillmar::backend
