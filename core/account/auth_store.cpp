/*
 * Keeps the account session on disk and in memory. A load returns the memory copy if a save has
 * set one; otherwise it parses the file and passes the result through the migration, which opens
 * the vault and may save again. A save seals the tokens into a vault or drops them, writes the
 * file and then replaces the memory copy, so a failed write leaves the old copy in place. Taking
 * the account lock is left to the caller; the loads and saves take just the inner locks, in the
 * order start-up, save, memory.
 */
#include "core/account/auth_store.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/account/account_folder.h"
#include "core/account/strict_fields.h"
#include "core/base/file_handle.h"
#include "core/base/hash.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/local_ipc.h"
#include "platform/legacy_keychain.h"

namespace quillmar::auth_commands {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLegacyVaultService = "com.quillmar.app.auth";
constexpr std::string_view kLegacyPasswordService = "com.quillmar.app.login-password";
using platform::kKeychainItemNotFound;

// Handed out by lock_account_store and not taken by the loads and saves here. A std::mutex is not
// recursive, so a load or save that locked it would hang a command that already holds it.
std::mutex g_account_mutex;
std::mutex g_memory_mutex;
// Empty until the first save succeeds. A load from the file does not fill it, so until then each
// load reads the file again.
std::optional<AuthStore> g_memory_store;
// Held from a save's file write to its memory update, so two saves never share the
// temporary file and the file and the copy end with the same store.
std::mutex g_save_mutex;
std::mutex g_startup_mutex;
bool g_startup_cleaned = false;

int delete_keychain_item(std::string_view service, std::string_view account) {
  return platform::delete_legacy_keychain_item(service, account);
}

// Shifts a block written by dump(2) two spaces to the right, since it sits one level deep in the
// store's object. The first line follows its key and gets no indent; an inner line at two spaces
// moves to four, and the closing brace to two.
std::string nested(std::string text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// Quoting and escaping are left to nlohmann's dump, which throws on text that is not UTF-8;
// auth_store_json turns that into an error.
std::string json_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value).dump() : std::string("null");
}

std::string json_number(const std::optional<std::int64_t>& value) {
  return value ? fmt::format("{}", *value) : std::string("null");
}

std::string json_value(const std::optional<nlohmann::json>& value) {
  return value ? nested(value->dump(2)) : std::string("null");
}

std::string vault_json(const std::optional<EncryptedAuthVault>& vault) {
  if (!vault) return "null";
  // Doubled braces are fmt's escape for one literal brace. Provider and nonce are left out when
  // absent, while the ciphertext key is written in each case.
  std::string out = fmt::format("{{\n    \"version\": {}", vault->version);
  if (vault->provider) out += fmt::format(",\n    \"provider\": {}", json_text(vault->provider));
  if (vault->nonce) out += fmt::format(",\n    \"nonce\": {}", json_text(vault->nonce));
  out += fmt::format(",\n    \"ciphertext\": {}\n  }}", json_text(vault->ciphertext));
  return out;
}

// Remember-me off forces auto-login off. With it on, the second test asks whether a value is
// present, not whether it is true: an absent value becomes true and a stored false stays false.
void normalize_auto_login(AuthStore& store) {
  if (!store.remember_me) {
    store.auto_login = false;
  } else if (!store.auto_login) {
    store.auto_login = true;
  }
}

// The first of the two keys that holds a value wins, so the second is a fallback. An error under
// either key goes into the one slot the caller passes, which is the slot of the first key.
Result<std::optional<std::string>> either_text(const strict_json::RecordFields& fields, std::size_t a, std::size_t b,
                                               std::string& error) {
  for (std::size_t index : {a, b}) {
    auto value = strict_json::optional_string(fields, index);
    if (!value) {
      error = value.error();
      return err(value.error());
    }
    if (*value) return value;
  }
  return std::optional<std::string>();
}

Result<AuthStore> read_auth_store_fields(const strict_json::RecordFields& fields) {
  // One slot per key, at the key's index in kKeys. Reading goes on after a bad field, so that
  // first_record_error can choose which error is reported.
  std::string errors[14];
  AuthStore store;
  const auto text_field = [&](std::size_t i, std::optional<std::string>& out) {
    auto value = strict_json::optional_string(fields, i);
    if (value) out = *value; else errors[i] = value.error();
  };
  const auto time_field = [&](std::size_t i, std::optional<std::int64_t>& out) {
    auto value = optional_i64(fields, i);
    if (value) out = *value; else errors[i] = value.error();
  };
  text_field(0, store.access_token);
  text_field(1, store.refresh_token);
  time_field(2, store.token_expires_at);
  time_field(3, store.refresh_token_expires_at);
  if (fields.fields[4] != nullptr) {
    auto remember = required_bool(fields, 4, "rememberMe");
    if (remember) store.remember_me = *remember; else errors[4] = remember.error();
  }
  auto auto_login = strict_json::optional_bool(fields, 5);
  if (auto_login) store.auto_login = *auto_login; else errors[5] = auto_login.error();
  store.user = optional_json(fields, 6);
  store.session = optional_json(fields, 7);
  text_field(8, store.last_email);
  const strict_json::Node* vault = fields.fields[9];
  if (vault != nullptr && vault->kind != strict_json::Node::Kind::Null) {
    auto read = read_encrypted_auth_vault(*vault);
    if (read) store.encrypted_auth = *read; else errors[9] = read.error();
  }
  if (auto saved = either_text(fields, 10, 11, errors[10])) store.legacy_saved_password = *saved;
  if (auto reference = either_text(fields, 12, 13, errors[12])) store.legacy_password_reference = *reference;
  if (auto first = strict_json::first_record_error(fields, errors)) return err(*first);
  return store;
}

// The store holds a few tokens and one sealed vault: far below this.
constexpr std::size_t kStoreMostBytes = 1024 * 1024;

// The store's bytes; nullopt when what stands at its name is not a file of the program's
// own (a link, a named pipe, a device, a file far larger than the store), which is then
// taken as no store and replaced by the next save.
Result<std::optional<std::string>> read_store_file(const fs::path& path) {
  std::string text;
  if (const int error = read_own_file_noted(path.c_str(), kStoreMostBytes, text); error != 0) {
    // A folder at the name is no file a save could replace: it stays an error.
    std::error_code ec;
    if (error == EINVAL && fs::is_directory(fs::symlink_status(path, ec))) return err(text::errno_text(EISDIR));
    if (error == ELOOP || error == EINVAL || error == EFBIG) return std::optional<std::string>();
    return err(text::errno_text(error));
  }
  if (!utf8::is_valid(text)) return err("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

// The legacy items of earlier versions, removed once per installation.
void run_keychain_cleanup(const AuthStore& store) {
  auto folder = auth_dir();
  if (!folder) return;
  // The marker is written last, and its result is ignored like those of the deletions. If it
  // cannot be written, the next run repeats the cleanup.
  const fs::path marker = *folder / kKeychainCleanupMarker;
  std::error_code ec;
  if (fs::exists(marker, ec)) return;
  (void)delete_system_sensitive_auth();
  for (const auto& candidate : {auth_email_for_password_store(store), store.last_email}) {
    if (!candidate) continue;
    const std::string address = normalize_email(*candidate);
    if (address.empty()) continue;
    (void)delete_keychain_item(kLegacyPasswordService, address);
  }
  (void)local_ipc::write_private_atomic(marker, "done");
}

}  // namespace

AuthStore default_auth_store() {
  AuthStore store;
  store.auto_login = true;
  return store;
}

std::string normalize_email(std::string_view email) {
  return text::unicode_lowercase(text::trim_unicode_white_space(email));
}

std::unique_lock<std::mutex> lock_account_store() { return std::unique_lock(g_account_mutex); }

Result<AuthStore> parse_auth_store(std::string_view json) {
  auto root = strict_json::parse(json);
  if (!root) return err(root.error());
  // read_auth_store_fields reads by index, so the order matters: 9 is encryptedAuth, while 10 with
  // 11 and 12 with 13 are two names for one value each. A new key belongs at the end, with the
  // errors array grown to match.
  static constexpr std::string_view kKeys[] = {
      "accessToken", "refreshToken", "tokenExpiresAt",       "refreshTokenExpiresAt", "rememberMe",
      "autoLogin",   "user",         "session",              "lastEmail",             "encryptedAuth",
      "legacySavedPassword", "savedPassword", "legacyPasswordReference", "passwordKeychainItem"};
  auto fields = strict_json::record_fields(*root, kKeys, "AuthStore");
  if (!fields) return err(fields.error());
  return read_auth_store_fields(*fields);
}

Result<std::string> auth_store_json(const AuthStore& store) {
  try {
    std::string out = "{\n";
    out += "  \"accessToken\": null,\n";
    out += "  \"refreshToken\": null,\n";
    out += fmt::format("  \"tokenExpiresAt\": {},\n", json_number(store.token_expires_at));
    out += fmt::format("  \"refreshTokenExpiresAt\": {},\n", json_number(store.refresh_token_expires_at));
    out += fmt::format("  \"rememberMe\": {},\n", store.remember_me);
    if (store.auto_login) out += fmt::format("  \"autoLogin\": {},\n", *store.auto_login);
    out += fmt::format("  \"user\": {},\n", json_value(store.user));
    out += fmt::format("  \"session\": {},\n", json_value(store.session));
    out += fmt::format("  \"lastEmail\": {},\n", json_text(store.last_email));
    out += fmt::format("  \"encryptedAuth\": {}\n}}", vault_json(store.encrypted_auth));
    return out;
  } catch (const std::exception& error) {
    return err(error.what());
  }
}

Result<fs::path> auth_store_path() {
  auto folder = auth_dir();
  if (!folder) return err(folder.error());
  return *folder / kAuthStateFile;
}

void apply_sensitive_auth(AuthStore& store, const SensitiveAuthStore& tokens) {
  store.access_token = tokens.access_token;
  store.refresh_token = tokens.refresh_token;
}

void clear_runtime_auth_state(AuthStore& store) {
  store.access_token.reset();
  store.refresh_token.reset();
  store.token_expires_at.reset();
  store.refresh_token_expires_at.reset();
  store.user.reset();
  store.session.reset();
  store.encrypted_auth.reset();
  store.legacy_saved_password.reset();
  store.legacy_password_reference.reset();
}

// The user's own email comes before last_email. The fallback applies when the user has no string
// email; an email of blanks normalizes to empty and gives nullopt without trying last_email.
std::optional<std::string> auth_email_for_password_store(const AuthStore& store) {
  std::optional<std::string> address;
  if (store.user && store.user->is_object()) {
    auto email = store.user->find("email");
    if (email != store.user->end() && email->is_string()) address = email->get<std::string>();
  }
  if (!address) address = store.last_email;
  if (!address) return std::nullopt;
  std::string normalized = normalize_email(*address);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

Result<void> delete_system_sensitive_auth() {
  auto id = load_or_create_device_id();
  if (!id) return err(id.error());
  // The item's account name is derived from the device ID, so without the ID there is nothing to
  // look up and the call fails. A failed deletion is logged and still counts as success.
  const std::string account = "auth-vault:" + hash::sha256_hex(*id);
  const int status = delete_keychain_item(kLegacyVaultService, account);
  if (status != 0 && status != kKeychainItemNotFound) {
    log::write_stderr(fmt::format("[Quillmar][auth] ignored legacy keychain auth delete failure: OSStatus {}", status));
  }
  return ok();
}

Result<void> migrate_auth_store_password(AuthStore& store) {
  // Read before the vault is opened, since apply_sensitive_auth fills the same two members. Taken
  // later, the flag would be true for a sealed store with tokens as well and cause a needless
  // rewrite of the file.
  const bool clear_tokens_in_file = store.access_token.has_value() || store.refresh_token.has_value();
  bool old_vault = false;
  if (store.encrypted_auth) {
    auto tokens = decrypt_auth_store_vault(*store.encrypted_auth);
    if (!tokens) return err(tokens.error());
    apply_sensitive_auth(store, *tokens);
    old_vault = store.encrypted_auth->version < 2;
  }
  const bool legacy = store.legacy_saved_password.has_value() || store.legacy_password_reference.has_value();
  store.legacy_saved_password.reset();
  store.legacy_password_reference.reset();
  normalize_auto_login(store);
  if (!store.remember_me) {
    clear_runtime_auth_state(store);
    if (legacy) return save_auth_store(store);
    return ok();
  }
  // Any of the three means the file still has an older form. Saving seals the tokens anew and
  // leaves the legacy fields out.
  if (legacy || old_vault || clear_tokens_in_file) return save_auth_store(store);
  return ok();
}

Result<std::pair<AuthStore, bool>> load_auth_store_with_source() {
  {
    std::lock_guard lock(g_memory_mutex);
    if (g_memory_store) return std::pair(*g_memory_store, false);
  }
  auto path = auth_store_path();
  if (!path) return err(path.error());
  std::error_code ec;
  const auto status = fs::status(*path, ec);
  if (ec || !fs::exists(status)) return std::pair(default_auth_store(), true);
  auto text = read_store_file(*path);
  if (!text) return err(fmt::format("读取授权状态失败：{}", text.error()));
  if (!*text) return std::pair(default_auth_store(), true);
  auto store = parse_auth_store(**text);
  // A damaged file is an error and not an empty store, so no default store is handed out that a
  // later save would write over it.
  if (!store) return err(fmt::format("授权状态文件已损坏：{}", store.error()));
  if (auto migrated = migrate_auth_store_password(*store); !migrated) return err(migrated.error());
  return std::pair(std::move(*store), true);
}

Result<AuthStore> load_auth_store() {
  auto loaded = load_auth_store_with_source();
  if (!loaded) return err(loaded.error());
  return std::move(loaded->first);
}

Result<AuthStore> load_auth_store_for_startup() {
  auto loaded = load_auth_store_with_source();
  if (!loaded) return err(loaded.error());
  auto& [store, from_files] = *loaded;
  std::lock_guard lock(g_startup_mutex);
  // The cleanup needs a store that came from the file and the first such load of the run. The flag
  // is set before the cleanup starts, so a failed attempt is not repeated in this run.
  if (!from_files || g_startup_cleaned) return std::move(store);
  g_startup_cleaned = true;
  run_keychain_cleanup(store);
  if (!store.remember_me) {
    clear_runtime_auth_state(store);
    if (auto saved = save_auth_store(store); !saved) return err(saved.error());
  }
  return std::move(store);
}

Result<void> save_auth_store(const AuthStore& store) {
  // The file gets this trimmed copy, and the memory gets the caller's store as it was, tokens
  // included. That is how a session with remember-me off lasts until the program ends without
  // leaving its tokens in the file.
  AuthStore copy = store;
  normalize_auto_login(copy);
  copy.legacy_saved_password.reset();
  copy.legacy_password_reference.reset();
  if (copy.remember_me) {
    SensitiveAuthStore tokens{std::exchange(copy.access_token, std::nullopt),
                              std::exchange(copy.refresh_token, std::nullopt)};
    if (tokens.access_token || tokens.refresh_token) {
      auto vault = seal_sensitive_auth(tokens);
      if (!vault) return err(vault.error());
      copy.encrypted_auth = std::move(*vault);
    } else {
      // With no tokens left, an old vault must not stay in the file, where the next load would
      // open it and bring the old tokens back.
      if (auto deleted = delete_system_sensitive_auth(); !deleted) return err(deleted.error());
      copy.encrypted_auth.reset();
    }
  } else {
    clear_runtime_auth_state(copy);
    if (auto deleted = delete_system_sensitive_auth(); !deleted) return err(deleted.error());
  }
  auto text = auth_store_json(copy);
  if (!text) return err(fmt::format("保存授权状态失败：{}", text.error()));
  auto path = auth_store_path();
  if (!path) return err(path.error());
  std::lock_guard save_lock(g_save_mutex);
  if (auto written = write_private_file(*path, *text); !written) return err(written.error());
  std::lock_guard memory_lock(g_memory_mutex);
  g_memory_store = store;
  return ok();
}

void reset_auth_memory_for_testing() {
  {
    // The memory lock is released before the start-up lock is taken. load_auth_store_for_startup
    // holds the start-up lock while its save takes the memory lock, so holding both here in the
    // reverse order could deadlock.
    std::lock_guard lock(g_memory_mutex);
    g_memory_store.reset();
  }
  std::lock_guard lock(g_startup_mutex);
  g_startup_cleaned = false;
}

}  // namespace quillmar::auth_commands
