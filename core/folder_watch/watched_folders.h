#pragma once
// What the library database remembers about the folder watcher's work: the watched
// folders (`watched_folders`) and the single-row configuration (`folder_watch_config`:
// the global switch, the periodic rescan interval and the start-up sentinel
// `scan_in_progress`).
//
// Folder matches ("every folder that is the path or contains it") are exact byte ranges:
// a folder F contains the paths F + "/..." and F + "\...", compared case-sensitively, and
// "%" or "_" in a folder name match only themselves.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// The portable location of a watched folder: its library root, its path below that root,
// the comparison key of that path and the locator hash of root and key. Stored with
// locator version 1; the hash is not stored but recomputed when a row is read.
struct WatchedFolderLocator {
  std::string root_uuid;
  std::string relative_path;
  std::string relative_path_key;
  std::string locator_hash;

  bool operator==(const WatchedFolderLocator&) const = default;
};

// A watched folder as the watcher uses it.
struct WatchedFolderRecord {
  std::string path;
  bool enabled = false;
  std::optional<WatchedFolderLocator> locator;  // only for a complete version-1 locator

  bool operator==(const WatchedFolderRecord&) const = default;
};

// A watched folder as the settings window shows it.
struct WatchedFolderDto {
  std::string path;
  bool enabled = false;
  std::string status;
  std::optional<std::string> last_event_at;
  std::optional<std::string> last_scan_at;
  std::optional<std::string> last_error;

  bool operator==(const WatchedFolderDto&) const = default;
};

inline constexpr int64_t kDefaultFolderWatchRescanIntervalSeconds = 900;

// Locator hash: SHA-256 over the length-prefixed (u64 big-endian) parts
// "quillmar-portable-locator-v1", the normalised root UUID and the relative path key, as
// 64 lowercase hexadecimal digits. "invalid portable UUID: ..." when the UUID cannot be
// parsed (32 digits, hyphenated, in braces, or after "urn:uuid:").
Result<std::string> watched_folder_locator_hash(std::string_view root_uuid, std::string_view relative_path_key);

// A row of (path, enabled, root_uuid, relative_path, relative_path_key, locator_version).
// No locator columns: no locator; all four with version 1: the locator with its hash;
// anything else is a conversion error naming the column.
Result<WatchedFolderRecord> watched_folder_record_from_row(const Statement& row);

// The global switch. Read errors of the statement answer false; read-access errors pass.
Result<bool> folder_watch_enabled(const AppDb& db);
// Creates row 1 (rescan interval 900) or sets its switch; busy errors are retried 3 times.
Result<void> set_folder_watch_enabled(const AppDb& db, bool enabled,
                                      const BusyRetrySleep& sleep = sleep_between_busy_attempts);
// The stored interval, 900 while row 1 does not exist. Not clamped.
Result<int64_t> folder_watch_periodic_rescan_interval_seconds(const AppDb& db);

// The start-up sentinel; both updates act only on an existing row 1.
Result<void> mark_folder_watch_scan_started(const AppDb& db);
// Read on the write connection; false when the row is missing, the statement's error
// when it cannot be read (the start-up says so instead of taking it for a clean stop).
Result<bool> read_folder_watch_scan_in_progress(const AppDb& db);
// Clears the sentinel at shutdown without waiting for the database lock, which a worker
// may still hold. A database file gets a connection of its own (200 ms busy time-out)
// that never creates the file: a library that was renamed or deleted meanwhile is not
// brought back as an empty file. An in-memory database is updated on `write_connection`
// only when `database_lock` is free at once ("database lock busy" otherwise).
Result<void> try_mark_folder_watch_scan_finished_at(const std::filesystem::path& database_path,
                                                    std::mutex& database_lock, const Connection& write_connection);
// The same for the open library; an in-memory library is updated under the database
// lock (the handle offers no way to try that lock without waiting).
Result<void> try_mark_folder_watch_scan_finished(const AppDb& db);

// The lists, ordered by path ignoring ASCII case. A row that cannot be read fails the
// whole list.
Result<std::vector<WatchedFolderDto>> list_watched_folders(const AppDb& db);
Result<std::vector<WatchedFolderRecord>> list_watched_folder_records(const AppDb& db);
Result<std::vector<WatchedFolderRecord>> list_enabled_watched_folder_records(const AppDb& db);
Result<std::vector<std::string>> list_enabled_watched_folders(const AppDb& db);

// Adds the folder (normalised) enabled and 'active', or re-enables it; locator columns
// are replaced only by given values. True when the folder was new or switched off; false
// for a blank path or a folder already enabled.
Result<bool> add_watched_folder_with_locator(const AppDb& db, std::string_view path,
                                             const std::optional<WatchedFolderLocator>& locator);
struct WatchedFolderAdd {
  std::string path;
  std::optional<WatchedFolderLocator> locator;
};
// `add_watched_folder_with_locator` for each folder, all in one transaction (none stored
// on an error). True when any folder was new or switched off.
Result<bool> add_watched_folders_with_locators(const AppDb& db, const std::vector<WatchedFolderAdd>& folders);
// True when a row was deleted; a blank path deletes nothing.
Result<bool> remove_watched_folder(const AppDb& db, std::string_view path);
// Switches the folder (normalised) on ('active', error cleared) or off ('disabled').
// True when a row changed.
Result<bool> set_watched_folder_enabled(const AppDb& db, std::string_view path, bool enabled);
// An 'error' folder whose path is exactly `path` becomes 'active' again.
Result<void> mark_watched_folder_active(const AppDb& db, std::string_view path);
// Every folder that is `path` or contains it goes to 'error' with `error`.
Result<void> record_folder_watch_error(const AppDb& db, std::string_view path, std::string_view error);
// Stamps every folder that is or contains one of the paths with the time of the event
// batch (or scan), makes it 'active' and clears its error; one transaction.
Result<void> record_folder_watch_events(const AppDb& db, const std::vector<std::string>& paths);
Result<void> record_folder_watch_scans(const AppDb& db, const std::vector<std::string>& paths);

}  // namespace quillmar::db
