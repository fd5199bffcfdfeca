/*
 * Decides for watched files whether they need importing and under which path. A batch answers file
 * by file from the ignored entries, the asset records, the portable locator and the manual
 * deletions, and caches what several files share. While doing so it gathers rows that lack
 * nanosecond times; the caller must finish with refresh_gathered_signatures, or those rows stay as
 * they are. The single-file functions wrap such a batch, and the pruning at the end runs one over
 * the whole pending queue and drops what turns out unchanged.
 */
#include "core/folder_watch/import_targets.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/catalogue/asset_file_records.h"
#include "core/catalogue/file_signatures.h"
#include "core/catalogue/library_roots.h"
#include "core/db/app_db.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/root_registration.h"
#include "core/folder_watch/watch_confirm.h"
#include "core/folder_watch/watch_events.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watch_roots.h"
#include "core/roots/asset_paths.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/audio_file_rules.h"

namespace quillmar::folder_watch {

namespace {

using log::write_stderr;

bool ignored_entry_matches(const IgnoredPathIndex& ignored, std::string_view path, std::optional<std::int64_t> size,
                           std::optional<std::int64_t> mtime) {
  auto found = ignored.find(path);
  // Optionals compare equal when both are absent, so an entry without a size matches only a file
  // whose size is absent too.
  return found != ignored.end() && found->second.file_size == size && found->second.file_mtime == mtime;
}

std::optional<std::int64_t> snapshot_size(const FileStabilitySnapshot& snapshot) {
  // SQLite integers are signed 64-bit. A size of 2^63 or more becomes absent rather than negative.
  if (snapshot.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(snapshot.size);
}

}  // namespace

// When a path occurs twice, the later entry replaces the earlier one.
IgnoredPathIndex index_ignored_paths(std::vector<db::FolderWatchIgnoredPath> entries) {
  IgnoredPathIndex index;
  for (auto& entry : entries) {
    // A copy of its own, because the entry is moved into the map, path included, in the same call.
    std::string key = entry.path;
    index.insert_or_assign(std::move(key), std::move(entry));
  }
  return index;
}

// A directory entry also covers what lies beneath it; an entry of another kind excludes exactly
// its own path.
bool path_is_manual_delete_excluded(std::string_view path, const std::vector<db::ManualDeletedPath>& entries) {
  return std::any_of(entries.begin(), entries.end(), [&](const db::ManualDeletedPath& entry) {
    return entry.kind == db::ManualDeletedPathKind::Directory ? path_is_same_or_descendant(path, entry.path)
                                                              : entry.path == path;
  });
}

bool ignored_watch_path_matches(const IgnoredPathIndex& ignored, std::string_view stable_path,
                                std::string_view physical_path, std::optional<std::int64_t> file_size,
                                std::optional<std::int64_t> file_mtime) {
  // The same file may have been recorded under either spelling, so a hit on one of them is enough.
  // Size and time must match in that same entry.
  return ignored_entry_matches(ignored, stable_path, file_size, file_mtime) ||
         ignored_entry_matches(ignored, physical_path, file_size, file_mtime);
}

// Three outcomes: an error when the check could not be made, an empty optional when there is
// nothing to import, and otherwise the path to import under.
Result<std::optional<std::string>> watch_import_target_for_file(const app_runtime::AppHandle& app,
                                                                std::string_view key_path,
                                                                const std::filesystem::path& file_path,
                                                                const FileStabilitySnapshot& snapshot) {
  using Target = std::optional<std::string>;
  // target_for_file tests this again for batch callers; testing here first spares an excluded file
  // the cost of opening a batch.
  if (import_commands::is_excluded_import_audio_file(file_path)) return Target();
  auto db = app.try_state<db::AppDb>();
  if (!db) return err("database is not available");
  auto batch = WatchImportTargetBatch::open(app, std::move(db));
  if (!batch) return err(batch.error());
  auto target = batch->target_for_file(key_path, file_path, snapshot);
  if (!target) return target;
  // A row is gathered only when the file counts as unchanged, so this matters exactly when the
  // target is empty. If the refresh fails, that answer is replaced by the error.
  if (auto refreshed = batch->refresh_gathered_signatures(); !refreshed) return err(refreshed.error());
  return target;
}

// Keeps the address of the app handle, which must therefore outlive the batch, but shares
// ownership of the database.
WatchImportTargetBatch::WatchImportTargetBatch(const app_runtime::AppHandle& app, std::shared_ptr<db::AppDb> db,
                                               std::unique_ptr<db::Connection> conn)
    : app_(&app), db_(std::move(db)), conn_(std::move(conn)) {}

Result<WatchImportTargetBatch> WatchImportTargetBatch::open(const app_runtime::AppHandle& app,
                                                            std::shared_ptr<db::AppDb> db) {
  if (!db) return err("database is not available");
  // Success may still bring no connection. The batch then works without its prepared statements
  // and borrows the database's own connection for each look-up.
  auto opened = db::open_standalone_lookup_connection(*db, "watch_import_targets");
  if (!opened) return err(opened.error());
  // The prepared statements are members declared after it: finalised before it closes.
  std::unique_ptr<db::Connection> conn;
  // On the heap, so the connection keeps its address when the batch is moved out of this function
  // and the statements prepared on it remain usable.
  if (*opened) conn = std::make_unique<db::Connection>(std::move(**opened));
  WatchImportTargetBatch batch(app, std::move(db), std::move(conn));
  if (batch.conn_) {
    auto records = db::AssetFileRecordsByPath::prepare(*batch.conn_);
    if (!records) return err(records.error());
    batch.records_.emplace(std::move(*records));
    auto ignored = db::FolderWatchIgnoredPathMatcher::prepare(*batch.conn_);
    if (!ignored) return err(ignored.error());
    batch.ignored_.emplace(std::move(*ignored));
  }
  return batch;
}

// Remembers the latest answer, including "no such record", so target_for_file followed by
// resolved_location for the same path queries once. Callers pass trimmed text, which is the cache
// key. A change made to the row in between is not seen.
Result<std::optional<db::AssetFileRecord>> WatchImportTargetBatch::record(const std::string& trimmed) {
  if (last_record_ && last_record_->first == trimmed) return last_record_->second;
  auto found = records_ ? records_->find(trimmed) : db_->with_connection([&](const db::Connection& conn) {
    return db::asset_file_record_query(conn, trimmed, true);
  });
  if (!found) return err(found.error());
  // Only successful look-ups are remembered; after an error the next call asks again.
  last_record_.emplace(trimmed, *found);
  return found;
}

Result<bool> WatchImportTargetBatch::ignored(std::string_view path, std::optional<std::int64_t> size,
                                             std::int64_t mtime) {
  // The time is a plain number here, so an entry stored without a time never matches.
  if (ignored_) return ignored_->matches(path, size, mtime);
  return db_->with_connection([&](const db::Connection& conn) -> Result<bool> {
    auto matcher = db::FolderWatchIgnoredPathMatcher::prepare(conn);
    if (!matcher) return err(matcher.error());
    return matcher->matches(path, size, mtime);
  });
}

Result<std::optional<std::string>> WatchImportTargetBatch::stored_path_by_locator(
    const std::filesystem::path& file_path) {
  // The file may have no record of its own and still be stored: its portable locator may
  // match an asset whose volume is now mounted elsewhere.
  auto resolver = app_->try_state<portable_paths::PortablePathResolver>();
  auto manager = app_->try_state<FolderWatchManager>();
  // Without a resolver, a manager or the follow-up hook there is no way to search by locator. That
  // counts as "not found", not as an error.
  if (!resolver || !manager || !manager->environment().follow_ups.stored_path_for_locator) {
    return std::optional<std::string>();
  }
  if (!locator_read_) {
    auto roots = db::list_library_roots(*db_);
    if (!roots) return err(roots.error());
    auto candidates = resolver->candidates_for_roots(*roots);
    if (!candidates) return err(candidates.error());
    // Set only after both reads succeeded, so a failed read is tried again with the next file. A
    // root that does not resolve, in contrast, settles the matter for the whole batch.
    locator_read_ = true;
    // Each root resolved once for the batch, not once per file and root. A root that does
    // not resolve leaves every file without a locator, as it does one file at a time.
    std::vector<portable_paths::RootCandidate> resolved;
    for (auto& candidate : *candidates) {
      auto root = portable_paths::validate_absolute_root(candidate.absolute_root);
      if (!root) {
        // Drops the roots resolved so far as well, so locator_ stays empty and later files return
        // early.
        resolved.clear();
        break;
      }
      candidate.absolute_root = std::move(*root);
      resolved.push_back(std::move(candidate));
    }
    if (!resolved.empty()) locator_.emplace(std::move(resolved));
  }
  if (!locator_) return std::optional<std::string>();
  std::error_code error;
  // Links and dot segments are resolved before the path is compared with the roots. A file that
  // vanished meanwhile ends here as "not found".
  const std::filesystem::path canonical = std::filesystem::canonical(file_path, error);
  if (error) return std::optional<std::string>();
  auto locator = locator_->locate(canonical);
  if (!locator) return std::optional<std::string>();
  return manager->environment().follow_ups.stored_path_for_locator(*db_, *locator);
}

// The order of the tests matters: ignored entries come first and need no asset record, the locator
// may then replace the target, and only the final target is held against the manual deletions.
// Signatures are compared last.
Result<std::optional<std::string>> WatchImportTargetBatch::target_for_file(std::string_view key_path,
                                                                           const std::filesystem::path& file_path,
                                                                           const FileStabilitySnapshot& snapshot) {
  using Target = std::optional<std::string>;
  if (import_commands::is_excluded_import_audio_file(file_path)) return Target();

  const std::optional<std::int64_t> size = snapshot_size(snapshot);
  // Native path bytes need not be valid UTF-8, so the text form is used for the look-up. It is
  // tried as a second candidate only when it differs from the key.
  const std::string file_text = utf8::to_valid(file_path.native());
  std::vector<std::string_view> ignored_candidates{key_path};
  if (file_text != key_path) ignored_candidates.push_back(file_text);
  for (std::string_view candidate : ignored_candidates) {
    auto matched = ignored(candidate, size, snapshot.modified_secs);
    if (!matched) return err(matched.error());
    if (*matched) return Target();
  }

  // Look-ups use the trimmed text while the target keeps its spelling. The call inside means the
  // member function; declared after the local variable `record` below, the lambda would pick up
  // that variable instead.
  auto record_of = [&](std::string_view path) -> Result<std::optional<db::AssetFileRecord>> {
    const std::string trimmed(text::trim_unicode_white_space(path));
    if (trimmed.empty()) return err("asset reference is empty");
    return record(trimmed);
  };
  std::string target(key_path);
  auto record = record_of(target);
  if (!record) return err(record.error());
  // Searching by locator costs file-system access, so it is left to files that have no record
  // under their key.
  if (!*record) {
    auto stored = stored_path_by_locator(file_path);
    if (!stored) return err(stored.error());
    if (*stored) {
      // From here on the stored path stands in for the key, both for the manual deletions and for
      // the record.
      target = **stored;
      record = record_of(target);
      if (!record) return err(record.error());
    }
  }

  // Loaded when the first file gets this far and kept for the batch. A deletion recorded later is
  // not noticed until a new batch is opened.
  if (!manual_deletes_) {
    auto manual = conn_ ? db::list_manual_deleted_paths(*conn_)
                        : db_->with_connection([](const db::Connection& conn) { return db::list_manual_deleted_paths(conn); });
    if (!manual) return err(manual.error());
    manual_deletes_ = std::move(*manual);
  }
  // Tested even when a record exists. Because the target may be the stored path by now, a deletion
  // noted under that path also covers the file at its new mount point.
  if (path_is_manual_delete_excluded(target, *manual_deletes_)) return Target();
  // No record and no exclusion: a new file, imported under the target.
  if (!*record) return Target(target);

  const db::AssetFileRecord& stored = **record;
  // Both sides are optionals: a file too large for the signed range equals a row without a size.
  const bool same_size = stored.file_size == size;
  const bool same_secs = stored.file_mtime == snapshot.modified_secs;
  if (same_size && same_secs) {
    if (!stored.file_mtime_ns) {
      // An older row without nanoseconds: take them from the file now, so the next
      // comparison is exact.
      refresh_.push_back({std::string(key_path), stored.path, file_path});
      return Target();
    }
    // Equal seconds are not enough once the row has nanoseconds: stored 5 against 7 in the
    // snapshot means changed. A snapshot without nanoseconds cannot confirm equality and counts as
    // changed too.
    if (snapshot.modified_nanos && *snapshot.modified_nanos == *stored.file_mtime_ns) return Target();
  }
  // Returns the path as the row spells it, which may differ from the key in surrounding white
  // space.
  return Target(stored.path);
}

// Shares the one-entry cache of `record`, so calling it right after target_for_file for the same
// key needs no second query, unless the locator search replaced the target. The record moved on is
// a copy; the cached one stays intact.
Result<std::filesystem::path> WatchImportTargetBatch::resolved_location(
    const portable_paths::PortablePathResolver& resolver, std::string_view key_path) {
  const std::string trimmed(text::trim_unicode_white_space(key_path));
  if (trimmed.empty()) return err("素材路径不能为空");
  auto found = record(trimmed);
  if (!found) return err(found.error());
  auto resolved = portable_paths::resolve_asset_record(resolver, trimmed, std::move(*found));
  if (!resolved) return err(resolved.error());
  return std::move(resolved->absolute_path);
}

Result<void> WatchImportTargetBatch::refresh_gathered_signatures(
    std::vector<std::pair<std::string, std::filesystem::path>>* left) {
  if (refresh_.empty()) return ok();
  // The queue is emptied before the attempt, so a group that fails is not tried again by the next
  // call; `left` is how a caller learns about it.
  std::vector<Refresh> gathered = std::exchange(refresh_, {});
  std::vector<std::pair<std::string, std::filesystem::path>> items;
  items.reserve(gathered.size());
  // Copies rather than moves, since the gathered items may have to be handed back below.
  for (const auto& item : gathered) items.emplace_back(item.stored_path, item.file);
  auto refreshed = db::refresh_asset_file_signatures(*db_, items);
  // The result does not tell which item failed, so the whole group is handed over. The error
  // itself is still returned.
  if (!refreshed && left) {
    for (auto& item : gathered) left->emplace_back(std::move(item.key_path), std::move(item.file));
  }
  return refreshed;
}

// An empty result means the confirmed job needs no import.
std::optional<std::string> stable_import_path_for_confirmed_job(const app_runtime::AppHandle& app,
                                                                const StableConfirmJob& job,
                                                                const FileStabilitySnapshot& snapshot) {
  const std::filesystem::path physical(job.physical_path);
  // Directories have no signature to compare: unless excluded, they go ahead under their stable
  // path.
  if (path_is_directory(physical)) {
    if (import_commands::is_excluded_import_directory(physical)) return std::nullopt;
    return job.stable_path;
  }
  auto target = watch_import_target_for_file(app, job.stable_path, physical, snapshot);
  if (!target) {
    write_stderr(
        fmt::format("[Quillmar][folder-watch] signature check failed path={} error={}", job.physical_path, target.error()));
    // A failed check must not lose the file, so it is imported as if it had changed.
    return job.stable_path;
  }
  return *target;
}

// Tells whether the asset stored under the stable path is present at a location other than the
// given physical one. Each failure along the way answers false.
bool watched_asset_resolves_to_existing_path(const app_runtime::AppHandle& app, const std::string& stable_path,
                                             const std::string& physical_path) {
  auto db = app.try_state<db::AppDb>();
  auto resolver = app.try_state<portable_paths::PortablePathResolver>();
  if (!db || !resolver) return false;
  auto record = db::asset_file_record_with(*db, stable_path, true);
  // Only an asset with a portable locator can resolve to a place other than its stored path.
  if (!record || !*record || !(*record)->locator) return false;
  auto resolved = portable_paths::resolve_asset_path_inner(*db, *resolver, stable_path, true);
  if (!resolved) return false;
  // Finding the very file that was asked about proves nothing about another copy.
  if (resolved->absolute_path == std::filesystem::path(physical_path)) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(resolved->absolute_path, error);
}

// Works in three steps: copy the queue inside with_runtime, check files and database outside it,
// then go back in and apply the result. The slow checks thus do not hold up other users of the
// runtime, at the price of having to verify at the end that it is still the same one.
void prune_unchanged_pending_after_import(const app_runtime::AppHandle& app) {
  auto db = app.try_state<db::AppDb>();
  auto manager = app.try_state<FolderWatchManager>();
  if (!db || !manager) return;

  // Snapshot of the runtime. The generation and the database path identify the state it was taken
  // from.
  struct Copied {
    std::filesystem::path database_path;
    std::uint64_t generation = 0;
    std::vector<ResolvedWatchRoot> roots;
    std::vector<std::string> pending;
  };
  auto copied = manager->with_runtime([](FolderWatchRuntime& runtime) -> std::optional<Copied> {
    // While a sync is running, or without an enabled watcher and a database, the queue is left
    // alone.
    if (runtime.sync_running || !runtime.database_path || !runtime.enabled) return std::nullopt;
    return Copied{*runtime.database_path, runtime.generation, runtime.roots,
                  {runtime.pending_imports.begin(), runtime.pending_imports.end()}};
  });
  if (!copied) return;

  // One batch of look-ups for the whole queue, which a large backlog makes long.
  auto lookups = WatchImportTargetBatch::open(app, db);
  if (!lookups) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to prune unchanged pending imports: {}", lookups.error()));
    return;
  }
  std::vector<std::string> pruned;
  for (const std::string& path : copied->pending) {
    auto physical = physical_watch_path_for_stable(copied->roots, path);
    // A path that maps to no current root cannot be checked, so it stays pending.
    if (!physical) continue;
    std::error_code error;
    // Directories and files that have disappeared stay pending as well; only an existing regular
    // file can be proven unchanged.
    if (!std::filesystem::is_regular_file(*physical, error)) continue;
    auto snapshot = file_stability_snapshot(*physical);
    if (!snapshot) continue;
    auto target = lookups->target_for_file(path, *physical, *snapshot);
    // Prunes only on a definite "nothing to import". An error, like a real target, keeps the path
    // in the queue.
    if (target && !*target) pruned.push_back(path);
  }
  // A row that could not get its nanoseconds stays pending, as its check failed.
  std::vector<std::pair<std::string, std::filesystem::path>> not_refreshed;
  if (!lookups->refresh_gathered_signatures(&not_refreshed)) {
    // The handed-back key is the same text that was passed to target_for_file, so comparing the
    // strings finds the pending path.
    std::erase_if(pruned, [&](const std::string& path) {
      return std::any_of(not_refreshed.begin(), not_refreshed.end(), [&](const auto& item) { return item.first == path; });
    });
  }
  if (pruned.empty()) return;

  // Stored rows go before the entries in memory: if the removal fails, the function returns with
  // the runtime's queue unchanged.
  if (auto removed = db::remove_folder_watch_pending(*db, pruned, {}); !removed) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to prune unchanged pending imports: {}", removed.error()));
    return;
  }
  auto pending_count = manager->with_runtime([&](FolderWatchRuntime& runtime) -> std::optional<std::size_t> {
    // If the runtime has moved on to another generation or database, its queue is no longer the
    // one that was checked. Nothing is erased from it and no event is sent.
    if (runtime.generation != copied->generation || !runtime.database_path ||
        !db::same_database_path(*runtime.database_path, copied->database_path)) {
      return std::nullopt;
    }
    // A sync that started meanwhile owns its paths; only the rows go.
    if (!runtime.sync_running) {
      // Erasing a path that has left the set meanwhile has no effect.
      for (const std::string& path : pruned) runtime.pending_imports.erase(path);
    }
    // Pending deletions are included, although only imports were pruned.
    return runtime.pending_imports.size() + runtime.pending_deletes.size();
  });
  if (!pending_count) return;
  log::record_app_event("folder_watch.pending.prune",
                        {{"pruned", std::to_string(pruned.size())}, {"pending_count", std::to_string(*pending_count)}});
  emit_folder_watch_changed(app, "", "pending", pruned.size(), *pending_count);
}

}  // namespace quillmar::folder_watch
