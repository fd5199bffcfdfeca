/*
 * Compares the files on disk with the stored signatures and queues the differences as imports and
 * deletes. A run notes the sync counter, reads its inputs, walks the roots, plans the deletes and
 * checks the counter again before it stamps or queues the results. The walk and the planning share
 * one findings object: `changed` becomes the imports, and a stored path missing from `seen` below
 * a completely walked root becomes a candidate for deletion. Whatever the walk deliberately skips
 * must therefore be marked as seen. A root that could not be read in full still yields imports but
 * takes no part in the planning of deletes.
 */
#include "core/folder_watch/reconciliation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/catalogue/library_roots.h"
#include "core/db/app_db.h"
#include "core/folder_watch/ignored_paths.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/root_registration.h"
#include "core/folder_watch/soft_delete.h"
#include "core/folder_watch/watch_confirm.h"
#include "core/folder_watch/watch_events.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watch_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/audio_file_rules.h"

namespace quillmar::folder_watch {

namespace fs = std::filesystem;
using log::write_stderr;

namespace {

std::atomic<std::uint64_t> next_operation_id{0};

std::string error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Every stored path at or under `stable_path` counts as seen: what lies behind a link or
// in a hidden folder is not looked at, so it must never read as deleted.
void protect_stored_paths_under(const ReconciliationInputs& inputs, const std::string& stable_path,
                                ReconciliationFindings& findings) {
  // The index is sorted by path, so the paths that start with the prefix lie together from
  // `lower_bound` on. Some of them are mere neighbours: for /m/a, the path /m/a-b/x sorts between
  // /m/a and /m/a/x. The loop must step over such a path and not stop there, which is why the
  // prefix bounds the loop and the stricter test sits inside.
  for (auto it = inputs.signatures.lower_bound(stable_path);
       it != inputs.signatures.end() && it->path.starts_with(stable_path); ++it) {
    if (path_is_same_or_descendant(it->path, stable_path)) findings.seen.insert(it->path);
  }
}

// One walked file: `stable` is its stored form, `physical` where it is now.
void collect_file(const db::AppDb& db, const std::string& name, const std::string& physical, const std::string& stable,
                  const struct stat& st, const ReconciliationInputs& inputs, ReconciliationFindings& findings) {
  // Its folders were walked, so none of them is hidden: the name alone decides.
  const fs::path file_name(name);
  // Returns without marking anything as seen, so a stored path whose file is now refused by these
  // rules counts as missing.
  if (!import_commands::is_supported_audio(file_name) || import_commands::is_excluded_import_audio_file(file_name)) {
    return;
  }
  // The locator is tried first: a file known by its library root and relative key is recognised
  // even if it was stored under another path than the one walked now. The pointer refers into the
  // index, which does not change during the walk.
  const std::string* stored = nullptr;
  if (!inputs.candidates.empty()) {
    if (auto locator = portable_paths::locate_path_inner(inputs.candidates, fs::path(physical), false)) {
      auto found = inputs.by_locator.find({locator->root_uuid, locator->relative_path_key});
      if (found != inputs.by_locator.end()) {
        if (auto signature = inputs.signatures.find(found->second); signature != inputs.signatures.end()) {
          stored = &signature->path;
        }
      }
    }
  }
  // Without a match by locator the stable path decides. From here on `stored` is null exactly when
  // `signature` is the end iterator, so the code after the `!stored` return may dereference
  // `signature`.
  auto signature = stored ? inputs.signatures.find(*stored) : inputs.signatures.find(stable);
  if (signature != inputs.signatures.end()) stored = &signature->path;
  // A file the user removed by hand must not come back as an import. If it still has a stored
  // entry, marking it as seen also keeps this run from planning its delete.
  if (!inputs.manual_deletes.empty() && path_is_manual_delete_excluded(stored ? *stored : stable, inputs.manual_deletes)) {
    if (stored) findings.seen.insert(*stored);
    return;
  }
  // A negative size becomes an empty optional, which differs from any stored size and equals only
  // a stored empty one.
  const std::optional<std::int64_t> size =
      st.st_size >= 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(st.st_size)) : std::nullopt;
  const std::optional<std::int64_t> secs = file_modified_seconds(st.st_mtim);
  const std::optional<std::int64_t> nanos = file_modified_epoch_nanos(st.st_mtim);
  // The physical name may hold bytes that are not valid UTF-8, so it is converted for the
  // comparison.
  const bool ignored = !inputs.ignored.empty() &&
                       ignored_watch_path_matches(inputs.ignored, stable, utf8::to_valid(physical), size, secs);
  // A file without a stored entry is reported by its stable path, the form the database uses.
  // Nothing needs to be marked as seen, since deletes come only from stored entries.
  if (!stored) {
    if (!ignored) findings.changed.insert(stable);
    return;
  }
  // Must stand before the test for `ignored`: an ignored file that is stored is neither imported
  // again nor taken for deleted.
  findings.seen.insert(*stored);
  if (ignored) return;
  // Size and whole seconds are compared first, and the nanoseconds only when both agree. A file
  // stored with second 100 and nanosecond part 5 that now has second 100 and part 9 passes the
  // first test and is caught by the second.
  bool changed = signature->file_size != size || signature->file_mtime != secs;
  if (!changed && signature->file_mtime_ns) {
    changed = !nanos || *nanos != *signature->file_mtime_ns;
  } else if (!changed) {
    // Entries without a nanosecond time get one here instead of being imported again only to gain
    // it. The next run can then compare exactly. If the write fails, the file is reported as
    // changed. Note that this writes to the database during the walk itself.
    if (auto refreshed = db::refresh_asset_file_signature(db, *stored, fs::path(physical)); !refreshed) {
      write_stderr(fmt::format("[Quillmar][folder-watch] failed to establish nanosecond signature baseline path={} error={}",
                               *stored, refreshed.error()));
      changed = true;
    }
  }
  if (changed) findings.changed.insert(*stored);
}

// One root's walk. Entries are looked at relative to their open folder (as find does), and
// links below the root are never followed.
class RootWalk {
 public:
  // Holds references only, so the database, the inputs and the findings must outlive the walk.
  RootWalk(const db::AppDb& db, const ReconciliationInputs& inputs, ReconciliationFindings& findings)
      : db_(db), inputs_(inputs), findings_(findings) {}

  // False when something could not be read, so the root must not yield deletes.
  bool walk(const ResolvedWatchRoot& root) {
    const std::string physical = root.physical_path.native();
    struct stat st {};
    // The root itself may be a link; what it points to is walked.
    if (::stat(physical.c_str(), &st) != 0) {
      write_stderr(fmt::format("[Quillmar][folder-watch] metadata failed path={} error={}", physical, error_text(errno)));
      return false;
    }
    // The root counts as completely walked although nothing was read: its stored paths are all
    // marked as seen, so no delete can follow from it.
    if (S_ISDIR(st.st_mode) && import_commands::is_excluded_import_directory(root.physical_path)) {
      protect_stored_paths_under(inputs_, root.stable_path, findings_);
      return true;
    }
    // A watched root may be a single file; it is then stored under the root's own stable path.
    if (S_ISREG(st.st_mode)) {
      collect_file(db_, root.physical_path.filename().native(), physical, root.stable_path, st, inputs_, findings_);
      return true;
    }
    if (!S_ISDIR(st.st_mode)) return true;
    // `O_NOFOLLOW` is left out here, unlike for the folders below, because the root may be a link.
    // `O_DIRECTORY` makes the call fail if the path has stopped being a folder since the `stat`.
    const int fd = ::open(physical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      write_stderr(fmt::format("[Quillmar][folder-watch] read_dir failed path={} error=failed to open directory: {}",
                               physical, error_text(errno)));
      return false;
    }
    return walk_folder(fd, st, physical, root.stable_path);
  }

 private:
  // Takes `fd` over.
  bool walk_folder(int fd, const struct stat& folder, const std::string& physical, const std::string& stable) {
    // A folder reached twice (a bind mount inside the tree) is not walked again; what
    // lies under its second name must then not read as deleted.
    if (!visited_.insert({folder.st_dev, folder.st_ino}).second) {
      ::close(fd);
      protect_stored_paths_under(inputs_, stable, findings_);
      return true;
    }
    // On success the stream owns the descriptor and `closedir` closes it. On failure it is still
    // ours, so it is closed by hand, after the message has read `errno`.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      write_stderr(fmt::format("[Quillmar][folder-watch] read_dir failed path={} error=failed to open directory: {}",
                               physical, error_text(errno)));
      ::close(fd);
      return false;
    }
    bool complete = true;
    while (true) {
      // `readdir` returns null both at the end and on an error, and only `errno` tells them apart.
      // It has to be cleared before each call, since the work on the previous entry may have left
      // a value in it.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          write_stderr(fmt::format("[Quillmar][folder-watch] read_dir failed path={} error=failed to read directory "
                                   "entry: {}",
                                   physical, error_text(errno)));
          // What was found so far stays in the findings and can still be imported; only the root's
          // deletes are given up.
          complete = false;
        }
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The call stands on the left of `&&` so that it runs even after an earlier entry failed.
      // The other way round, the first failure would skip the rest of the folder and its changes
      // would be lost.
      complete = walk_entry(::dirfd(dir), name, physical, stable) && complete;
    }
    ::closedir(dir);
    return complete;
  }

  bool walk_entry(int dir_fd, const std::string& name, const std::string& parent_physical,
                  const std::string& parent_stable) {
    // The physical path keeps the raw bytes of the name, while the stable one is made valid UTF-8
    // for the comparison with stored paths. The two can therefore differ for a badly encoded name,
    // and system calls must use the raw one.
    const std::string physical = parent_physical + "/" + name;
    const std::string stable = parent_stable + "/" + utf8::to_valid(name);
    struct stat st {};
    // An entry that vanishes between `readdir` and this call fails here too. That makes the whole
    // root incomplete, so its deletes wait for a later run.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      write_stderr(fmt::format("[Quillmar][folder-watch] metadata failed path={} error={}", physical, error_text(errno)));
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      protect_stored_paths_under(inputs_, stable, findings_);
      return true;
    }
    if (S_ISREG(st.st_mode)) {
      collect_file(db_, name, physical, stable, st, inputs_, findings_);
      return true;
    }
    // Sockets, pipes and devices are no files to import. They are not marked as seen either, so a
    // stored path that now names one counts as missing.
    if (!S_ISDIR(st.st_mode)) return true;
    // Its parents were walked, so none of them is hidden: the name alone decides.
    if (import_commands::is_excluded_import_directory(fs::path(name))) {
      protect_stored_paths_under(inputs_, stable, findings_);
      return true;
    }
    // Opening relative to the parent's descriptor keeps the walk in the folder it is reading even
    // if a parent is renamed. `O_NOFOLLOW` makes the call fail if the folder was swapped for a
    // link after the check above.
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      write_stderr(fmt::format("[Quillmar][folder-watch] read_dir failed path={} error=failed to open directory: {}",
                               physical, error_text(errno)));
      return false;
    }
    // The parent's stream stays open during the recursion, so a walk holds one descriptor for each
    // level of depth.
    return walk_folder(fd, st, physical, stable);
  }

  const db::AppDb& db_;
  const ReconciliationInputs& inputs_;
  ReconciliationFindings& findings_;
  // Device and inode of the folders walked so far. It belongs to one walk, and each root gets its
  // own, so a root nested in another is still walked in full when its turn comes.
  std::set<std::pair<dev_t, ino_t>> visited_;
};

// Gathers what the walk compares against, and fails as a whole if one read fails. A partial result
// would mislead: an unread list of manual deletes would look like an empty one, and `collect_file`
// would report those files for import again.
Result<ReconciliationInputs> read_inputs(const app_runtime::AppHandle& app, const db::AppDb& db,
                                         const std::vector<ResolvedWatchRoot>& roots) {
  std::vector<std::string> stable_paths;
  for (const auto& root : roots) stable_paths.push_back(root.stable_path);
  ReconciliationInputs inputs;
  auto signatures = db::watched_asset_file_signatures(db, stable_paths);
  if (!signatures) return err(signatures.error());
  // The locators are collected before the list is moved into the index below. If two entries share
  // a locator, the later one wins.
  for (const auto& signature : *signatures) {
    if (signature.locator) {
      inputs.by_locator[{signature.locator->root_uuid, signature.locator->relative_path_key}] = signature.path;
    }
  }
  inputs.signatures = SignatureIndex(std::move(*signatures));
  auto ignored = db::list_folder_watch_ignored_paths(db);
  if (!ignored) return err(ignored.error());
  inputs.ignored = index_ignored_paths(std::move(*ignored));
  auto manual = db::manual_deleted_paths_for_watch_roots(db, stable_paths);
  if (!manual) return err(manual.error());
  inputs.manual_deletes = std::move(*manual);
  // Without a resolver the candidates stay empty, and `collect_file` then matches files by stable
  // path alone.
  if (auto resolver = app.try_state<portable_paths::PortablePathResolver>()) {
    auto library_roots = db::list_library_roots(db);
    if (!library_roots) return err(library_roots.error());
    auto candidates = resolver->candidates_for_roots(*library_roots);
    if (!candidates) return err(candidates.error());
    inputs.candidates = std::move(*candidates);
  }
  return inputs;
}

// The sync counter to check the results against, or nothing when the identity is stale
// or a sync is running.
std::optional<std::uint64_t> idle_sync_counter(FolderWatchManager& manager, const WatchIdentity& identity) {
  // Generation, database, running flag and counter are read in one `with_runtime` call, so that
  // they describe the same moment. The caller cannot tell from an empty answer which condition
  // failed.
  return manager.with_runtime([&](FolderWatchRuntime& runtime) -> std::optional<std::uint64_t> {
    if (runtime.generation != identity.generation || !runtime.database_path ||
        !db::same_database_path(*runtime.database_path, identity.database_path) || runtime.sync_running) {
      return std::nullopt;
    }
    return runtime.sync_counter;
  });
}

// What lay on a drive that is away (its mount point left empty) is offline, not deleted:
// nothing under it may read as gone. `away_before` holds the drives that were away when
// the walk began: one plugged back in during the walk left the walk an empty folder all
// the same.
void protect_offline_mounts(const db::AppDb& db, FolderWatchManager& manager, const ResolvedWatchRoot& root,
                            std::vector<fs::path> away_before, const ReconciliationInputs& inputs,
                            ReconciliationFindings& findings) {
  // Joins the drives away now to those away before the walk, so one that left or returned
  // meanwhile is covered as well. The search keeps a drive in both lists from being handled and
  // logged twice.
  for (auto& mount_point : manager.root_mounts().offline_mounts(db, root.physical_path)) {
    if (std::find(away_before.begin(), away_before.end(), mount_point) == away_before.end()) {
      away_before.push_back(std::move(mount_point));
    }
  }
  for (const auto& mount_point : away_before) {
    if (!physical_path_is_same_or_below(mount_point, root.physical_path)) continue;
    // Stored paths are in stable form, so the physical mount point has to be translated, through
    // this root alone. A mount point with no stable form below it is passed over.
    if (auto stable = stable_watch_path_for_physical({root}, mount_point)) {
      write_stderr(fmt::format("[Quillmar][folder-watch] drive offline, nothing below it is deleted root={} mount={}",
                               root.stable_path, normalize_path(mount_point)));
      protect_stored_paths_under(inputs, *stable, findings);
    }
  }
}

// Walks every root; the stable paths of those walked completely, sorted and unique.
std::vector<std::string> walk_reconciliation_roots(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                   FolderWatchManager& manager, const WatchIdentity& identity,
                                                   const std::vector<ResolvedWatchRoot>& roots,
                                                   const ReconciliationInputs& inputs,
                                                   ReconciliationFindings& findings) {
  std::vector<std::string> completed;
  // The findings are shared by the roots: a path seen in one walk also counts as seen when a
  // nested or enclosing root plans its deletes.
  for (const ResolvedWatchRoot& root : roots) {
    // A drive unplugged since the roots were resolved may leave an empty mount folder
    // behind; walked, it would read as every file deleted.
    auto away_before = manager.root_mounts().offline_mounts(db, root.physical_path);
    // The reachability test comes first and `&&` stops there, so an unreachable root is never
    // walked and takes the same branch as a walk that failed.
    const bool complete =
        watch_root_reachable(app, root.stable_path, root.physical_path) && RootWalk(db, inputs, findings).walk(root);
    if (complete) {
      protect_offline_mounts(db, manager, root, std::move(away_before), inputs, findings);
      completed.push_back(root.stable_path);
    } else {
      // A walk of a watching that has ended (switched off, another library, a new start)
      // no longer speaks for the folder: its state is the current watching's to say.
      if (manager.watch_identity_is_current(db, identity)) {
        (void)db::record_folder_watch_error(db, root.stable_path, ROOT_WALK_INCOMPLETE);
      }
      write_stderr(fmt::format("[Quillmar][folder-watch] incomplete reconciliation root={} physical={}",
                               root.stable_path, normalize_path(root.physical_path)));
    }
  }
  // Without this a root that was passed in twice would have its deletes judged, and possibly
  // reported as held, twice.
  std::sort(completed.begin(), completed.end());
  completed.erase(std::unique(completed.begin(), completed.end()), completed.end());
  return completed;
}

struct ReconciliationDeletePlan {
  // A set, because nested roots can both report the same missing path, which must be deleted only
  // once.
  std::set<std::string> deletes;
  std::vector<std::string> scanned;          // completed roots, but for those whose deletes wait
  std::vector<std::string> confirmed_roots;  // mass deletes the user's rescan confirmed
};

// Deletes per completed root; a root that would lose too much at once keeps its assets
// until the user confirms with a rescan.
ReconciliationDeletePlan plan_reconciliation_deletes(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                     FolderWatchManager& manager, const WatchIdentity& identity,
                                                     const std::vector<std::string>& completed,
                                                     const ReconciliationInputs& inputs,
                                                     const ReconciliationFindings& findings, DeleteGuard guard) {
  ReconciliationDeletePlan plan;
  const std::uint64_t hard_limit = db::watched_soft_delete_hard_limit();
  for (const std::string& root : completed) {
    std::vector<std::string> missing;
    // Counts the stored paths at or below the root, not the files found on disk. It is the total
    // the number of missing paths is measured against.
    std::size_t visible = 0;
    for (auto it = inputs.signatures.lower_bound(root); it != inputs.signatures.end() && it->path.starts_with(root);
         ++it) {
      if (!path_is_same_or_descendant(it->path, root)) continue;
      ++visible;
      if (!findings.seen.contains(it->path)) missing.push_back(it->path);
    }
    // Each root is judged by its own numbers. A root held back is left out of both `deletes` and
    // `scanned`, so its assets stay and its recorded error is not cleared by this run.
    if (guard == DeleteGuard::Enforce && !missing.empty() && deletes_exceed_guard(missing.size(), visible, hard_limit)) {
      // A watching that has been replaced may no longer set errors or send notices, so the root is
      // dropped silently.
      if (!manager.watch_identity_is_current(db, identity)) continue;
      (void)db::record_folder_watch_error(db, root, ROOT_DELETES_HELD);
      write_stderr(fmt::format("[Quillmar][folder-watch] held back deletes root={} count={} visible={}", root,
                               missing.size(), visible));
      emit_folder_watch_changed(app, root, "delete_held", missing.size(), manager.pending_count());
      continue;
    }
    // Only a root that would have been held is noted as confirmed; smaller deletes pass the guard
    // without it.
    if (guard == DeleteGuard::UserConfirmed && !missing.empty() &&
        deletes_exceed_guard(missing.size(), visible, hard_limit)) {
      plan.confirmed_roots.push_back(root);
    }
    plan.scanned.push_back(root);
    plan.deletes.insert(missing.begin(), missing.end());
  }
  return plan;
}

// Queues what the walk found; marks the confirmed roots once that succeeded.
void queue_reconciled_changes(const app_runtime::AppHandle& app, FolderWatchManager& manager,
                              const WatchIdentity& identity, const std::vector<std::string>& imports,
                              const std::vector<std::string>& delete_list, std::uint64_t counter,
                              const std::vector<std::string>& confirmed_roots) {
  auto queued = manager.queue_pending_sync_for_identity_inner(app, identity, imports, delete_list, counter);
  if (!queued) write_stderr(fmt::format("[Quillmar][folder-watch] failed to queue reconciled changes: {}", queued.error()));
  // Marked only when the changes were really queued. A confirmation left behind without its
  // deletes could let later, unrelated ones through.
  if (queued && *queued && !confirmed_roots.empty()) {
    // The sync that applies these deletes must not hold them back a second time.
    manager.with_runtime([&](FolderWatchRuntime& runtime) {
      // Checked again because the watching may have been restarted between the queueing and this
      // call.
      if (runtime.generation == identity.generation) {
        runtime.deletes_confirmed_roots.insert(confirmed_roots.begin(), confirmed_roots.end());
      }
    });
  }
}

}  // namespace

// Keeps the entries in a vector sorted by path and without duplicates, which both the binary
// search and the prefix scans rely on. Input that is already in order costs only one pass to
// check. As the sort is stable and `unique` keeps the first of equal neighbours, the first entry
// given for a path wins.
SignatureIndex::SignatureIndex(std::vector<db::WatchedAssetFileSignature> signatures)
    : signatures_(std::move(signatures)) {
  auto by_path = [](const db::WatchedAssetFileSignature& a, const db::WatchedAssetFileSignature& b) {
    return a.path < b.path;
  };
  if (!std::is_sorted(signatures_.begin(), signatures_.end(), by_path)) {
    std::stable_sort(signatures_.begin(), signatures_.end(), by_path);
  }
  auto same_path = [](const db::WatchedAssetFileSignature& a, const db::WatchedAssetFileSignature& b) {
    return a.path == b.path;
  };
  signatures_.erase(std::unique(signatures_.begin(), signatures_.end(), same_path), signatures_.end());
}

// Returns the first entry whose path is not less than the key, which need not be equal or even
// related. With /m/a and /m/b stored, the key /m/aa gives /m/b. The comparison must order paths as
// the constructor does.
SignatureIndex::const_iterator SignatureIndex::lower_bound(std::string_view path) const {
  return std::lower_bound(signatures_.begin(), signatures_.end(), path,
                          [](const db::WatchedAssetFileSignature& entry, std::string_view key) { return entry.path < key; });
}

// Turns the near match of `lower_bound` into an exact one: for the key /m/aa in the example above
// it returns the end.
SignatureIndex::const_iterator SignatureIndex::find(std::string_view path) const {
  auto found = lower_bound(path);
  return found != signatures_.end() && found->path == path ? found : signatures_.end();
}

// `fetch_add` returns the old value, so the first id is 1. Numbers are unique within the process
// and begin again when it restarts.
std::uint64_t next_folder_watch_operation_id() { return next_operation_id.fetch_add(1) + 1; }

// Both limits are strict. If 10 visible paths reach the minimum, 5 deletes pass, as 10 is not
// greater than 10, while 6 are held, as 12 is. Below the minimum the share does not matter, so a
// small folder may lose everything; the hard limit applies whatever the size.
bool deletes_exceed_guard(std::size_t deletes, std::size_t visible, std::uint64_t hard_limit) {
  return deletes > hard_limit || (visible >= MASS_DELETE_GUARD_MIN_VISIBLE && deletes * 2 > visible);
}

// Keeps the enabled records whose path equals one of `paths` exactly, in the order of the records,
// and resolves those. A failed read gives an empty resolution, which the caller cannot tell from
// no match.
WatchRootResolution classify_rescan_roots(const app_runtime::AppHandle& app, const db::AppDb& db,
                                          const std::vector<std::string>& paths) {
  auto records = db::list_enabled_watched_folder_records(db);
  if (!records) return {};
  std::vector<db::WatchedFolderRecord> kept;
  for (auto& record : *records) {
    if (std::find(paths.begin(), paths.end(), record.path) != paths.end()) kept.push_back(std::move(record));
  }
  return resolve_watch_roots(app, db, std::move(kept));
}

// Closes the run that the start event with the same operation id opened. It serves skipped and
// stale runs too, told apart by `status`; a run that fails to read its inputs logs a separate
// error event instead.
void record_incremental_scan_finish(std::uint64_t operation_id, std::string_view status, std::size_t scanned_roots,
                                    std::size_t import_count, std::size_t delete_count,
                                    std::chrono::steady_clock::duration elapsed) {
  log::record_app_event(
      "folder_watch.scan.finish",
      {{"operation_id", std::to_string(operation_id)},
       {"status", std::string(status)},
       {"scanned_roots", std::to_string(scanned_roots)},
       {"import_count", std::to_string(import_count)},
       {"delete_count", std::to_string(delete_count)},
       {"elapsed_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())}});
}

void run_incremental_reconciliation(const app_runtime::AppHandle& app, const std::vector<ResolvedWatchRoot>& roots,
                                    const WatchIdentity& identity, DeleteGuard guard) {
  const std::uint64_t operation_id = next_folder_watch_operation_id();
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - started; };
  log::record_app_event("folder_watch.scan.start", {{"operation_id", std::to_string(operation_id)},
                                                    {"root_count", std::to_string(roots.size())},
                                                    {"mode", "incremental"}});
  auto db = app.state<db::AppDb>();
  auto manager = app.state<FolderWatchManager>();

  // Has to come before the inputs are read. A sync that ran between the reading and a later look
  // at the counter would go unnoticed, and the walk would be compared with outdated signatures.
  auto counter = idle_sync_counter(*manager, identity);
  if (!counter) {
    // An empty counter means either a stale identity or a running sync, so the identity is asked
    // once more to log the right reason.
    const bool current = manager->watch_identity_is_current(*db, identity);
    record_incremental_scan_finish(operation_id, current ? "skipped_busy" : "stale_identity", 0, 0, 0, elapsed());
    return;
  }

  auto inputs = read_inputs(app, *db, roots);
  if (!inputs) {
    write_stderr(fmt::format("[Quillmar][folder-watch] incremental reconciliation failed: {}", inputs.error()));
    log::record_app_event(
        "folder_watch.scan.error",
        {{"operation_id", std::to_string(operation_id)},
         {"error_kind", "collect_changes"},
         {"elapsed_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count())}});
    return;
  }

  ReconciliationFindings findings;
  const std::vector<std::string> completed =
      walk_reconciliation_roots(app, *db, *manager, identity, roots, *inputs, findings);
  const ReconciliationDeletePlan plan =
      plan_reconciliation_deletes(app, *db, *manager, identity, completed, *inputs, findings, guard);
  // The two lists never share a path: an import is either marked as seen or not stored at all,
  // while a delete is stored and not seen.
  const std::vector<std::string> imports(findings.changed.begin(), findings.changed.end());
  const std::vector<std::string> delete_list(plan.deletes.begin(), plan.deletes.end());

  // The walk can take long, so the conditions from the start are tested again. If the counter
  // moved or a sync is running, the results rest on old signatures and are dropped before any root
  // is stamped or change queued.
  const bool still_current =
      manager->watch_identity_is_current(*db, identity) && manager->with_runtime([&](FolderWatchRuntime& runtime) {
        return runtime.sync_counter == *counter && !runtime.sync_running;
      });
  if (!still_current) {
    record_incremental_scan_finish(operation_id, "stale", completed.size(), imports.size(), delete_list.size(),
                                   elapsed());
    return;
  }
  // Takes the held roots as well: they were walked completely, and only their deletes wait.
  manager->note_roots_caught_up(identity, completed);
  // Stamping a root as scanned clears its error, which must keep saying why its deletes wait.
  (void)db::record_folder_watch_scans(*db, plan.scanned);
  std::vector<std::string> touched = imports;
  touched.insert(touched.end(), delete_list.begin(), delete_list.end());
  if (!touched.empty()) (void)db::record_folder_watch_events(*db, touched);
  // Logged before the queueing, so success speaks of the scan and not of whether its changes were
  // accepted.
  record_incremental_scan_finish(operation_id, "success", completed.size(), imports.size(), delete_list.size(),
                                 elapsed());
  if (imports.empty() && delete_list.empty()) return;
  queue_reconciled_changes(app, *manager, identity, imports, delete_list, *counter, plan.confirmed_roots);
}

void spawn_incremental_reconciliation(const app_runtime::AppHandle& app, std::vector<ResolvedWatchRoot> roots,
                                      const WatchIdentity& identity, DeleteGuard guard) {
  // Everything is captured by value, since the detached work may outlive the caller and its
  // arguments.
  spawn_detached([app, roots = std::move(roots), identity, guard] {
    run_incremental_reconciliation(app, roots, identity, guard);
  });
}

}  // namespace quillmar::folder_watch
