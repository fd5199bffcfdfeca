#pragma once
// Verified copies of a library database made with VACUUM INTO: the backup of the open
// library, the hidden snapshot a restore takes of a backup file before installing it,
// and the safety copy a CSV import takes before it changes the catalogue.
//
// VACUUM INTO reads the whole source and the check reads the copy again, so these run
// for seconds on a large library: call them from worker threads only, never from the
// GUI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {

// The kinds of snapshot; each names itself in the routine's messages.
inline constexpr std::string_view BACKUP_SNAPSHOT_KIND = "backup";
inline constexpr std::string_view RESTORE_SNAPSHOT_KIND = "restore";
inline constexpr std::string_view CSV_IMPORT_BACKUP_SNAPSHOT_KIND = "csv-import-backup";

// Copies the main database of `source` into `target` (which must not exist, not even as
// a dangling link) with VACUUM INTO and checks that the copy passes quick_check (a
// source whose pages do not read fails the copy itself). A copy that was written stays
// on disk, also when its check fails afterwards: the caller decides whether to keep it. `kind` is one of the three
// kinds above and appears in every error text.
Result<void> vacuum_database_into(const Connection& source, const std::filesystem::path& target,
                                  std::string_view kind);

// The restore's snapshot: reads the backup read-only through a private view (no file of
// its bundle is written or moved) and copies it into `snapshot` as a "restore" snapshot.
Result<void> vacuum_restore_source_into_snapshot(const std::filesystem::path& backup,
                                                 const std::filesystem::path& snapshot);

// Writes the verified copy of `source` as the new file `target` (a backup): the copy is
// made and checked under a private name in the target's folder, flushed, and only then
// given its final name (never over an existing file), so a killed or failed run never
// leaves a half-written file under a backup's name. On failure nothing new is left.
Result<void> write_verified_backup(const Connection& source, const std::filesystem::path& target,
                                   std::string_view kind);

// The private name of a restore's snapshot beside the target (see
// `LIBRARY_OPERATION_LABELS`): hidden, never listed as a library, never picked twice.
std::filesystem::path database_restore_snapshot_path(const std::filesystem::path& target);

// The labels of the private names under which backups, restores, sync pushes and sync
// pulls write whole files, the record of the current library is rewritten, and a library
// check links the file it reads (leftover_files::private_file_name).
inline constexpr std::string_view LIBRARY_OPERATION_LABELS[] = {"backup", "restore", "push", "pull", "record", "probe"};

// Removes from `folder` the private files of those operations (and their database
// companions) whose writing process no longer runs: what a killed run left. Files of
// running writers, of this process and every other name stay. Never fails; returns how
// many files went.
std::size_t remove_stale_library_operation_files(const std::filesystem::path& folder);

// "<stem>-backup-<unix seconds>.db" for the library file `database`: its stem trimmed
// of white space; "library" when the file has none, it is not UTF-8 or it is blank.
std::string backup_database_file_name(const std::filesystem::path& database, int64_t unix_seconds);

namespace detail {
// The steps of restoring a backup at which a test can make the restore fail: after the
// hidden snapshot was written, instead of linking it in under the target's name, after
// the installed file was checked, and instead of the switch to it.
enum class BackupRestoreStep { snapshot, install, validate, switch_database };
// Called at each step; an error text it returns fails that step. Empty: none.
using BackupRestoreSeam = std::function<std::optional<std::string>(BackupRestoreStep step)>;
void set_backup_restore_seam(BackupRestoreSeam seam);
}  // namespace detail

}  // namespace quillmar::db
