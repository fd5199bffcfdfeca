#pragma once
// Names and checks for deleted and restored libraries: the name a deleted library gets
// in "Deleted Databases", the free name a restored one gets back in the database
// folder, and the check that a file about to be restored is a sound library this
// program can open.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::db {

inline constexpr std::string_view DELETED_DATABASES_FOLDER = "Deleted Databases";

// "Drums-1700000000" → "Drums", "Drums-" → "Drums"; "Drums-take" and "-123" unchanged:
// a trailing "-" with only ASCII digits after it is removed, unless it is the first
// character.
std::string restored_database_base_name(std::string_view name);

// The first of "<base>.db", "<base>-restored.db", "<base>-restored-2.db" …
// "<base>-restored-999.db" in `folder` with no file of its bundle present.
Result<std::filesystem::path> available_database_restore_path(const std::filesystem::path& folder,
                                                              std::string_view base);

// The first free "<name>-<unix seconds>.db" in the deleted folder, then
// "<name>-<unix seconds>-2.db" … "-999", so two deletions of one name within a second
// keep both.
Result<std::filesystem::path> available_deleted_database_path(const std::filesystem::path& deleted_folder,
                                                              std::string_view name, uint64_t unix_seconds);

// A library file that passes quick_check, has the "assets" and "meta" tables and a
// schema this program supports; otherwise the reason, as text for the user.
Result<void> validate_database_restore_source(const std::filesystem::path& path);

// What a failed check of a library file says, for each kind of file checked.
struct DatabaseCheckTexts {
  std::string_view check_failed;  // "{}": the statement's error
  std::string_view damaged;       // "{}": quick_check's first row
  std::string_view not_library;   // "{}": the missing table
  std::string_view unreadable;    // "{}": why a damaged or foreign file cannot be read at all
};
// The text of a check that failed with the engine's `error`: for a file that is no
// database or a damaged one, `texts.unreadable` with the reason, then "。（<error>）";
// otherwise `text` with the error in its "{}".
std::string library_check_failure_text(const DatabaseCheckTexts& texts, std::string_view text,
                                       std::string_view error);
// The checks of `validate_database_restore_source` on any existing file, read-only under
// `label` through the private view of `with_library_read_view` (no file of its bundle is
// written), with the given texts. A file that is no database, or one too damaged
// (truncated, a broken schema) to read, is refused with `unreadable` and the engine's
// words after it.
Result<void> validate_library_file(const std::filesystem::path& path, std::string_view label,
                                   const DatabaseCheckTexts& texts);

// Moves a library no connection of ours holds into `deleted_folder` (created when
// missing) as "<name>-<unix seconds>.db" (or the next free name), its log folded in
// first where it reads soundly with it (`checkpoint_closed_database`); the path it went to.
Result<std::filesystem::path> move_closed_database_to_deleted(const std::filesystem::path& path,
                                                               const std::filesystem::path& deleted_folder,
                                                               std::string_view name);

namespace detail {
// Test seam: the wall clock whose Unix seconds name a deleted library. Empty: the system's.
using DeletedDatabaseClock = std::function<std::chrono::system_clock::time_point()>;
void set_deleted_database_clock(DeletedDatabaseClock clock);
}  // namespace detail

// Folds the "-wal" of a library that no connection of ours holds into its main file
// and truncates it, so the main file alone is complete before it moves. A library that
// does not read soundly with its log (`check_library_file`: another file's log, a newer
// program's, damage) keeps it unread. Never fails; a failure is only logged (the
// companions then move with it).
void checkpoint_closed_database(const std::filesystem::path& path);

}  // namespace quillmar::db
