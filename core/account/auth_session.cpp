/*
 * Signs in and out, checks or renews the stored session online, and turns the store into the state
 * handed to the caller. A check works on a copy of the store: a token near its end is renewed,
 * another is validated and renewed only if the service calls it expired or replaced; finish_check
 * then merges the outcome into a freshly loaded store. The store lock covers loading and saving
 * but is released during the check's exchange, so the token is compared afterwards. Errors are
 * plain texts whose opening words decide whether the session is retried, kept or cleared, so
 * rewording one elsewhere can change what happens here.
 */
#include "core/account/auth_session.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "core/account/device_signing.h"
#include "core/account/secret_body.h"
#include "core/account/strict_fields.h"
#include "core/base/text.h"

namespace quillmar::auth_commands {
namespace {

// In seconds, compared with "less than": a token with 300 seconds left is renewed, one with 301 is
// not yet.
constexpr std::int64_t kRenewalMargin = 301;
constexpr const char* kNoTokenForCheck = "请先登录并联网验证授权";

// Failures after which the session is kept: the service was not reached or answered
// nonsense, the device proof was refused, or the failure was local (device key, payload,
// account folder), none of which says the session is invalid.
constexpr std::array<std::string_view, 23> kSessionKeepingPrefixes = {
    "无法连接授权服务器", "授权服务器响应格式错误", "授权客户端初始化失败", "授权服务器未返回设备挑战",
    "DEVICE_SIGNATURE_INVALID:", "DEVICE_SIGNATURE_REQUIRED:", "DEVICE_CHALLENGE_RATE_LIMITED:",
    "DEVICE_KEY_NOT_REGISTERED:", "DEVICE_KEY_REQUIRED:",
    "设备密钥", "读取设备密钥失败", "生成设备密钥失败", "设备私钥", "设备请求签名失败", "设备注册状态锁定失败",
    "设备请求序列化失败", "授权请求序列化失败",
    "无法解析授权状态目录", "创建授权状态目录失败", "创建授权目录失败", "写入授权文件失败",
    "授权加密", "授权敏感状态"};

// Gives a reference into the envelope, which must outlive it, or to the static empty object.
// Absent data and data that is not an object thus read as an object without members, and callers
// need no check of their own.
const nlohmann::json& data_of(const ApiEnvelope& envelope) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  return envelope.data && envelope.data->is_object() ? *envelope.data : kEmpty;
}

// Null means no such member, or no object at all. A member holding JSON null still gives a
// pointer, and apply_authorization_data depends on that difference.
const nlohmann::json* member(const nlohmann::json& data, const char* key) {
  if (!data.is_object()) return nullptr;
  auto found = data.find(key);
  return found == data.end() ? nullptr : &*found;
}

// A member of another type counts as absent, so a numeric token is never turned into text.
std::optional<std::string> string_member(const nlohmann::json& data, const char* key) {
  const auto* value = member(data, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Turns a lifetime in seconds into a point in time: at 1000, a value of 3600 gives 4600. A
// fraction, a text or a missing member gives nothing, which access_token_needs_renewal later
// treats as due.
std::optional<std::int64_t> expiry_after(const nlohmann::json& data, const char* key) {
  const auto* value = member(data, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Reading an unsigned value above 2^63 - 1 as signed would make it negative, a lifetime already
  // over, so it is refused first.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  const std::int64_t interval = value->get<std::int64_t>();
  std::int64_t at = 0;
  // A sum out of range stops at the nearest limit: a huge lifetime becomes the latest time
  // possible instead of wrapping into the past.
  if (__builtin_add_overflow(now_unix(), interval, &at)) {
    return interval > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return at;
}

// Keeps JSON null out of the store, where "no value" is an empty optional.
std::optional<nlohmann::json> present_value(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

// Automatic sign-in implies remembering: a request with remember_me false and auto_login true
// stores both as true. Without a preference the stored choice stands.
void apply_preference(AuthStore& store, const std::optional<AuthPreferenceRequest>& preference) {
  if (!preference) return;
  store.remember_me = preference->remember_me || preference->auto_login;
  store.auto_login = preference->auto_login;
}

// Declared ahead because validation falls back to renewal, which is defined after it.
Result<void> validate_auth_store_online(const AccountSettings& settings, AuthStore& store);
Result<void> renew_auth_tokens_online(const AccountSettings& settings, AuthStore& store);

Result<void> validate_auth_store_online(const AccountSettings& settings, AuthStore& store) {
  if (!store.access_token) return err(kNoTokenForCheck);
  auto payload = device_payload();
  if (!payload) return err(payload.error());
  auto reply = post_json(settings, "/api/me", std::string_view(*store.access_token), *payload);
  if (reply) {
    // Validation refreshes user and session only; tokens and their expiry times stay as they are.
    apply_authorization_data(store, data_of(*reply));
    return ok();
  }
  // Renewal never calls back into validation, so this is one further attempt and its result is
  // final.
  if (should_retry_validation_with_refresh(reply.error())) return renew_auth_tokens_online(settings, store);
  return err(reply.error());
}

Result<void> renew_auth_tokens_online(const AccountSettings& settings, AuthStore& store) {
  auto token = auth_token_for_renewal(store);
  if (!token) return err(kNoTokenForCheck);
  auto payload = device_payload();
  if (!payload) return err(payload.error());
  auto reply = post_json(settings, "/api/token/renew", std::string_view(*token), *payload);
  if (!reply) return err(reply.error());
  // The store is first changed here, so a renewal that failed leaves it untouched.
  apply_access_data(store, data_of(*reply));
  return ok();
}

// The session a sign-in reply describes, replacing the stored one whole.
AuthStore signed_in_store(const nlohmann::json& data, const std::string& email, bool remember, bool automatic) {
  // Starts from a default store so that nothing of an earlier user survives. The caller has
  // already made sure that the data holds a token.
  AuthStore store;
  store.remember_me = remember;
  store.auto_login = remember ? automatic : false;
  store.access_token = string_member(data, "token");
  store.refresh_token = string_member(data, "refresh_token");
  store.token_expires_at = token_expires_at(data);
  store.refresh_token_expires_at = refresh_token_expires_at(data);
  apply_authorization_data(store, data);
  const auto* user = member(data, "user");
  // The address the service reports wins over the one typed; a `user` that is null or not an
  // object falls back to the typed one.
  std::optional<std::string> user_email = user != nullptr ? string_member(*user, "email") : std::nullopt;
  store.last_email = user_email ? *user_email : email;
  return store;
}

// What the check puts into the store it finds after its exchange.
void take_online_changes(AuthStore& target, const AuthStore& checked) {
  // Copies only what an exchange can change. remember_me, auto_login and last_email stay as found
  // in `target`, so a change made to them while the service answered is not undone.
  target.access_token = checked.access_token;
  target.refresh_token = checked.refresh_token;
  target.token_expires_at = checked.token_expires_at;
  target.refresh_token_expires_at = checked.refresh_token_expires_at;
  target.user = checked.user;
  target.session = checked.session;
}

// Expects the store lock to be held and `current` to hold the token the check began with;
// auth_check_session sees to both.
Result<AuthStateDto> finish_check(const AccountSettings& settings, AuthStore current, const AuthStore& checked,
                                  const std::optional<AuthPreferenceRequest>& preference, const Result<void>& online) {
  if (online) {
    take_online_changes(current, checked);
    apply_preference(current, preference);
    if (auto saved = save_auth_store(current); !saved) return err(saved.error());
    return state_from_store_for_app(settings, std::move(current), "授权状态已验证");
  }
  const std::string& error = online.error();
  apply_preference(current, preference);
  // Clearing comes before the state is built, so the answer describes the cleared store, and it is
  // saved so that the next load does not bring the refused session back.
  if (should_clear_auth_after_online_error(error)) {
    clear_runtime_auth_state(current);
    if (auto saved = save_auth_store(current); !saved) return err(saved.error());
  }
  // The error text becomes the message. A cleared session is reported as signed out; for a kept
  // one the presence of an access token decides.
  return state_from_store_with_auth_for_app(settings, std::move(current), error,
                                            auth_override_after_online_error(error));
}

}  // namespace

// The ordered type keeps the members in the order written here. An empty optional becomes null, so
// every key is present in the output.
nlohmann::ordered_json auth_state_json(const AuthStateDto& state) {
  const auto optional = [](const auto& value) -> nlohmann::ordered_json {
    if (!value) return nullptr;
    // The detour through text serves numbers, strings and JSON values alike. dump() throws on a
    // string that is not valid UTF-8, so the texts in the state must be valid.
    return nlohmann::ordered_json::parse(nlohmann::json(*value).dump());
  };
  nlohmann::ordered_json out;
  out["authenticated"] = state.authenticated;
  out["rememberMe"] = state.remember_me;
  out["autoLogin"] = state.auto_login;
  out["serverUrl"] = state.server_url;
  out["tokenExpiresAt"] = optional(state.token_expires_at);
  out["refreshTokenExpiresAt"] = optional(state.refresh_token_expires_at);
  out["user"] = optional(state.user);
  out["session"] = optional(state.session);
  out["lastEmail"] = optional(state.last_email);
  out["message"] = optional(state.message);
  return out;
}

// Errors are kept per field, as in the other readers, so the numbers 0 to 3 must follow the order
// of kKeys.
Result<LoginRequest> read_login_request(std::string_view json) {
  auto root = strict_json::parse(json);
  if (!root) return err(root.error());
  static constexpr std::string_view kKeys[] = {"email", "password", "remember_me", "auto_login"};
  auto fields = strict_json::record_fields(*root, kKeys, "LoginRequest");
  if (!fields) return err(fields.error());
  std::string errors[4];
  LoginRequest request;
  auto email = strict_json::required_string(*fields, 0, "email");
  if (email) request.email = *email; else errors[0] = email.error();
  auto password = strict_json::required_string(*fields, 1, "password");
  if (password) request.password = SecretText(std::move(*password)); else errors[1] = password.error();
  auto remember = required_bool(*fields, 2, "remember_me");
  if (remember) request.remember_me = *remember; else errors[2] = remember.error();
  auto automatic = required_bool(*fields, 3, "auto_login");
  if (automatic) request.auto_login = *automatic; else errors[3] = automatic.error();
  // The tree has its own text of the password after the read. It is dealt with before the errors
  // are reported, so a request refused over another field passes here too. The const_cast relies
  // on `root` being a non-const local.
  if (root->kind == strict_json::Node::Kind::Object && fields->fields[1] != nullptr) {
    std::string& text = const_cast<std::string&>(fields->fields[1]->text);
    SecretText(std::move(text)).wipe();
  }
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return request;
}

// Both flags are required, so a preference always replaces the pair and never one flag alone.
Result<AuthPreferenceRequest> read_auth_preference_request(std::string_view json) {
  auto root = strict_json::parse(json);
  if (!root) return err(root.error());
  static constexpr std::string_view kKeys[] = {"remember_me", "auto_login"};
  auto fields = strict_json::record_fields(*root, kKeys, "AuthPreferenceRequest");
  if (!fields) return err(fields.error());
  std::string errors[2];
  AuthPreferenceRequest request;
  auto remember = required_bool(*fields, 0, "remember_me");
  if (remember) request.remember_me = *remember; else errors[0] = remember.error();
  auto automatic = required_bool(*fields, 1, "auto_login");
  if (automatic) request.auto_login = *automatic; else errors[1] = automatic.error();
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return request;
}

// The lifetime is added to the clock at the moment of the call, so call it while the reply is
// fresh; a later call on the same data gives a later time.
std::optional<std::int64_t> token_expires_at(const nlohmann::json& data) { return expiry_after(data, "token_expires_in"); }

std::optional<std::int64_t> refresh_token_expires_at(const nlohmann::json& data) {
  return expiry_after(data, "refresh_token_expires_in");
}

// Three cases for each member: absent keeps the stored value, null clears it, anything else
// replaces it. {"user": null} clears the user and leaves the session.
void apply_authorization_data(AuthStore& store, const nlohmann::json& data) {
  if (const auto* user = member(data, "user")) store.user = present_value(*user);
  if (const auto* session = member(data, "session")) store.session = present_value(*session);
}

void apply_access_data(AuthStore& store, const nlohmann::json& data) {
  // A token the reply leaves out keeps its stored value, so a renewal may send a new access token
  // alone.
  if (auto token = string_member(data, "token")) store.access_token = *token;
  if (auto refresh = string_member(data, "refresh_token")) store.refresh_token = *refresh;
  // Unlike the tokens, both times are always overwritten. A reply without token_expires_in leaves
  // none, and the next check renews.
  store.token_expires_at = token_expires_at(data);
  store.refresh_token_expires_at = refresh_token_expires_at(data);
  apply_authorization_data(store, data);
}

// Without a refresh token the access token itself is offered for renewal; nothing is returned only
// when both are missing.
std::optional<std::string> auth_token_for_renewal(const AuthStore& store) {
  if (store.refresh_token) return store.refresh_token;
  return store.access_token;
}

// An unknown expiry counts as due, which leaves the decision to the service.
bool access_token_needs_renewal(std::optional<std::int64_t> expires_at) {
  if (!expires_at) return true;
  std::int64_t left = 0;
  // On overflow the sign of the expiry tells the direction: a far negative one lies in the past
  // and is due, a far positive one is not.
  if (__builtin_sub_overflow(*expires_at, now_unix(), &left)) return *expires_at < 0;
  return left < kRenewalMargin;
}

// Clearing is the default: an error matching no listed prefix ends the session. A new local or
// network failure that should keep it needs its opening words in the list.
bool should_clear_auth_after_online_error(std::string_view error) {
  for (std::string_view prefix : kSessionKeepingPrefixes) {
    if (error.starts_with(prefix)) return false;
  }
  return true;
}

// Gives false or nothing, never true: an error can take the signed-in state away but not grant it.
std::optional<bool> auth_override_after_online_error(std::string_view error) {
  if (should_clear_auth_after_online_error(error)) return false;
  return std::nullopt;
}

// Matches the "{code}: {message}" form of rejection_text. INVALID_TOKEN with a message that does
// not begin with "expired" is not retried.
bool should_retry_validation_with_refresh(std::string_view error) {
  return error.starts_with("INVALID_TOKEN: expired") || error.starts_with("TOKEN_REPLACED:");
}

AuthStateDto state_from_store_with_auth_for_app(const AccountSettings& settings, AuthStore store,
                                                std::optional<std::string> message,
                                                std::optional<bool> authenticated) {
  AuthStateDto state;
  // Without an override, holding an access token is enough; its expiry is not looked at.
  state.authenticated = authenticated.value_or(store.access_token.has_value());
  state.remember_me = store.remember_me;
  // A store that never recorded the choice counts as automatic, but only while the session is
  // remembered.
  state.auto_login = store.remember_me && store.auto_login.value_or(true);
  state.server_url = settings.server_url;
  state.token_expires_at = store.token_expires_at;
  state.refresh_token_expires_at = store.refresh_token_expires_at;
  state.user = std::move(store.user);
  state.session = std::move(store.session);
  state.last_email = std::move(store.last_email);
  state.message = std::move(message);
  return state;
}

AuthStateDto state_from_store_for_app(const AccountSettings& settings, AuthStore store,
                                      std::optional<std::string> message) {
  return state_from_store_with_auth_for_app(settings, std::move(store), std::move(message), std::nullopt);
}

Result<AuthStateDto> auth_login(const AccountSettings& settings, LoginRequest request) {
  const std::string email = normalize_email(request.email);
  const bool remember = request.remember_me || request.auto_login;
  auto payload = device_payload();
  if (!payload) return err(payload.error());
  (*payload)["email"] = email;
  auto body = body_with_secrets(*payload, {{"password", request.password.view()}});
  // The body was built from a view of the password, so the wipe follows it, and precedes the error
  // check to cover both outcomes.
  request.password.wipe();
  if (!body) return err(fmt::format("授权请求序列化失败：{}", body.error()));
  auto reply = post_json_bytes(settings, "/api/login", std::nullopt, body->view());
  body->wipe();
  if (!reply) return err(reply.error());
  // Refers into `reply`, which must therefore live until the store has been built.
  const nlohmann::json& data = data_of(*reply);
  // Checked before anything is saved, so a reply without a token cannot replace the stored
  // session.
  if (!string_member(data, "token")) return err("授权服务器响应格式错误：登录结果缺少 token");
  AuthStore store = signed_in_store(data, email, remember, request.auto_login);
  // Taken only now, so the exchange does not hold up other users of the store. Nothing is loaded
  // because the new session replaces the old one whole.
  auto lock = lock_account_store();
  if (auto saved = save_auth_store(store); !saved) return err(saved.error());
  return state_from_store_for_app(settings, std::move(store), "登录成功");
}

Result<AuthStateDto> auth_logout(const AccountSettings& settings) {
  auto lock = lock_account_store();
  auto store = load_auth_store();
  if (!store) return err(store.error());
  // Copied before the resets below, since the service still has to be told which session ended.
  const std::optional<std::string> token = store->access_token;
  // Worked out while the store is still whole, before user and session are dropped.
  store->last_email = auth_email_for_password_store(*store);
  store->access_token.reset();
  store->refresh_token.reset();
  store->token_expires_at.reset();
  store->refresh_token_expires_at.reset();
  store->user.reset();
  store->session.reset();
  if (auto saved = save_auth_store(*store); !saved) return err(saved.error());
  // Released so that a slow service cannot block the store for the length of a time-out.
  lock.unlock();
  // The local session is gone already; telling the service is best effort.
  if (token) {
    if (auto payload = device_payload()) (void)post_json(settings, "/api/logout", std::string_view(*token), *payload);
  }
  return state_from_store_for_app(settings, std::move(*store), "已退出登录");
}

Result<AuthStateDto> auth_check_session(const AccountSettings& settings,
                                        std::optional<AuthPreferenceRequest> preference) {
  auto lock = lock_account_store();
  auto store = load_auth_store_for_startup();
  if (!store) return err(store.error());
  apply_preference(*store, preference);
  // Nothing to check without a token: no exchange takes place, and the store is written only if a
  // preference came.
  if (!store->access_token) {
    if (preference) {
      if (auto saved = save_auth_store(*store); !saved) return err(saved.error());
    }
    return state_from_store_for_app(settings, std::move(*store), std::nullopt);
  }
  // Remembered under the lock, to tell after the exchange whether the store still holds the same
  // session.
  const std::string started_with = *store->access_token;
  AuthStore checked = *store;
  lock.unlock();
  const Result<void> online = renew_auth_store_online(settings, checked);
  lock.lock();
  // Loaded afresh because the store may have changed while the lock was free; saving the earlier
  // copy would overwrite that change.
  auto current = load_auth_store();
  if (!current) return err(current.error());
  // A sign-out or a new sign-in came while the service answered: this check's outcome
  // belongs to a session that is gone.
  if (current->access_token != started_with) return state_from_store_for_app(settings, std::move(*current), std::nullopt);
  return finish_check(settings, std::move(*current), checked, preference, online);
}

// A renewal reply can carry user and session as well, so no separate validation follows it.
Result<void> renew_auth_store_online(const AccountSettings& settings, AuthStore& store) {
  if (access_token_needs_renewal(store.token_expires_at)) return renew_auth_tokens_online(settings, store);
  return validate_auth_store_online(settings, store);
}

// Reads the store alone, without asking the service or looking at the expiry. A token of nothing
// but white space counts as missing.
Result<std::string> current_software_access_token() {
  auto loaded = load_auth_store_with_source();
  if (!loaded) return err(loaded.error());
  const auto& token = loaded->first.access_token;
  if (!token || text::trim_unicode_white_space(*token).empty()) return err("请先登录 Quillmar 后再提交反馈");
  return std::string(text::trim_unicode_white_space(*token));
}

Result<AuthStateDto> auth_get_state(const AccountSettings& settings) {
  auto store = load_auth_store_for_startup();
  if (!store) return err(store.error());
  const auto& token = store->access_token;
  if (!token || text::trim_unicode_white_space(*token).empty()) {
    return state_from_store_for_app(settings, std::move(*store), std::nullopt);
  }
  // A stored token proves nothing until the service confirms it, so the state says not
  // authenticated and asks for the online check, while user and session are still passed on.
  return state_from_store_with_auth_for_app(settings, std::move(*store), "请联网验证授权状态", false);
}

}  // namespace quillmar::auth_commands
