#pragma once
// Signed messages between the program and the companion scripts it installs into editing
// applications, the per-folder session tokens that key them, and the private,
// all-or-nothing file write used for tokens, exchange files and installed companions.
//
// A session token is a secret: nothing here logs or shows it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace quillmar::local_ipc {

inline constexpr std::string_view SESSION_TOKEN_FILE_NAME = ".session";
inline constexpr std::size_t SESSION_TOKEN_BYTES = 32;
inline constexpr std::size_t SESSION_TOKEN_HEX_LENGTH = 64;

using CanonicalPairs = std::vector<std::pair<std::string, std::string>>;

// HMAC-SHA256 of the message keyed with the token text itself (not its decoded bytes), as
// 64 lowercase hexadecimal digits.
std::string sign_message(std::string_view token, std::string_view message);
// Whether the signature (Unicode white space around it ignored) is the message's signature.
// Case-sensitive; constant time for a given signature length.
bool verify_message(std::string_view token, std::string_view message, std::string_view signature);

// "v1|req|" + type + "|" + nonce, then "|" + key + "=" + value per pair, all verbatim.
std::string companion_request_canonical(std::string_view type, std::string_view nonce, const CanonicalPairs& pairs);
// "v1|res|" + nonce + "|" + ("ok" or "err") + "|" + text (empty when absent).
std::string companion_response_canonical(std::string_view nonce, bool success, std::optional<std::string_view> text);
// Decimal digits of the number, "-" for negatives; empty text when absent.
std::string canonical_number(std::optional<std::int64_t> number);

// 32 bytes from the kernel's random source as lowercase hexadecimal.
Result<std::string> generate_session_token();
// Whether the text is exactly 64 hexadecimal digits (either case).
bool is_valid_session_token(std::string_view text);

// The token this run uses for the folder: made and written to folder/".session" on the
// first call per folder in this process, then returned from memory. A file left by an
// earlier run is replaced, never read.
Result<std::string> app_owned_session_token(const std::filesystem::path& folder);
// The token kept in folder/".session" across runs (returned exactly as stored, case kept);
// a missing or invalid one is replaced by a fresh token.
Result<std::string> load_or_create_session_token(const std::filesystem::path& folder);

// Whether a companion exchange's folder and session token file may be trusted, asked again
// before every exchange reads or writes in them (links are not followed): the folder must
// be a folder of this user that no one else may enter (mode 0700: no group or other bits),
// the token file a regular file of this user that no one else may read (0600). A folder
// another user could write into is one where that user may have put a token of their own.
// The refusal says which rule failed, as the source texts below filled with the path.
Result<void> check_exchange_folder(const std::filesystem::path& folder);
Result<void> check_session_token_file(const std::filesystem::path& file);
// Makes the folder and its missing parents with mode 0700 when it is missing (one that is
// there is never changed), then checks it as above.
Result<void> prepare_exchange_folder(const std::filesystem::path& folder);

inline constexpr std::string_view EXCHANGE_FOLDER_IS_LINK = "交换目录 {} 是一个链接，已拒绝使用";
inline constexpr std::string_view EXCHANGE_FOLDER_NOT_FOLDER = "交换目录 {} 不是文件夹，已拒绝使用";
inline constexpr std::string_view EXCHANGE_FOLDER_OTHER_OWNER = "交换目录 {} 属于另一个用户（uid {}），已拒绝使用";
inline constexpr std::string_view EXCHANGE_FOLDER_OPEN =
    "交换目录 {} 的权限为 {}，其他用户也能改动其中的文件；应为 0700，已拒绝使用";
inline constexpr std::string_view EXCHANGE_FOLDER_UNREADABLE = "无法检查交换目录 {}：{}，已拒绝使用";
inline constexpr std::string_view SESSION_TOKEN_IS_LINK = "会话令牌文件 {} 是一个链接，已拒绝使用";
inline constexpr std::string_view SESSION_TOKEN_NOT_FILE = "会话令牌文件 {} 不是普通文件，已拒绝使用";
inline constexpr std::string_view SESSION_TOKEN_OTHER_OWNER = "会话令牌文件 {} 属于另一个用户（uid {}），已拒绝使用";
inline constexpr std::string_view SESSION_TOKEN_OPEN = "会话令牌文件 {} 的权限为 {}，其他用户也能读取；应为 0600，已拒绝使用";
inline constexpr std::string_view SESSION_TOKEN_UNREADABLE = "无法检查会话令牌文件 {}：{}，已拒绝使用";

// The hidden sibling ".<name>.<pid>.tmp" of the target, the temporary file of
// `write_private_atomic` ("tmp" stands in for a missing or non-UTF-8 name, and for a name
// too long to fit). Used by readers that look for a leftover of an interrupted write.
std::filesystem::path private_temp_path(const std::filesystem::path& target);

// Writes the bytes so that readers see either the old file or the whole new one, with
// owner-only access: missing parent folders are created with mode 700 (existing folders
// are left as they are); a leftover at `private_temp_path`, and those of writers of the
// target that no longer run, are removed; the data goes to that hidden sibling created
// exclusively with mode 600, is flushed to storage, renamed over the target, and the
// folder is flushed. Safe to call from several threads, also for the same target (writes
// of this process take turns).
Result<void> write_private_atomic(const std::filesystem::path& target, std::string_view bytes);
// The same for a file the user keeps or shares (an exported document): the file gets the
// user's usual mode (0666 less the umask) and missing parents are created the usual way.
Result<void> write_shared_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillmar::local_ipc
