#pragma once
// The characters of the names of the library open last, kept in the user's cache folder so
// the next start bakes them into its first atlas: a Chinese search typed as the window
// appears then finds its names' glyphs already there, before this run's read of the names
// ends. The file is only a hint: a character it lacks is baked when the read (or a frame)
// asks for it, as without the file, and a file that is missing, damaged or not ours gives
// nothing.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/result.h"

namespace quillmar::app {

// At most so many characters are kept (and read back): more would make the first bake,
// which the first frame waits for, noticeably longer.
inline constexpr std::size_t kMaxRememberedNameCharacters = 2048;

// The file in the user's cache folder (none when there is no such folder).
std::optional<std::filesystem::path> name_characters_file();

// The characters the file holds, ascending, each once; empty when it cannot be read or is
// not a file written by `write_name_characters`.
std::vector<char32_t> read_name_characters(const std::filesystem::path& file);

// Replaces the file with `characters` (outside ASCII, ascending, each once; the first
// `kMaxRememberedNameCharacters` of them), written under a hidden name and renamed over it.
// Nothing is written when the file already holds them.
Result<void> write_name_characters(const std::filesystem::path& file, const std::vector<char32_t>& characters);

}  // namespace quillmar::app
