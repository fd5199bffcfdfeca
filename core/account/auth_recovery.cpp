/*
 * Reads the registration, e-mail code, recovery and reset requests from JSON and carries each out
 * against the account service. A reader checks the text strictly and hands over a request struct;
 * the matching action normalises the address, posts without a token, and only after a successful
 * reply loads the store, changes it and saves it. Passwords and codes travel as SecretText and are
 * wiped once the request body has been built. Send times per purpose and address live in memory
 * behind a mutex, so a cooldown ends with the process.
 */
#include "core/account/auth_recovery.h"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <mutex>

#include "core/account/device_signing.h"
#include "core/account/secret_body.h"
#include "core/account/strict_fields.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::auth_commands {
namespace {

// Held for one lookup or write of g_cooldowns at a time, never during an exchange.
std::mutex g_cooldown_mutex;
// Keyed by email_code_cooldown_key; the value is the now_unix() second of the last accepted send.
// An entry outlives its cooldown until the next send overwrites it.
std::map<std::string, std::int64_t> g_cooldowns;

// A read text field moved out of the reader's tree, whose own copy is then wiped.
Result<SecretText> take_secret(const strict_json::RecordFields& fields, std::size_t index, std::string_view key) {
  // The read has to come first, because the step below moves the node's text away.
  auto value = strict_json::required_string(fields, index, key);
  if (const strict_json::Node* node = fields.fields[index]; node != nullptr) {
    // Runs before the error check, so a failed read passes through it too. The const_cast is legal
    // only because the tree belongs to a reader's non-const local; with a const root this write
    // would be undefined.
    SecretText(std::move(const_cast<std::string&>(node->text))).wipe();
  }
  if (!value) return err(value.error());
  return SecretText(std::move(*value));
}

// Folds a parse failure into the same result as a field failure, so a reader checks once. The
// fields hold pointers to nodes of the tree, so the caller must keep `root` alive as long as it
// uses them.
Result<strict_json::RecordFields> fields_of(const Result<strict_json::Node>& root,
                                            std::span<const std::string_view> keys, std::string_view name) {
  if (!root) return err(root.error());
  return strict_json::record_fields(*root, keys, name);
}

// Loads the store, records the address, saves, and answers with the message.
Result<AuthStateDto> remember_address(const AccountSettings& settings, const std::string& email,
                                      const std::string& message) {
  // Held from load to save, so that no other holder of the lock can change the store in between
  // and have its change overwritten.
  auto lock = lock_account_store();
  auto store = load_auth_store();
  // An error from here on concerns the local store alone: the service has already accepted the
  // request by then.
  if (!store) return err(store.error());
  store->last_email = email;
  if (auto saved = save_auth_store(*store); !saved) return err(saved.error());
  return state_from_store_for_app(settings, std::move(*store), message);
}

}  // namespace

// Each field is read even after an earlier one failed; its error goes into the slot with its
// index, and first_record_error picks the one reported. The order of kKeys, the index in each read
// and the slot in `errors` must therefore agree.
Result<RegisterRequest> read_register_request(std::string_view json) {
  static constexpr std::string_view kKeys[] = {"email", "password", "email_code", "nickname"};
  auto root = strict_json::parse(json);
  auto fields = fields_of(root, kKeys, "RegisterRequest");
  if (!fields) return err(fields.error());
  std::string errors[4];
  RegisterRequest request;
  auto email = strict_json::required_string(*fields, 0, "email");
  if (email) request.email = *email; else errors[0] = email.error();
  auto password = take_secret(*fields, 1, "password");
  if (password) request.password = std::move(*password); else errors[1] = password.error();
  auto code = take_secret(*fields, 2, "email_code");
  if (code) request.email_code = std::move(*code); else errors[2] = code.error();
  auto nickname = strict_json::optional_string(*fields, 3);
  if (nickname) request.nickname = *nickname; else errors[3] = nickname.error();
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return request;
}

// A missing purpose stays missing here; auth_send_email_code supplies the default.
Result<SendEmailCodeRequest> read_send_email_code_request(std::string_view json) {
  static constexpr std::string_view kKeys[] = {"email", "purpose"};
  auto root = strict_json::parse(json);
  auto fields = fields_of(root, kKeys, "SendEmailCodeRequest");
  if (!fields) return err(fields.error());
  std::string errors[2];
  SendEmailCodeRequest request;
  auto email = strict_json::required_string(*fields, 0, "email");
  if (email) request.email = *email; else errors[0] = email.error();
  auto purpose = strict_json::optional_string(*fields, 1);
  if (purpose) request.purpose = *purpose; else errors[1] = purpose.error();
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return request;
}

// With a single key there is nothing to choose between, so its error is returned directly, without
// slots.
Result<RecoverRequest> read_recover_request(std::string_view json) {
  static constexpr std::string_view kKeys[] = {"email"};
  auto root = strict_json::parse(json);
  auto fields = fields_of(root, kKeys, "RecoverRequest");
  if (!fields) return err(fields.error());
  auto email = strict_json::required_string(*fields, 0, "email");
  if (!email) return err(email.error());
  return RecoverRequest{*email};
}

// Here the code comes before the password, the reverse of the registration record, so indexes
// cannot be carried over from that reader.
Result<ResetPasswordRequest> read_reset_password_request(std::string_view json) {
  static constexpr std::string_view kKeys[] = {"email", "email_code", "password"};
  auto root = strict_json::parse(json);
  auto fields = fields_of(root, kKeys, "ResetPasswordRequest");
  if (!fields) return err(fields.error());
  std::string errors[3];
  ResetPasswordRequest request;
  auto email = strict_json::required_string(*fields, 0, "email");
  if (email) request.email = *email; else errors[0] = email.error();
  auto code = take_secret(*fields, 1, "email_code");
  if (code) request.email_code = std::move(*code); else errors[1] = code.error();
  auto password = take_secret(*fields, 2, "password");
  if (password) request.password = std::move(*password); else errors[2] = password.error();
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return request;
}

// Length is counted in characters, classes are found byte by byte. "Abcdefgh12" passes with 10
// characters and three classes; "abcdefgh12" fails with 10 and two; "abcdefghij12" passes with 12
// and two.
Result<void> validate_registration_password(std::string_view password) {
  const std::size_t length = utf8::char_count(password);
  if (length < 10) return err("密码至少需要 10 位");
  bool lower = false, upper = false, digit = false, other = false;
  for (std::size_t i = 0; i < password.size();) {
    const unsigned char c = static_cast<unsigned char>(password[i]);
    if (c >= 'a' && c <= 'z') lower = true;
    else if (c >= 'A' && c <= 'Z') upper = true;
    else if (c >= '0' && c <= '9') digit = true;
    else other = true;
    ++i;
    // A byte from 0x80 up has just been counted as "other". Its continuation bytes (top bits 10)
    // belong to the same character and are skipped: a two-byte letter moves `i` on by 2 in one
    // turn.
    if (c >= 0x80) {
      while (i < password.size() && (static_cast<unsigned char>(password[i]) & 0xC0) == 0x80) ++i;
    }
  }
  const int classes = int{lower} + int{upper} + int{digit} + int{other};
  if (classes >= 3 || (length >= 12 && classes >= 2)) return ok();
  return err("密码至少 10 位并包含三类字符；或至少 12 位并包含两类字符");
}

// Both parts go through normalize_email, so spellings it maps together share one cooldown. The
// purpose leads the key, which gives each purpose its own wait for the same address.
std::string email_code_cooldown_key(std::string_view email, std::string_view purpose) {
  return normalize_email(purpose) + ":" + normalize_email(email);
}

// Only looks and never records, so asking does not prolong the wait. A key without an entry may
// send at once.
Result<void> enforce_email_code_send_cooldown(std::string_view email, std::string_view purpose) {
  const std::string key = email_code_cooldown_key(email, purpose);
  std::lock_guard lock(g_cooldown_mutex);
  auto found = g_cooldowns.find(key);
  if (found == g_cooldowns.end()) return ok();
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_unix(), found->second, &elapsed)) {
    elapsed = found->second > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  // With a send at 1000, a try at 1045 has 45 seconds elapsed and is told to wait 15; at 1060 the
  // difference is 60 and the try passes.
  if (elapsed < kEmailCodeCooldownSeconds) {
    return err(fmt::format("验证码发送过于频繁，请 {} 秒后再试", kEmailCodeCooldownSeconds - elapsed));
  }
  return ok();
}

Result<void> record_email_code_send(std::string_view email, std::string_view purpose) {
  const std::string key = email_code_cooldown_key(email, purpose);
  std::lock_guard lock(g_cooldown_mutex);
  g_cooldowns[key] = now_unix();
  return ok();
}

void forget_email_code_cooldowns_for_testing() {
  std::lock_guard lock(g_cooldown_mutex);
  g_cooldowns.clear();
}

// The password rule comes first, so a password that breaks it is refused without any exchange.
Result<AuthStateDto> auth_register(const AccountSettings& settings, RegisterRequest request) {
  if (auto rule = validate_registration_password(request.password.view()); !rule) return err(rule.error());
  const std::string email = normalize_email(request.email);
  auto payload = device_payload();
  if (!payload) return err(payload.error());
  (*payload)["email"] = email;
  (*payload)["nickname"] = request.nickname ? text::trimmed(*request.nickname) : std::string();
  auto body = body_with_secrets(*payload, {{"password", request.password.view()},
                                           {"email_code", text::trim_unicode_white_space(request.email_code.view())}});
  // The body was built from views into these two texts, so wiping must wait until now; it precedes
  // the error check so that a failed build wipes them as well.
  request.password.wipe();
  request.email_code.wipe();
  if (!body) return err(fmt::format("授权请求序列化失败：{}", body.error()));
  auto reply = post_json_bytes(settings, "/api/register", std::nullopt, body->view());
  // Wiped before the reply is looked at, so success and failure both pass here.
  body->wipe();
  if (!reply) return err(reply.error());
  auto lock = lock_account_store();
  auto store = load_auth_store();
  if (!store) return err(store.error());
  store->last_email = email;
  // A reply without data leaves the stored user alone. Data without a usable user, such as
  // {"user": null} or an array, clears it.
  if (reply->data) {
    auto user = reply->data->is_object() ? reply->data->find("user") : reply->data->end();
    if (reply->data->is_object() && user != reply->data->end() && !user->is_null()) store->user = *user;
    else store->user.reset();
  }
  if (auto saved = save_auth_store(*store); !saved) return err(saved.error());
  return state_from_store_for_app(settings, std::move(*store), "注册成功，请登录");
}

Result<AuthStateDto> auth_send_email_code(const AccountSettings& settings, SendEmailCodeRequest request) {
  const std::string email = normalize_email(request.email);
  // The default is filled in before the key is made, so a missing purpose and "register" share one
  // cooldown.
  const std::string purpose = request.purpose.value_or("register");
  if (auto cooling = enforce_email_code_send_cooldown(email, purpose); !cooling) return err(cooling.error());
  auto reply = post_json(settings, "/api/email/send-code", std::nullopt, nlohmann::json{{"email", email}, {"purpose", purpose}});
  if (!reply) return err(reply.error());
  // Recorded only after the service accepted the send, so a failed request can be repeated at
  // once, and before the store is touched, so a store error does not lift the cooldown.
  if (auto recorded = record_email_code_send(email, purpose); !recorded) return err(recorded.error());
  return remember_address(settings, email, "验证码已发送");
}

// Neither consults nor records a cooldown.
Result<AuthStateDto> auth_request_password_recover(const AccountSettings& settings, RecoverRequest request) {
  const std::string email = normalize_email(request.email);
  auto reply = post_json(settings, "/api/password/recover/request", std::nullopt, nlohmann::json{{"email", email}});
  if (!reply) return err(reply.error());
  return remember_address(settings, email, "验证码已发送");
}

Result<AuthStateDto> auth_reset_password(const AccountSettings& settings, ResetPasswordRequest request) {
  const std::string email = normalize_email(request.email);
  auto body = body_with_secrets(nlohmann::json{{"email", email}},
                                {{"email_code", text::trim_unicode_white_space(request.email_code.view())},
                                 {"password", request.password.view()}});
  request.password.wipe();
  request.email_code.wipe();
  if (!body) return err(fmt::format("授权请求序列化失败：{}", body.error()));
  auto reply = post_json_bytes(settings, "/api/password/recover/reset", std::nullopt, body->view());
  body->wipe();
  if (!reply) return err(reply.error());
  // Of the store only last_email changes here; tokens and user stay as they were.
  return remember_address(settings, email, "密码已重置，请重新登录");
}

}  // namespace quillmar::auth_commands
