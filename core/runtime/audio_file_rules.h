#pragma once
// Which files count as audio and which files and folders are never imported: the rules
// the import's walk and the folder watcher share, so a watched change is judged exactly
// as an import would judge it.
#include <filesystem>
#include <string_view>

namespace quillmar::import_commands {

// The extensions (lower case) that count as audio.
inline constexpr std::string_view SUPPORTED_AUDIO_EXTENSIONS[] = {
    "wav", "wave", "bwf", "rf64", "flac", "aif", "aiff", "mp3", "ogg",
    "oga", "opus", "m4a", "aac", "mp4", "m4v", "mov", "mkv", "webm"};

// True when the final component's extension is valid UTF-8 and, ASCII-lowered, one of
// the supported ones. ".wav" alone has no extension.
bool is_supported_audio(const std::filesystem::path& path);
// The same rules for a file's own name alone (one component, as a folder listing gives
// it), without taking a path apart: for the entries of a folder the walk already let in.
bool is_supported_audio_name(std::string_view name);
bool is_excluded_import_audio_name(std::string_view name);
// True when the folder's own name or any normal component of its parent starts with ".".
bool is_excluded_import_directory(const std::filesystem::path& path);
// True when the file name starts with "." or "_", or any normal component of its parent
// starts with ".".
bool is_excluded_import_audio_file(const std::filesystem::path& path);

}  // namespace quillmar::import_commands
