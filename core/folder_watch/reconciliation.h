#pragma once
// The incremental reconciliation: compares what is on disk under the watch roots with the
// file signatures in the catalogue and queues every difference as pending work (an import
// for a new or changed file, a delete for a stored asset whose file is gone). It never
// changes assets itself, and a root whose walk was incomplete never yields a delete.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/result.h"
#include "core/catalogue/asset_delete.h"
#include "core/catalogue/file_signatures.h"
#include "core/folder_watch/import_targets.h"
#include "core/folder_watch/watch_types.h"
#include "core/portable_paths/portable_paths.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

// Shown on a watched folder whose walk could not see everything.
inline constexpr std::string_view ROOT_WALK_INCOMPLETE = "监听目录遍历不完整，已跳过缺失文件删除";
// Shown on a watched folder whose deletes were held back as too many at once.
inline constexpr std::string_view ROOT_DELETES_HELD =
    "待删除的素材过多，已暂停自动删除；请确认文件确已移除后对该目录执行重新扫描";

// The numbers of syncs and reconciliations, one counter, from 1.
std::uint64_t next_folder_watch_operation_id();

// Below this many visible assets the "more than half" rule is left out: it would hold
// the delete of the only sound of a small folder (1 of 1, 2 of 3) and protect nothing.
inline constexpr std::size_t MASS_DELETE_GUARD_MIN_VISIBLE = 8;

// Whether `deletes` of a root's `visible` assets are too many to queue unasked: more than
// the hard limit, or more than half of at least MASS_DELETE_GUARD_MIN_VISIBLE assets.
bool deletes_exceed_guard(std::size_t deletes, std::size_t visible, std::uint64_t hard_limit);

// The enabled watched folders among `paths` (exact text), resolved: what can be walked
// now and what is unreachable.
WatchRootResolution classify_rescan_roots(const app_runtime::AppHandle& app, const db::AppDb& db,
                                          const std::vector<std::string>& paths);

// "folder_watch.scan.finish" with the operation's counts.
void record_incremental_scan_finish(std::uint64_t operation_id, std::string_view status, std::size_t scanned_roots,
                                    std::size_t import_count, std::size_t delete_count,
                                    std::chrono::steady_clock::duration elapsed);

// Stored signatures in byte order of their paths, found by binary search (a tree of
// 100,000 nodes costs more to build than the walk that uses it).
class SignatureIndex {
 public:
  using const_iterator = std::vector<db::WatchedAssetFileSignature>::const_iterator;

  SignatureIndex() = default;
  // Sorts and keeps the first of equal paths.
  explicit SignatureIndex(std::vector<db::WatchedAssetFileSignature> signatures);

  const_iterator begin() const { return signatures_.begin(); }
  const_iterator end() const { return signatures_.end(); }
  // The first entry whose path is not less than `path`.
  const_iterator lower_bound(std::string_view path) const;
  const_iterator find(std::string_view path) const;

 private:
  std::vector<db::WatchedAssetFileSignature> signatures_;
};

// What the walk reads once for all roots.
struct ReconciliationInputs {
  SignatureIndex signatures;
  std::map<std::pair<std::string, std::string>, std::string> by_locator;         // (uuid, key) → stored path
  IgnoredPathIndex ignored;
  std::vector<db::ManualDeletedPath> manual_deletes;
  std::vector<portable_paths::RootCandidate> candidates;
};

// What the walk found.
struct ReconciliationFindings {
  std::unordered_set<std::string_view> seen;  // stored paths (of the inputs' signatures) on disk, or protected
  std::set<std::string> changed;              // paths to import
};

// The reconciliation on the calling thread.
void run_incremental_reconciliation(const app_runtime::AppHandle& app, const std::vector<ResolvedWatchRoot>& roots,
                                    const WatchIdentity& identity, DeleteGuard guard = DeleteGuard::Enforce);
// The same on a detached thread of its own.
void spawn_incremental_reconciliation(const app_runtime::AppHandle& app, std::vector<ResolvedWatchRoot> roots,
                                      const WatchIdentity& identity, DeleteGuard guard = DeleteGuard::Enforce);

}  // namespace quillmar::folder_watch
