#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/runtime/local_ipc.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/base/fatal_error.h"
#include "core/base/hash.h"
#include "core/base/leftover_files.h"
#include "core/base/user_text.h"

namespace quillmar::local_ipc {

namespace fs = std::filesystem;

namespace {

using text::errno_text;

Result<void> fail(std::string_view action, const fs::path& path, int error) {
  return err(fmt::format("failed to {} {}: {}", action, path.string(), errno_text(error)));
}

// Creates the missing folders of `folder` one by one with owner-only access. Folders that
// already exist are never touched: they may belong to another application (an editing
// application's exchange folder) whose permissions are not ours to change.
Result<void> create_private_folders(const fs::path& folder) {
  fs::path prefix;
  for (const auto& part : folder) {
    if (part.empty()) continue;  // the empty piece after a trailing slash
    prefix /= part;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail("create folder", prefix, ENOTDIR);
      continue;
    }
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      // The umask may have taken owner bits away; a folder we made is exactly 700.
      if (::chmod(prefix.c_str(), 0700) != 0) return fail("set permissions of", prefix, errno);
      continue;
    }
    const int error = errno;
    // Another thread or process made it in the meantime.
    if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail("create folder", prefix, error);
  }
  return ok();
}

// The file name as text for a temporary name, or "tmp" when there is none usable or the
// temporary name would pass the file system's name limit.
std::string temp_name_base(const fs::path& target) {
  const std::string name = target.filename().native();
  if (name.empty() || !utf8::is_valid(name)) return "tmp";
  // "." + name + "." + up to 20 digits of a process id + ".tmp"
  if (1 + name.size() + 1 + 20 + 4 > NAME_MAX) return "tmp";
  return name;
}

// One private write at a time in this process: the temporary name is the same for every
// write of a target (and of all targets whose name is too long), so two threads must not
// share it.
std::mutex g_private_write_mutex;

// The writer of a leftover ".<base>.<pid>.tmp", or of the ".<base>.<pid>.<n>.tmp" that
// earlier versions used, when the name belongs to this base.
std::optional<std::int64_t> leftover_writer_pid(std::string_view name, std::string_view base) {
  const std::string prefix = fmt::format(".{}.", base);
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  if (const std::size_t dot = middle.find('.'); dot != std::string_view::npos) {
    if (!leftover_files::parse_pid(middle.substr(dot + 1))) return std::nullopt;
    middle = middle.substr(0, dot);
  }
  return leftover_files::parse_pid(middle);
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok();
}

int fsync_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Makes the rename itself durable. File systems that cannot sync a folder say EINVAL.
Result<void> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("open folder", folder, errno);
  const int rc = fsync_retrying(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0 && error != EINVAL && error != ENOTSUP) return fail("flush folder", folder, error);
  return ok();
}

// Writes the temporary file completely; on any error the temporary file is removed. A
// private file is exactly 600 whatever the umask left; a shared one keeps what open gave.
Result<void> write_temp_file(const fs::path& temp, int fd, std::string_view bytes, bool make_private) {
  auto result = [&]() -> Result<void> {
    if (make_private && ::fchmod(fd, 0600) != 0) return fail("set permissions of", temp, errno);
    if (auto written = write_all(fd, bytes, temp); !written) return written;
    if (fsync_retrying(fd) != 0) return fail("flush", temp, errno);
    return ok();
  }();
  if (::close(fd) != 0 && result) result = fail("close", temp, errno);
  if (!result) ::unlink(temp.c_str());
  return result;
}

struct StoredToken {
  std::string token;
  int fd;
};

// Reads folder/".session" without following a link in its place. Nothing when the file is
// missing, unreadable, not a regular file, not text or not a valid token.
std::optional<StoredToken> read_stored_token(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // A token file is a few dozen bytes; anything large is not one.
  constexpr std::size_t kLimit = 4096;
  std::string content;
  bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (readable) {
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readable = false;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > kLimit) readable = false;
  }
  if (readable && utf8::is_valid(content)) {
    const std::string_view trimmed = text::trim_unicode_white_space(content);
    if (is_valid_session_token(trimmed)) return StoredToken{std::string(trimmed), fd};
  }
  ::close(fd);
  return std::nullopt;
}

Result<std::string> write_fresh_token(const fs::path& folder) {
  auto token = generate_session_token();
  if (!token) return token;
  if (auto written = write_private_atomic(folder / SESSION_TOKEN_FILE_NAME, *token + "\n"); !written) {
    return err(written.error());
  }
  return token;
}

// Tokens this run made, per folder. Entries are never removed; a leaf lock.
struct SessionTokenTable {
  std::mutex mutex;
  std::map<fs::path, std::string> tokens;
};

SessionTokenTable& app_session_tokens() {
  static SessionTokenTable table;
  return table;
}

}  // namespace

std::string sign_message(std::string_view token, std::string_view message) {
  // The token's text itself is the key.
  const std::span key(reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return hash::hex(hash::hmac_sha256(key, message));
}

bool verify_message(std::string_view token, std::string_view message, std::string_view signature) {
  const std::string expected = sign_message(token, message);
  const std::string_view given = text::trim_unicode_white_space(signature);
  // The length of a signature is no secret; equal lengths compare in constant time.
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string companion_request_canonical(std::string_view type, std::string_view nonce, const CanonicalPairs& pairs) {
  std::string out = "v1|req|";
  out.append(type).append("|").append(nonce);
  for (const auto& [key, value] : pairs) out.append("|").append(key).append("=").append(value);
  return out;
}

std::string companion_response_canonical(std::string_view nonce, bool success, std::optional<std::string_view> text) {
  std::string out = "v1|res|";
  out.append(nonce).append(success ? "|ok|" : "|err|").append(text.value_or(std::string_view{}));
  return out;
}

std::string canonical_number(std::optional<std::int64_t> number) {
  if (!number) return {};
  return fmt::format("{}", *number);
}

Result<std::string> generate_session_token() {
  unsigned char bytes[SESSION_TOKEN_BYTES];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(fmt::format("failed to generate session token: {}", errno_text(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  return hash::hex(bytes);
}

bool is_valid_session_token(std::string_view text) {
  if (text.size() != SESSION_TOKEN_HEX_LENGTH) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<std::string> app_owned_session_token(const fs::path& folder) {
  auto& table = app_session_tokens();
  // Held for the whole operation so concurrent first uses make and write one token.
  std::lock_guard lock(table.mutex);
  if (auto it = table.tokens.find(folder); it != table.tokens.end()) return it->second;
  if (auto created = create_private_folders(folder); !created) return err(created.error());
  auto token = write_fresh_token(folder);
  if (!token) return token;
  table.tokens.emplace(folder, *token);
  return token;
}

Result<std::string> load_or_create_session_token(const fs::path& folder) {
  if (auto created = create_private_folders(folder); !created) return err(created.error());
  const fs::path file = folder / SESSION_TOKEN_FILE_NAME;
  if (auto stored = read_stored_token(file)) {
    // Through the open descriptor, so the file checked is the file changed.
    const int rc = ::fchmod(stored->fd, 0600);
    const int error = errno;
    ::close(stored->fd);
    if (rc != 0) return err(fmt::format("failed to set permissions of {}: {}", file.string(), errno_text(error)));
    return std::move(stored->token);
  }
  return write_fresh_token(folder);
}

fs::path private_temp_path(const fs::path& target) {
  return target.parent_path() / fmt::format(".{}.{}.tmp", temp_name_base(target), ::getpid());
}

namespace {

Result<void> create_shared_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("failed to create folder {}: {}", folder.string(), system_errors::error_text(ec)));
  return ok();
}

// The temporary-file-and-rename write both forms share: a private file (600, missing
// folders 700) or one with the user's usual modes.
Result<void> write_atomic(const fs::path& target, std::string_view bytes, bool make_private) {
  if (target.filename().empty()) return err(fmt::format("failed to write {}: no file name", target.string()));
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    auto created = make_private ? create_private_folders(parent) : create_shared_folders(parent);
    if (!created) return created;
  }
  const fs::path folder = parent.empty() ? fs::path(".") : parent;

  std::lock_guard lock(g_private_write_mutex);
  // What an interrupted write left: this process's own name, and the names of writers
  // that no longer run.
  const fs::path temp = private_temp_path(target);
  ::unlink(temp.c_str());
  const std::string base = temp_name_base(target);
  leftover_files::remove_files_of_ended_writers(
      folder, [&](std::string_view name) { return leftover_writer_pid(name, base); });

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        make_private ? 0600 : 0666);
  if (fd < 0) return fail("create", temp, errno);
  if (auto written = write_temp_file(temp, fd, bytes, make_private); !written) return written;
  // rename replaces the target in one step: readers never see it missing or half written.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return err(fmt::format("failed to rename {} to {}: {}", temp.string(), target.string(), errno_text(error)));
  }
  return sync_folder(folder);
}

struct PrivateEntryTexts {
  std::string_view is_link;
  std::string_view wrong_kind;
  std::string_view other_owner;
  std::string_view open;
  std::string_view unreadable;
};

// The entry itself (a link is not followed): of `kind`, this user's, no group or other bits.
Result<void> check_private_entry(const fs::path& path, mode_t kind, const PrivateEntryTexts& texts) {
  const std::string shown = utf8::to_valid(path.native());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return err(user_text::say_filled(texts.unreadable, {shown, errno_text(errno)}));
  if (S_ISLNK(st.st_mode)) return err(user_text::say_filled(texts.is_link, {shown}));
  if ((st.st_mode & S_IFMT) != kind) return err(user_text::say_filled(texts.wrong_kind, {shown}));
  if (st.st_uid != ::geteuid()) return err(user_text::say_filled(texts.other_owner, {shown, std::to_string(st.st_uid)}));
  if ((st.st_mode & 077) != 0) {
    return err(user_text::say_filled(texts.open, {shown, fmt::format("{:04o}", st.st_mode & 07777)}));
  }
  return ok();
}

}  // namespace

Result<void> check_exchange_folder(const fs::path& folder) {
  return check_private_entry(folder, S_IFDIR,
                             {EXCHANGE_FOLDER_IS_LINK, EXCHANGE_FOLDER_NOT_FOLDER, EXCHANGE_FOLDER_OTHER_OWNER,
                              EXCHANGE_FOLDER_OPEN, EXCHANGE_FOLDER_UNREADABLE});
}

Result<void> check_session_token_file(const fs::path& file) {
  return check_private_entry(file, S_IFREG,
                             {SESSION_TOKEN_IS_LINK, SESSION_TOKEN_NOT_FILE, SESSION_TOKEN_OTHER_OWNER,
                              SESSION_TOKEN_OPEN, SESSION_TOKEN_UNREADABLE});
}

Result<void> prepare_exchange_folder(const fs::path& folder) {
  if (auto created = create_private_folders(folder); !created) return err(created.error());
  return check_exchange_folder(folder);
}

Result<void> write_private_atomic(const fs::path& target, std::string_view bytes) {
  return write_atomic(target, bytes, true);
}

Result<void> write_shared_atomic(const fs::path& target, std::string_view bytes) {
  return write_atomic(target, bytes, false);
}

}  // namespace quillmar::local_ipc
