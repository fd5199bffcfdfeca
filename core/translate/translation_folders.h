#pragma once
// The translation pack's folders: its engine root inside "translate", the model folder of
// each direction and where it is looked for, what makes a model folder valid, and the
// user's own model place, either linked in place or moved there with a link left behind.
// Plain blocking file-system work; nothing is held in memory and nothing is locked
// (callers that change folders stop the translate worker first).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/result.h"

namespace quillmar::translate_commands {

inline constexpr std::string_view EN_ZH_MODEL = "opus-mt-en-zh-ct2";
inline constexpr std::string_view ZH_EN_MODEL = "opus-mt-zh-en-ct2";
inline constexpr std::string_view DOCUMENTS_MODEL_DIR = "Documents/Quillmar/Model/translate";

Result<std::filesystem::path> translation_engine_install_dir();
Result<std::filesystem::path> translation_model_delete_dir();

// The shared engine-root rule of the AI packs.
bool is_engine_root(const std::filesystem::path& folder);
std::filesystem::path resolve_engine_root(const std::filesystem::path& folder);
// The engine root of the translation engine folder.
Result<std::filesystem::path> translation_engine_root();

Result<std::string> translation_model_dir_name(std::string_view source, std::string_view target);
// "model.bin", "source.spm" and "target.spm" are regular files (links to files count).
bool translation_model_directory_valid(const std::filesystem::path& folder);

// HOME, when set.
std::optional<std::filesystem::path> home_dir();
std::vector<std::filesystem::path> translation_model_search_paths_for_name(const std::filesystem::path& engine_root,
                                                                           const std::optional<std::filesystem::path>& home,
                                                                           std::string_view name);
// The list above and, for the en→zh model only, its older checkpoint places.
std::vector<std::filesystem::path> translation_model_search_paths(const std::filesystem::path& engine_root,
                                                                  const std::optional<std::filesystem::path>& home,
                                                                  std::string_view name);
std::optional<std::filesystem::path> first_valid_model(const std::vector<std::filesystem::path>& candidates);
std::filesystem::path default_model_location(const std::filesystem::path& engine_root, std::string_view name);

// The model folder a batch of this direction uses (the short list only).
Result<std::string> ai_translation_model_path_for_request(std::string_view source, std::string_view target);

Result<std::filesystem::path> normalize_selected_translation_model_directory(const std::filesystem::path& chosen,
                                                                            std::string_view name);
Result<void> link_translation_model_directory(std::string_view source, std::string_view target,
                                              const std::filesystem::path& chosen);
Result<void> migrate_translation_model_directory(std::string_view source, std::string_view target,
                                                 const std::filesystem::path& chosen);

Result<void> open_path(const std::filesystem::path& path);

// File helpers. A link is never followed: it is looked at, removed and moved as a link.
Result<void> remove_dir_if_exists(const std::filesystem::path& path);
Result<void> move_path_for_replacement(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> link_directory(const std::filesystem::path& target, const std::filesystem::path& link);
bool target_exists(const std::filesystem::path& path);
bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b);
std::filesystem::path expand_user_path(std::string_view text);
std::string display_path(const std::filesystem::path& path);

namespace detail {
// Test seam: the creation of a directory link, so a test can make it fail after the old
// entry was parked. Null: the system's own.
using SymlinkCall = std::error_code (*)(const std::filesystem::path& target, const std::filesystem::path& link);
void set_symlink_seam(SymlinkCall call);
}  // namespace detail

}  // namespace quillmar::translate_commands
