#pragma once
// The pending-change sync: the one place where confirmed changes reach the catalogue. It
// imports new and changed files through the import the follow-ups supply, soft-deletes
// the assets of vanished paths, completes the pending rows in one transaction and ends.
// Work it has to hand back goes back to the pending queue, and a fresh sync is asked for
// after a pause, so it also takes whatever became pending meanwhile and one stuck path
// never holds up the rest.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_watch/watch_types.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

// The reason stored with a file the import found to be no readable audio.
inline constexpr std::string_view UNREADABLE_AUDIO_IGNORED_REASON = "无法读取音频内容，已由文件夹监听自动排除";
// The error of a delete whose watch root cannot be reached now.
inline constexpr std::string_view WATCH_ROOT_NOT_REACHABLE = "watch root is not currently reachable";
// Shown on a watched folder whose deletes a sync held back as too many at once.
inline constexpr std::string_view SYNC_DELETES_HELD =
    "待删除的素材过多，已暂停自动删除；请确认文件确已移除后再次执行立即同步";

// Files per run of the import in one sync: each batch's rows are completed when it is
// done, so a sync killed part-way loses at most one batch of work. Large enough that a
// run's fixed costs (run record, checkpoint, sort indexes, root registration, artwork
// job) stay small beside its files.
inline constexpr std::size_t SYNC_IMPORT_BATCH_FILES = 20000;

// A sync classifies its pending imports on up to this many threads, in chunks of at
// least this many files.
inline constexpr std::size_t SYNC_CLASSIFY_THREADS = 4;
inline constexpr std::size_t SYNC_CLASSIFY_CHUNK_MIN_FILES = 2048;

// Pauses before the fresh sync that retries handed-back work.
inline constexpr std::chrono::seconds SYNC_RETRY_DELAY{30};
inline constexpr std::chrono::seconds SYNC_RETRY_DELAY_WHEN_BUSY{2};

// Where one pending import stands at the start of a sync.
enum class PendingImportClass {
  Import,    // its file (or folder) exists: hand it to the import
  Excluded,  // a hidden file: completed without import
  Missing,   // gone for good under a reachable root: completed without import
  Deferred,  // gone, but its absence cannot be trusted (root unreachable, check failed)
};

struct ClassifiedPendingImport {
  PendingImportClass kind = PendingImportClass::Deferred;
  std::filesystem::path file;  // for Import: what to read
};

// Classifies `path` against the reachable `roots` and the stable paths of the
// `unavailable` ones. `stored_location`, when given, is where the portable path resolver
// places the stored asset now; it is tried first.
ClassifiedPendingImport classify_pending_import(const std::string& path, const std::vector<ResolvedWatchRoot>& roots,
                                                const WatchPathSet& unavailable,
                                                const std::optional<std::filesystem::path>& stored_location);

// The ignored-path record of a file the import found unreadable: its size and
// modification time when they can be read (nothing at all when the file cannot be).
struct UnreadableFileRecord {
  std::string path;
  std::optional<std::int64_t> file_size;
  std::optional<std::int64_t> file_mtime;
};
std::optional<UnreadableFileRecord> unreadable_file_record(const std::string& path);

// The whole body of one sync thread (started by FolderWatchManager::schedule_sync_for_identity).
void run_folder_watch_sync(const app_runtime::AppHandle& app, const WatchIdentity& identity,
                           PendingFolderWatchSync work);
// The same with `import_batch_files` files per run of the import (tests use small batches).
void run_folder_watch_sync_in_batches(const app_runtime::AppHandle& app, const WatchIdentity& identity,
                                      PendingFolderWatchSync work, std::size_t import_batch_files);

}  // namespace quillmar::folder_watch
