#pragma once
// Where the program keeps its files, the migration of older layouts, and the small
// path-text functions used wherever paths are compared.
//
// Linux layout: the support root is $XDG_DATA_HOME/quillmar (default
// ~/.local/share/quillmar); the database folder is its "Databases"; the documents root is
// "Quillmar" in the user's Documents folder; the user configuration folder is
// $XDG_CONFIG_HOME/quillmar. Nothing is cached: every call reads the environment afresh.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/result.h"

namespace quillmar::path_utils {

// Folders. Lookups that promise an existing folder create it (with parents).
Result<std::filesystem::path> quillmar_support_root_from_env();
// The same folder's path, neither created nor checked ("HOME not set" when there is none),
// for callers that remember what they made under it.
Result<std::filesystem::path> quillmar_support_root_path_from_env();
// Names the documents root; touches nothing.
std::filesystem::path default_quillmar_documents_root();
// Creates the documents root and moves "AI REF", "AIVoiceOutput" and "Mods" of the
// support root into it (existing targets win).
Result<std::filesystem::path> quillmar_documents_root_from_env();
Result<std::filesystem::path> quillmar_documents_subdir(std::string_view name);
std::filesystem::path quillmar_temp_subdir(std::string_view name);
std::filesystem::path default_rec_directory();
std::filesystem::path default_render_directory();
std::filesystem::path default_daw_drag_directory();
// Copies the shared database folder and creates it. A null pointer is a programming error.
Result<std::filesystem::path> quillmar_database_dir(const std::shared_ptr<std::filesystem::path>& folder);
// Creates the database folder and moves library files of older layouts into it; a move
// that fails is written to standard error and the next one is tried.
Result<std::filesystem::path> default_quillmar_database_dir();
Result<std::filesystem::path> vst_plugins_database_path();
void cleanup_legacy_vst_plugins_databases();
Result<std::filesystem::path> quillmar_import_error_reports_dir();
Result<std::filesystem::path> quillmar_asset_operation_reports_dir();
Result<std::filesystem::path> ensure_diagnostic_logs_dir(const std::filesystem::path& root);
Result<std::filesystem::path> quillmar_export_dir_from_database_path(const std::filesystem::path& database_file);
// The AI engine folder under the support root: every engine, model, worker script and
// worker log lives here. An older build also made "AiEngine" beside it; that folder is
// merged in whenever the folder is looked up (`migrate_legacy_ai_engine_dir`, called by
// the engines' folder lookups and by the start-up log rotation).
inline constexpr std::string_view AI_ENGINE_DIR_NAME = "AIEngine";
inline constexpr std::string_view LEGACY_AI_ENGINE_DIR_NAME = "AiEngine";
// Moves the contents of `support_root`/AiEngine into `support_root`/AIEngine without
// replacing anything; what is left (names taken on both sides) moves as one folder
// "AiEngine (older copy)" inside AIEngine. Renames keep open files writing to the moved
// file. Nothing happens on a file system where the two names are one folder.
void migrate_legacy_ai_engine_dir(const std::filesystem::path& support_root);
// The user configuration folder (themes and other files of the GUI).
Result<std::filesystem::path> quillmar_user_config_dir();

// Renames without ever replacing an existing target (EEXIST then), so two callers racing
// for one name cannot clobber each other. On file systems without the no-replace flag a
// hard link claims the name and the old name is then removed; a folder, or a file where
// the file system has no hard links, claims it with an empty placeholder made exclusively
// that the rename then replaces.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

namespace detail {
// Test seam: the renameat2 call behind `rename_no_replace`, so a test can stand in for a
// file system without the no-replace flag. Null: the system's own.
using Renameat2Call = int (*)(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags);
void set_renameat2_seam(Renameat2Call call);
}  // namespace detail

// Moves one folder's contents into another; existing targets win; reports nothing.
// Symbolic links are moved as links, never followed into.
void migrate_directory_contents(const std::filesystem::path& source, const std::filesystem::path& destination);

// Path-text functions. Texts are UTF-8; invalid input bytes are replaced by U+FFFD where a
// function decodes its input (sanitize_file_stem, normalized_path_key) and kept elsewhere.
std::string sanitize_file_stem(std::string_view text);
std::string normalize_folder_name(std::string_view text);
std::string strip_windows_extended_path_prefix(std::string_view text);
std::string normalized_path_key(std::string_view bytes);
bool path_is_same_or_descendant(std::string_view path, std::string_view base);

// Watch-root safety rules. They work on path text and a short list of the user's standard
// folders; they never list a folder. Paths are bytes (not necessarily UTF-8) in native or
// Windows form.
//
// Whether a folder is too broad to be a watched folder or an import root: a disk, drive
// or share root, a user's home folder or a standard folder directly in it, a system
// folder, the removable-media folders, or one of the folders of known_sensitive_directories().
bool is_overly_broad_watch_root(std::string_view path);
// Whether an import root may become a watched folder without asking: not overly broad and
// not inside the program's documents root (also when reached through a link).
bool should_auto_register_watch_root(std::string_view path);
// The first `count` components name a home folder: home/x, users/x or X:/users/x.
bool is_user_home_names(const std::vector<std::string>& components, std::size_t count);
// The same, or the second-to-last of the first `count` components is "home" or "users".
bool looks_like_user_home_names(const std::vector<std::string>& components, std::size_t count);
// The user's home, standard, data and cache folders, the OneDrive-style folders of the
// home folder and the program's own support and documents roots; each as reported and,
// when it resolves, in canonical form. Built anew on every call.
std::vector<std::filesystem::path> known_sensitive_directories();

}  // namespace quillmar::path_utils
