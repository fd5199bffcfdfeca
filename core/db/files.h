#pragma once
// Library database files on disk: how a library name maps to a file and back, which
// files count as libraries, which file is opened at start, and the small text file that
// remembers the current library.
//
// A library is "<name>.db" in the database folder (files ending in ".sqlite" or
// ".sqlite3", any ASCII case, are accepted too), with SQLite's "-wal" and "-shm"
// companions beside it. "<stem>.waveform-cache.db" beside it is that library's waveform
// cache and never a library. None of these functions takes a lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

// One entry of a list of library files (the library list, the deleted list, backups).
struct DatabaseInfoDto {
  std::string name;
  std::string path;  // invalid UTF-8 replaced
  uint64_t size_bytes = 0;
  // Milliseconds since the Unix epoch; absent when unreadable or before the epoch.
  std::optional<uint64_t> modified_at_ms;
  int64_t asset_count = -1;  // -1: not counted
  bool is_current = false;

  bool operator==(const DatabaseInfoDto&) const = default;
};

// The result of a lifecycle operation: a text for the user and the file or folder
// concerned (empty when there is none).
struct DatabaseMaintenanceDto {
  std::string message;
  std::string path;
};

// A path as text for messages and records: invalid UTF-8 replaced.
std::string database_path_text(const std::filesystem::path& path);
// Whether anything (of any kind, a dangling link included) exists at `path`.
bool database_entry_exists(const std::filesystem::path& path);
// Whether `path` is a regular file (links followed). Never fails.
bool database_regular_file_exists(const std::filesystem::path& path);

// The file stem with white space trimmed; "library" when there is no usable stem.
std::string database_stem_name(const std::filesystem::path& path);

// "<path>-<suffix>": the "-journal", "-wal" and "-shm" companions of a library file.
std::filesystem::path database_sidecar_path(const std::filesystem::path& path, std::string_view suffix);

// Size of the "-wal" companion; 0 when it is missing or unreadable.
uint64_t wal_file_size(const std::filesystem::path& path);

// Gives the "-wal" and "-shm" of the library at `path` (links followed) back the write
// permission its main file has. SQLite makes them with the main file's mode, so a library
// opened while it was read-only keeps read-only companions after it is writable again,
// and every write of the next opening would be refused. Only companions this user owns,
// beside a main file this user may write, change; they are never opened (closing a
// descriptor of a live "-shm" would drop this process's locks on it). Never fails.
void restore_companion_write_permission(const std::filesystem::path& path);

// Whether any entry of the bundle (main file, "-journal", "-wal", "-shm") exists, of any kind.
bool database_bundle_exists(const std::filesystem::path& path);

// Deletes the main file, then "-journal", "-wal" and "-shm"; every failure is ignored.
void remove_database_bundle(const std::filesystem::path& path);

// Renames `from` to `to` without ever replacing an existing entry at `to` (a taken
// target fails with "File exists"). Every rename of a library file goes through here.
std::error_code rename_database_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the bundle from `source` to `target`, which must not exist in any part. A
// companion that cannot be moved puts back what was moved, so the bundle stays whole
// at its old place.
Result<void> move_database_bundle(const std::filesystem::path& source, const std::filesystem::path& target);

// The same move without the first check (the target names were chosen free just
// before); a failure to move the main file is reported as "<main_failure_text>: <error>".
Result<void> move_database_bundle_as(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::string_view main_failure_text);

// The entry of a deleted library or a backup: the stem unchanged as name, the file's
// size and time, no asset count, never current.
DatabaseInfoDto database_info_from_path(const std::filesystem::path& path);

// Fills `size_bytes` and `modified_at_ms` from the file's metadata (links followed).
void fill_database_file_metadata(const std::filesystem::path& path, DatabaseInfoDto& info);

// Whether QUILLMAR_PREWARM_OTHER_DATABASES asks for the prewarm ("1", "true" or "on",
// trimmed, ASCII case ignored).
bool prewarm_other_databases_enabled();

// Starts the "quillmar-db-prewarm" thread, which asks the system to read ahead every
// other library file of the folder of `current` (one per 50 ms), unless one is already
// running. Never fails; only logs.
void start_prewarm_other_databases(const std::filesystem::path& current);

namespace detail {
// Test seam for the renames of library files: called before each rename with its two
// paths; an error it returns fails that rename without touching the files. Empty: none.
using DatabaseRenameSeam =
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
void set_database_rename_seam(DatabaseRenameSeam seam);

// Whether a prewarm thread is running; waits up to `timeout` for it to end (tests).
bool wait_for_prewarm_other_databases(std::chrono::milliseconds timeout);
// How many library files the prewarm threads of this process have primed.
uint64_t prewarmed_other_database_count();
}  // namespace detail

// The database the program opens at start: QUILLMAR_DB_PATH when set and not blank
// (used as it stands, even when the file is missing), else `database_path` of the
// default database folder.
Result<std::filesystem::path> default_startup_database_path();

}  // namespace quillmar::db
