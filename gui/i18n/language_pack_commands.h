#pragma once
// The user language pack folders and the listing of the packs in them. Packs are read
// once at start-up: every file whole, within a per-file and a total size limit.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/base/result.h"
#include "gui/i18n/language_pack_file.h"

namespace quillmar::language_pack_commands {

inline constexpr std::uint64_t kPackFileLimit = 2 * 1024 * 1024;     // bytes per pack
inline constexpr std::uint64_t kPackTotalLimit = 16 * 1024 * 1024;   // bytes of all packs

struct LanguagePackDirs {
  std::filesystem::path primary;    // <config>/quillmar/languages, created when missing
  std::filesystem::path secondary;  // <config>/com.quillmar.app/languages, only read
};

Result<LanguagePackDirs> language_pack_dirs();

// The pack files of both folders (each read when it is a folder): secondary folder first,
// by file name within each; the first error ends the listing.
Result<std::vector<LanguagePackFileDto>> list_language_pack_files(const std::filesystem::path& primary,
                                                                  const std::filesystem::path& secondary,
                                                                  std::uint64_t per_file_limit,
                                                                  std::uint64_t total_limit);

// What the GUI loads at start-up: both folders with the standard limits.
Result<std::vector<LanguagePackFileDto>> list_installed_language_pack_files();

}  // namespace quillmar::language_pack_commands
