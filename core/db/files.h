#pragma once
// Library database files on disk: how a library name maps to a file and back, which
// files count as libraries, which file is opened at start, and the small text file that
// remembers the current library.
//
// A library is "<name>.db" in the database folder (files ending in ".sqlite" or
// ".sqlite3", any ASCII case, are accepted too), with SQLite's "-wal" and "-shm"
// companions beside it. "<stem>.waveform-cache.db" beside it is that library's waveform
// cache and never a library. None of these functions takes a lock.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::db {

inline constexpr std::string_view CURRENT_DATABASE_FILE_NAME = "current-database.txt";
inline constexpr std::string_view DEFAULT_DATABASE_NAME = "library";
inline constexpr std::string_view WAVEFORM_CACHE_SUFFIX = ".waveform-cache.db";

// Cleans a user-given library name: refuses control characters (tested on the raw
// text, so a trailing line break is refused), trims white space, strips one ".db",
// ".sqlite" or ".sqlite3" (ASCII case ignored, tried in that order), trims again, and
// refuses an empty name and one that could leave the folder ("/", "\", ".", "..").
Result<std::string> sanitize_database_name(std::string_view name);

// "name-backup-<digits>": the text after the last "-backup-" is one or more ASCII digits.
bool is_backup_database_name(std::string_view name);

// Which files are tried first when the current library is gone: 0 for an ordinary
// library file, 2 for a backup, 3 for a file without a UTF-8 stem.
int database_recovery_rank(const std::filesystem::path& path);

// An existing regular file (links followed) with the extension db, sqlite or sqlite3
// (ASCII case ignored) that is not a waveform cache. Never fails.
bool is_database_file_path(const std::filesystem::path& path);

// The library name of a file: its stem, when that stem is already a clean library name
// (no control characters, nothing `sanitize_database_name` would change). Never fails.
std::optional<std::string> database_name_from_path(const std::filesystem::path& path);

// The library file of that name in the folder: "<name>.db" when it is a regular file,
// else the first (by file-name bytes) library file whose name is exactly `name`.
// Nothing when the folder does not exist or holds no such file.
Result<std::optional<std::filesystem::path>> find_database_path_by_name(const std::filesystem::path& folder,
                                                                        std::string_view name);

// The file a library name stands for in the folder: the existing library file of that
// name, else "<name>.db" there (which need not exist). The name is cleaned first.
Result<std::filesystem::path> database_path_for_name_in(const std::filesystem::path& folder,
                                                        std::string_view name);

// The database file to open in the shared database folder (created when missing): the
// library named in "current-database.txt" when it still exists, else the best other
// library file of the folder (ordinary before backup, newest first), else
// "<current name or library>.db", which the opening connection creates.
Result<std::filesystem::path> database_path(const std::shared_ptr<std::filesystem::path>& folder);

// Records the file's cleaned stem as the current library in "current-database.txt" of
// its folder. The file is replaced atomically, so a crash leaves the old name or the new
// one, never a truncated file.
Result<void> save_current_database_name(const std::filesystem::path& database_file);

// The database the program opens at start: QUILLMAR_DB_PATH when set and not blank
// (used as it stands, even when the file is missing), else `database_path` of the
// default database folder.
Result<std::filesystem::path> default_startup_database_path();

}  // namespace quillmar::db
