#pragma once
// The small file steps the translation files share: a whole file read as text, a file
// replaced through a temporary file beside it and a rename (a reader meets the old or the
// new file, never half of one), text appended to an open file, and the milliseconds since
// 1970 the job files are stamped with.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::translate_commands {

// The file's bytes, or the system's reason through system_errors ("找不到该文件或文件夹。" when absent).
Result<std::string> read_text_file(const std::filesystem::path& path);
// The same for a file the translation keeps for itself (its settings, its histories): at
// most `most_bytes`, and a link, a named pipe or a device at the name is refused unread.
Result<std::string> read_own_text_file(const std::filesystem::path& path, std::size_t most_bytes);
// Makes the translation's private folders owner-only whatever the umask.
std::error_code create_private_folders(const std::filesystem::path& folder);
// Writes `bytes` to `temp`, then renames it over `path`. The first error is returned with
// the step that failed: "write" for the temporary file, "rename" for the replacement.
struct ReplaceFailure {
  std::string step;
  std::string reason;
};
std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                                          std::string_view bytes);
// Creates (owner-only) or truncates the file and writes the bytes in place.
Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes);
// Non-throwing looks (links followed), and the text of an errno value.
bool is_file_at(const std::filesystem::path& path);
bool is_folder_at(const std::filesystem::path& path);
std::string errno_text(int error);
// Milliseconds since 1970, 0 before it.
std::uint64_t unix_ms_now();

}  // namespace quillmar::translate_commands
