#pragma once
// The folders of the AI voice engines: the AIEngine folder, the display text of a path,
// "~" expansion, canonical comparison, removal and linking of folders, and a program file
// (a worker script) written into an engine folder only when its content differs.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::ai_voice_commands {

// The AIEngine folder of the support root, created with any missing ancestors.
Result<std::filesystem::path> quillmar_ai_engine_dir();

// The path as text, every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);
// Non-throwing looks at a path: a regular file or folder (links followed), any entry at
// all (a dangling link included), a symbolic link.
bool path_is_file(const std::filesystem::path& path);
bool path_is_dir(const std::filesystem::path& path);
bool path_entry_exists(const std::filesystem::path& path);
bool path_is_link(const std::filesystem::path& path);

// The canonical absolute form (links followed) as display text; the path unchanged when
// it cannot be resolved.
std::string display_model_path(const std::filesystem::path& path);
// "~" alone and a leading "~/" against HOME; everything else (and everything without HOME)
// unchanged.
std::filesystem::path expand_user_path(std::string_view text);
// Both resolve to canonical absolute paths and those are equal.
bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Removes a file, a link (never its target) or a folder with its contents; nothing there
// is success.
Result<void> remove_dir_if_exists(const std::filesystem::path& path);
// A symbolic link at `link` to the folder `source`, parents created.
Result<void> link_directory(const std::filesystem::path& source, const std::filesystem::path& link);

// Makes `file` hold exactly `text`: nothing is written when it already does, so a running
// worker's script is never touched needlessly; otherwise it is replaced whole, so a worker
// starting meanwhile reads the old or the new script, never half of one.
Result<void> ensure_embedded_worker(const std::filesystem::path& file, std::string_view text);

}  // namespace quillmar::ai_voice_commands
