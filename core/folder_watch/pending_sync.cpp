/*
 * Carries out one sync of the folder watcher: it takes a set of pending import and delete paths,
 * decides each against the disk and the catalogue, and writes back what is finished and what must
 * wait. Sync::run leads through it: imports are sorted on several threads and imported in batches,
 * then deletes are checked, held back if too many, and applied. The result is stored in the queue
 * table and in the manager's runtime under one lock. The runtime is shared with the rest of the
 * watcher, so it is reached through with_runtime and checked against the sync's identity (database
 * path and generation) before use. A sync ends stale, finished, or with work handed back, which
 * may schedule another attempt.
 */
#include "core/folder_watch/pending_sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/catalogue/file_signatures.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/ignored_paths.h"
#include "core/folder_watch/import_targets.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/reconciliation.h"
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

constexpr std::chrono::seconds kSyncErrorThrottle{5};

// Unknown exists so that a path that cannot be checked is deferred by classify_pending_import
// instead of being written off as missing.
enum class Existence { Exists, Absent, Unknown };

// A failing check (permissions, I/O) is told apart from a path that is not there.
Existence existence_of(const fs::path& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  // fs::exists clears the error for a path that is simply not there, so a set error means the
  // check itself failed. Links are followed: one whose target is gone counts as absent.
  if (error) return Existence::Unknown;
  return exists ? Existence::Exists : Existence::Absent;
}

// False for a directory and also when the check fails; a link to a regular file counts as one.
bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

void record_sync_error(std::string_view key, std::string_view kind) {
  diagnostic_log_commands::record_app_event_throttled(key, "folder_watch.error", {{"error_kind", std::string(kind)}},
                                                      kSyncErrorThrottle);
}

std::string sync_elapsed_ms(std::chrono::steady_clock::duration elapsed) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// False when the runtime has no library. Callers run it inside with_runtime, so the answer holds
// until their callback returns.
bool is_identity_of(const FolderWatchRuntime& runtime, const WatchIdentity& identity) {
  return runtime.database_path && same_identity(WatchIdentity{*runtime.database_path, runtime.generation}, identity);
}

// The deepest root whose stable path holds `stable_path`; the later one on a tie.
const ResolvedWatchRoot* root_holding(const std::vector<ResolvedWatchRoot>& roots, std::string_view stable_path) {
  // With roots "/music" and "/music/fx", "/music/fx/a.wav" gives the second. Null when no root
  // holds the path. The pointer goes into `roots`, which must stay unchanged while it is used.
  const ResolvedWatchRoot* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& root : roots) {
    if (!path_is_same_or_descendant(stable_path, root.stable_path)) continue;
    const std::size_t depth = watch_path_component_count(root.stable_path);
    if (!best || depth >= best_depth) best = &root, best_depth = depth;
  }
  return best;
}

// One sync from its start to its end.
class Sync {
 public:
  // The members are initialised in the order they are declared. `total_` therefore counts the
  // member `work_`, which is filled by then; the parameter `work` has been moved from.
  Sync(const app_runtime::AppHandle& app, const WatchIdentity& identity, PendingFolderWatchSync work,
       std::size_t import_batch_files)
      : app_(app),
        identity_(identity),
        work_(std::move(work)),
        db_(app.state<db::AppDb>()),
        manager_(app.state<FolderWatchManager>()),
        operation_id_(next_folder_watch_operation_id()),
        started_(std::chrono::steady_clock::now()),
        total_(work_.imports.size() + work_.deletes.size()),
        import_batch_files_(import_batch_files) {}

  void run();

 private:
  struct ImportItem {
    std::string key_path;  // the stored path the asset is kept under
    fs::path file;         // what is read
  };

  // When `done` is false, `completed` is empty and `requeued` holds every import of the sync
  // except the rows completed early.
  struct ImportPhase {
    std::vector<std::string> completed;
    std::vector<std::string> requeued;
    std::size_t completed_early = 0;  // rows of earlier batches, completed already
    std::size_t missing = 0;
    bool done = false;
    bool busy = false;
    bool worth_retrying = false;  // requeued imports another sync may get further with
  };

  // `completed` and `requeued` are paths, while `completed_count` is the number of sounds deleted:
  // one folder path may stand for many. `worth_retrying` stays false when the requeued deletes are
  // all held ones, since another automatic sync would hold them again.
  struct DeletePhase {
    std::vector<std::string> completed;
    std::vector<std::string> requeued;
    WatchPathSet held_roots;
    WatchPathSet confirmed_roots_applied;
    bool worth_retrying = false;
    std::uint64_t completed_count = 0;
  };

  // A copy taken under the manager's mutex, so the slow checks on disk can run without holding it.
  struct DeleteState {
    std::vector<ResolvedWatchRoot> roots;
    WatchPathSet confirmed;
  };

  // One result per delete: a count of soft-deleted assets, an error, or held back.
  struct DeleteOutcome {
    // Looked at first by report_deletes, so a count of 0 is a success: the row is completed
    // although nothing was deleted. With no count, `held` decides next, and what remains is a
    // failure described by `error`.
    std::optional<std::uint64_t> count;
    std::string error;
    bool held = false;
  };

  // Root stable path → indexes of the deletes under it that are really gone.
  using DeleteCandidates = std::map<std::string, std::vector<std::size_t>>;

  // One run of the import over `items`: done (every file imported, failed for good or
  // to be retried), or not (busy, failed as a whole).
  struct ImportBatch {
    // Filled when `done` is true; otherwise both lists stay empty and import_phase hands the paths
    // back from the sync's own list.
    std::vector<std::string> completed;
    std::vector<std::string> requeued;
    bool done = false;
    bool busy = false;
  };

  // The pending imports sorted by what becomes of them; `unchanged` are files whose stored
  // signature still matches (they join `excluded` at the end of the sorting).
  struct SortedImports {
    std::vector<ImportItem> items;
    std::vector<std::string> unchanged;
    std::vector<std::string> excluded;
    std::vector<std::string> missing;
    // Deferred paths that a delete of the same sync covers; they are completed without an import.
    std::vector<std::string> superseded;
    std::vector<std::string> still_deferred;
  };

  // The batches run over the items: `imported` are done with their rows not completed yet.
  struct BatchedImport {
    std::vector<std::string> imported;
    std::vector<std::string> retried;
    std::set<std::string> completed_early;
    bool done = true;
    bool busy = false;
    bool early_completion_failed = false;
  };

  std::optional<ImportPhase> import_phase();
  // Empty when the watched folders could not be read.
  std::optional<SortedImports> sort_imports();
  // Sorts every pending import but the deferred ones, which it returns; nothing when a
  // classifying thread ended abnormally.
  std::optional<std::vector<std::string>> classify_in_chunks(const WatchRootResolution& resolution,
                                                             const portable_paths::PortablePathResolver* resolver,
                                                             SortedImports& sorted);
  // One chunk of the pending imports on one catalogue connection: sorted, with the rows
  // that only lacked their nanoseconds refreshed.
  struct ClassifiedChunk {
    SortedImports sorted;
    std::vector<std::string> deferred;
    // Marks the border that lets classify_in_chunks put the readmitted files of every chunk behind
    // the ordinary ones.
    std::size_t readmitted_from = 0;  // sorted.items from here on were readmitted
  };
  ClassifiedChunk classify_chunk(std::span<const std::string> imports, const WatchRootResolution& resolution,
                                 const portable_paths::PortablePathResolver* resolver);
  std::vector<std::string> classify_imports(std::span<const std::string> imports, const WatchRootResolution& resolution,
                                            const portable_paths::PortablePathResolver* resolver,
                                            std::optional<WatchImportTargetBatch>& lookups, SortedImports& sorted);
  void check_import(std::optional<WatchImportTargetBatch>& lookups, const std::string& path, fs::path file,
                    SortedImports& sorted);
  void split_deferred(std::vector<std::string> deferred, SortedImports& sorted) const;
  void readmit_unrefreshed(WatchImportTargetBatch& lookups, SortedImports& sorted);
  BatchedImport import_in_batches(std::span<const ImportItem> items);
  ImportBatch import_batch(std::span<const ImportItem> items);
  // Completes the rows of `done` imports before the sync's end; false when nothing was
  // written (another library is open now, or the write failed).
  bool complete_done_imports(const std::vector<std::string>& done);
  DeletePhase delete_phase();
  // The watcher's roots and the roots whose deletes the user confirmed, as this sync's
  // library has them; nothing when another library is open now.
  std::optional<DeleteState> delete_state() const;
  // Checks every delete on disk: those that delete nothing or cannot be decided get their
  // outcome now, the rest are the candidates of their root.
  DeleteCandidates check_deletes(const DeleteState& state, std::vector<DeleteOutcome>& outcomes) const;
  // Holds back the candidates of every unconfirmed root that would lose too many sounds
  // at once.
  void hold_mass_deletes(const DeleteState& state, DeleteCandidates& candidates, std::vector<DeleteOutcome>& outcomes,
                         DeletePhase& phase);
  // Soft-deletes what is left of the candidates; false when another library is open now
  // (nothing more is deleted then).
  bool apply_deletes(const DeleteState& state, const DeleteCandidates& candidates,
                     std::vector<DeleteOutcome>& outcomes, DeletePhase& phase);
  // Completes or requeues each delete by its outcome and tells the window.
  void report_deletes(const std::vector<DeleteOutcome>& outcomes, DeletePhase& phase);

  void end_stale();
  // Ends after this attempt with work handed back; a fresh sync is asked for after
  // `delay` when `retry` (else what is left waits for the user's next sync).
  void end_with_retry(std::string_view reason, std::size_t completed, std::size_t missing, bool retry,
                      std::chrono::seconds delay);
  void finish(std::size_t completed, std::size_t remaining, std::size_t missing);
  void apply_deferred_rebuild();
  // "folder_watch.sync.finish" of a sync that ran to its end ("success") or handed work
  // back ("requeued").
  void record_finish(std::string_view status, std::size_t completed, std::size_t remaining, std::size_t missing) const;

  // Held by reference, so the handle must outlive the sync, including the wait before a retry.
  const app_runtime::AppHandle& app_;
  const WatchIdentity identity_;
  PendingFolderWatchSync work_;
  // Shared ownership keeps the database object and the manager alive until the sync has ended.
  std::shared_ptr<db::AppDb> db_;
  std::shared_ptr<FolderWatchManager> manager_;
  const std::uint64_t operation_id_;
  const std::chrono::steady_clock::time_point started_;
  const std::size_t total_;
  const std::size_t import_batch_files_;
  WatchPathSet held_roots_;  // roots whose deletes this sync held back
};

void Sync::run() {
  // Recorded before the identity check. Each way out of run then records a
  // "folder_watch.sync.finish" with the same operation id, so the two can be paired.
  log::record_app_event("folder_watch.sync.start", {{"affected", std::to_string(total_)},
                                                    {"import_count", std::to_string(work_.imports.size())},
                                                    {"delete_count", std::to_string(work_.deletes.size())},
                                                    {"attempt", std::to_string(work_.attempt)},
                                                    {"operation_id", std::to_string(operation_id_)}});
  // A sync for a library or generation that is no longer current stops before it looks at any
  // path; its rows stay in the queue of its own library.
  if (!manager_->watch_identity_is_current(*db_, identity_)) return end_stale();
  emit_folder_watch_changed(app_, "", "syncing", total_, total_);

  std::optional<ImportPhase> imports = import_phase();
  if (!imports) {
    // The watched folders could not be read: nothing was decided, everything goes back.
    manager_->finish_sync_for_identity(identity_, true);
    // Comes after the work was handed to the manager, because this call reads the pending count,
    // waits and then schedules the next sync.
    return end_with_retry("pending_path_resolution", 0, 0, true, SYNC_RETRY_DELAY);
  }
  DeletePhase deletes = delete_phase();
  held_roots_ = deletes.held_roots;

  // The outcome is carried out of the lock as a value, so that the logging, events and waiting
  // below happen without the manager's mutex.
  struct Completion {
    enum Kind { Written, Stale, Failed } kind = Failed;
    std::string error;
    std::size_t remaining = 0;
  };
  // Under the manager's mutex, so nothing can be queued between reading the pending sets
  // and writing the kept rows.
  const Completion completion = manager_->with_runtime([&](FolderWatchRuntime& runtime) -> Completion {
    if (!is_identity_of(runtime, identity_)) return {Completion::Stale, {}, 0};
    // The pending sets hold what was queued while this sync ran. Say a and b are completed, c is
    // requeued and a changed again meanwhile: the kept set is {a, c}. The write below removes the
    // rows of a and b, then queues a anew, while c still has its row.
    WatchPathSet kept_imports = runtime.pending_imports;
    kept_imports.insert(imports->requeued.begin(), imports->requeued.end());
    WatchPathSet kept_deletes = runtime.pending_deletes;
    kept_deletes.insert(deletes.requeued.begin(), deletes.requeued.end());
    // The database is written before the runtime is changed. If the write fails or the library is
    // another one, the runtime still shows this sync's work as in progress and nothing is lost
    // from memory.
    auto written = db::complete_folder_watch_pending_for_database(
        *db_, identity_.database_path, imports->completed, deletes.completed,
        std::vector<std::string>(kept_imports.begin(), kept_imports.end()),
        std::vector<std::string>(kept_deletes.begin(), kept_deletes.end()));
    if (!written) return {Completion::Failed, written.error()};
    if (!*written) return {Completion::Stale, {}, 0};
    // Emptied under the same lock that ends the sync, so no other thread sees `sync_running` false
    // with paths still listed as syncing.
    runtime.syncing_imports.clear();
    runtime.syncing_deletes.clear();
    runtime.pending_imports = std::move(kept_imports);
    runtime.pending_deletes = std::move(kept_deletes);
    runtime.sync_running = false;
    runtime.deletes_held_roots.insert(deletes.held_roots.begin(), deletes.held_roots.end());
    // A confirmation is used up once its deletes have gone through; later mass deletes under that
    // root have to be confirmed again.
    for (const auto& root : deletes.confirmed_roots_applied) runtime.deletes_confirmed_roots.erase(root);
    return {Completion::Written, {}, runtime.pending_imports.size() + runtime.pending_deletes.size()};
  });

  switch (completion.kind) {
    case Completion::Stale:
      return end_stale();
    case Completion::Failed:
      write_stderr(fmt::format("[Quillmar][folder-watch] failed to complete pending paths: {}", completion.error));
      record_sync_error("folder-watch.complete-error", "complete_pending_paths");
      // The failed write changed neither rows nor sets, so the work goes back to the manager
      // before the wait.
      manager_->finish_sync_for_identity(identity_, true);
      return end_with_retry("complete_pending_paths", 0, 0, true, SYNC_RETRY_DELAY);
    case Completion::Written:
      break;
  }
  // When the import phase was not done, the missing paths were requeued with the others, so they
  // are not reported as settled.
  const std::size_t missing = imports->done ? imports->missing : 0;
  const std::size_t completed = imports->completed_early + imports->completed.size() + deletes.completed.size();
  // Paths queued during the sync may leave `remaining` above zero; the sync itself still counts as
  // a success, as nothing of its own work came back.
  if (imports->requeued.empty() && deletes.requeued.empty()) return finish(completed, completion.remaining, missing);
  if (!deletes.held_roots.empty() && !deletes.worth_retrying) {
    write_stderr(fmt::format("[Quillmar][folder-watch] deletes held until the user syncs again roots={}",
                             deletes.held_roots.size()));
  }
  // Held deletes alone give no retry. Imports worth another try, or a delete that failed, bring a
  // new attempt even when other deletes are held.
  end_with_retry("pending_paths", completed, missing, imports->worth_retrying || deletes.worth_retrying,
                 imports->busy ? SYNC_RETRY_DELAY_WHEN_BUSY : SYNC_RETRY_DELAY);
}

std::optional<Sync::ImportPhase> Sync::import_phase() {
  ImportPhase phase;
  // No imports counts as done, so the sync can go on to its deletes without reading the watched
  // folders.
  if (work_.imports.empty()) {
    phase.done = true;
    return phase;
  }
  std::optional<SortedImports> sorted = sort_imports();
  if (!sorted) return std::nullopt;

  // One run of the import per batch of files. A batch's rows are completed when it is
  // done (the last batch's at the sync's end, with the rest), so a sync killed part-way
  // keeps what it imported and the next one starts from there.
  const bool can_import = static_cast<bool>(manager_->environment().follow_ups.import_watched_paths);
  BatchedImport run = import_in_batches(sorted->items);
  phase.busy = run.busy;
  phase.completed_early = run.completed_early.size();

  phase.missing = sorted->missing.size();
  phase.done = run.done;
  // Everything not yet completed goes back, including paths sorted as missing or excluded; the
  // next sync judges them afresh. Files that an earlier batch wanted retried are in the sync's
  // list too, so they are covered.
  if (!phase.done) {
    for (const std::string& path : work_.imports) {
      if (!run.completed_early.contains(path)) phase.requeued.push_back(path);
    }
    // Without an import function another sync would stop at the same files, so the work waits. A
    // failed early completion is different: the import worked and only the queue write has to be
    // repeated.
    phase.worth_retrying = can_import || sorted->items.empty() || run.early_completion_failed;
    return phase;
  }
  phase.completed = std::move(run.imported);
  phase.requeued = std::move(run.retried);
  // None of these needs an import, so their rows are removed together with those of the imported
  // files.
  for (const auto* list : {&sorted->superseded, &sorted->missing, &sorted->excluded}) {
    phase.completed.insert(phase.completed.end(), list->begin(), list->end());
  }
  phase.requeued.insert(phase.requeued.begin(), sorted->still_deferred.begin(), sorted->still_deferred.end());
  phase.worth_retrying = !phase.requeued.empty();
  return phase;
}

std::optional<Sync::SortedImports> Sync::sort_imports() {
  (void)db::record_folder_watch_scans(*db_, work_.imports);
  // A failed read ends the phase with nothing, as without the list of folders a missing file could
  // not be told from one whose root is away.
  auto records = db::list_enabled_watched_folder_records(*db_);
  if (!records) {
    write_stderr(fmt::format("[Quillmar][folder-watch] pending path resolution failed: {}", records.error()));
    record_sync_error("folder-watch.resolve-error", "pending_path_resolution");
    return std::nullopt;
  }
  const WatchRootResolution resolution = resolve_watch_roots(app_, *db_, std::move(*records));
  // May be null; paths are then located through the watched roots and their own text alone.
  auto resolver = app_.try_state<portable_paths::PortablePathResolver>();
  SortedImports sorted;
  std::optional<std::vector<std::string>> deferred = classify_in_chunks(resolution, resolver.get(), sorted);
  if (!deferred) {
    record_sync_error("folder-watch.resolve-error", "pending_path_resolution");
    return std::nullopt;
  }
  split_deferred(std::move(*deferred), sorted);
  // Joined only after the chunks are done, because a failed signature refresh may still move paths
  // out of `unchanged` and back among the files to import.
  sorted.excluded.insert(sorted.excluded.end(), sorted.unchanged.begin(), sorted.unchanged.end());
  return sorted;
}

std::optional<std::vector<std::string>> Sync::classify_in_chunks(const WatchRootResolution& resolution,
                                                                 const portable_paths::PortablePathResolver* resolver,
                                                                 SortedImports& sorted) {
  // Each file costs a few file checks and catalogue look-ups: a large sync classifies
  // its files on several threads, each chunk on a connection of its own, and takes the
  // chunks in order, so the outcome is that of one pass.
  const std::span<const std::string> imports(work_.imports);
  // One chunk per full minimum of files, at least one and at most the thread limit. Were the
  // minimum 100 and the limit 4, 250 files would make 2 chunks and 5000 would make 4.
  const std::size_t chunk_count =
      std::clamp<std::size_t>(imports.size() / SYNC_CLASSIFY_CHUNK_MIN_FILES, 1, SYNC_CLASSIFY_THREADS);
  // Sized before any thread starts. Each chunk writes to its own slot in both vectors, so no lock
  // is needed.
  std::vector<ClassifiedChunk> chunks(chunk_count);
  std::vector<std::optional<std::string>> failures(chunk_count);
  auto run_chunk = [&](std::size_t c) {
    // The bounds meet without gap or overlap even when the division leaves a rest: 10 imports in 3
    // chunks give 0 to 3, 3 to 6 and 6 to 10.
    const std::size_t begin = imports.size() * c / chunk_count;
    const std::size_t end = imports.size() * (c + 1) / chunk_count;
    // An exception that left a thread's function would end the whole program, so it is kept as
    // text and looked at after the join.
    try {
      chunks[c] = classify_chunk(imports.subspan(begin, end - begin), resolution, resolver);
    } catch (const std::exception& e) {
      failures[c] = e.what();
    } catch (...) {
      failures[c] = "unknown error";
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1, since chunk 0 runs on the calling thread.
  for (std::size_t c = 1; c < chunk_count; ++c) {
    try {
      threads.emplace_back(run_chunk, c);
    } catch (const std::system_error&) {
      run_chunk(c);  // no thread to be had: classified here, after the others started
    }
  }
  run_chunk(0);
  // Must come before the slots are read, and before `threads` is destroyed: destroying a thread
  // that was not joined ends the program.
  for (auto& thread : threads) thread.join();
  // One failed chunk discards the sorting of all of them. Using the rest would leave the failed
  // chunk's paths neither completed nor requeued.
  for (const auto& failure : failures) {
    if (!failure) continue;
    write_stderr(fmt::format("[Quillmar][folder-watch] pending path classification ended abnormally: {}", *failure));
    return std::nullopt;
  }

  std::vector<std::string> deferred;
  auto take = [](auto& into, auto& from, std::size_t begin, std::size_t end) {
    into.insert(into.end(), std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(begin)),
                std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(end)));
  };
  // Two passes keep the order of a single run. If chunk one has items a, r1 and chunk two has b,
  // r2, with r1 and r2 readmitted, the result is a, b, r1, r2.
  for (auto& chunk : chunks) take(sorted.items, chunk.sorted.items, 0, chunk.readmitted_from);
  for (auto& chunk : chunks) {
    take(sorted.items, chunk.sorted.items, chunk.readmitted_from, chunk.sorted.items.size());
    take(sorted.unchanged, chunk.sorted.unchanged, 0, chunk.sorted.unchanged.size());
    take(sorted.excluded, chunk.sorted.excluded, 0, chunk.sorted.excluded.size());
    take(sorted.missing, chunk.sorted.missing, 0, chunk.sorted.missing.size());
    take(deferred, chunk.deferred, 0, chunk.deferred.size());
  }
  return deferred;
}

Sync::ClassifiedChunk Sync::classify_chunk(std::span<const std::string> imports, const WatchRootResolution& resolution,
                                           const portable_paths::PortablePathResolver* resolver) {
  // Every catalogue look-up of the chunk runs on this one connection: a large backlog
  // must not cost a connection (and a listing of the library roots) per file.
  std::optional<WatchImportTargetBatch> lookups;
  if (auto opened = WatchImportTargetBatch::open(app_, db_)) {
    lookups.emplace(std::move(*opened));
  } else {
    // Not fatal: without look-ups there is no stored location or signature to compare with, so
    // existing files go to the import unchecked.
    write_stderr(fmt::format("[Quillmar][folder-watch] pending signature revalidation failed: {}", opened.error()));
  }
  ClassifiedChunk chunk;
  chunk.deferred = classify_imports(imports, resolution, resolver, lookups, chunk.sorted);
  // Taken before the readmission, which appends to the same list.
  chunk.readmitted_from = chunk.sorted.items.size();
  if (lookups) readmit_unrefreshed(*lookups, chunk.sorted);
  return chunk;  // its connection is not kept open across the import
}

std::vector<std::string> Sync::classify_imports(std::span<const std::string> imports,
                                                const WatchRootResolution& resolution,
                                                const portable_paths::PortablePathResolver* resolver,
                                                std::optional<WatchImportTargetBatch>& lookups,
                                                SortedImports& sorted) {
  std::vector<std::string> deferred;
  for (const std::string& path : imports) {
    std::optional<fs::path> stored_location;
    if (resolver && lookups) {
      // A look-up that fails is treated like one that finds nothing: the path is then searched
      // through the roots and its own text.
      if (auto resolved = lookups->resolved_location(*resolver, path)) stored_location = std::move(*resolved);
    }
    ClassifiedPendingImport classified =
        classify_pending_import(path, resolution.roots, resolution.unavailable, stored_location);
    // Deferred paths are returned apart from the sorted lists, since split_deferred still has to
    // compare them with the deletes.
    switch (classified.kind) {
      case PendingImportClass::Import: check_import(lookups, path, std::move(classified.file), sorted); break;
      case PendingImportClass::Excluded: sorted.excluded.push_back(path); break;
      case PendingImportClass::Missing: sorted.missing.push_back(path); break;
      case PendingImportClass::Deferred: deferred.push_back(path); break;
    }
  }
  return deferred;
}

// An existing file is checked against its stored signature right away, while the
// look-ups still hold its row.
void Sync::check_import(std::optional<WatchImportTargetBatch>& lookups, const std::string& path, fs::path file,
                        SortedImports& sorted) {
  std::optional<FileStabilitySnapshot> snapshot = is_plain_file(file) ? file_stability_snapshot(file) : std::nullopt;
  // A folder, or a file whose snapshot cannot be taken, has nothing to compare with a signature
  // and is left to the import.
  if (!snapshot || !lookups) {
    sorted.items.push_back({path, std::move(file)});
    return;
  }
  // Three answers: an error sends the file to the import to be on the sure side, no value means
  // the stored signature still matches, and a value is the stored path under which the changed or
  // new file is imported.
  auto target = lookups->target_for_file(path, file, *snapshot);
  if (!target) {
    write_stderr(fmt::format("[Quillmar][folder-watch] pending signature revalidation failed path={} error={}",
                             file.string(), target.error()));
    sorted.items.push_back({path, std::move(file)});
  } else if (!*target) {
    sorted.unchanged.push_back(path);
  } else {
    sorted.items.push_back({std::move(**target), std::move(file)});
  }
}

// What a delete of this sync covers needs no import.
void Sync::split_deferred(std::vector<std::string> deferred, SortedImports& sorted) const {
  for (std::string& path : deferred) {
    // With a delete of "/fx" in the sync, a deferred "/fx/a.wav" is superseded and its row
    // completed. "/fx2/a.wav" is not below "/fx" and stays deferred.
    const bool covered = std::any_of(work_.deletes.begin(), work_.deletes.end(), [&](const std::string& removed) {
      return path_is_same_or_descendant(path, removed);
    });
    (covered ? sorted.superseded : sorted.still_deferred).push_back(std::move(path));
  }
}

// A row that only lacked its nanoseconds and could not get them is imported instead.
void Sync::readmit_unrefreshed(WatchImportTargetBatch& lookups, SortedImports& sorted) {
  std::vector<std::pair<std::string, fs::path>> not_refreshed;
  if (auto refreshed = lookups.refresh_gathered_signatures(&not_refreshed); !refreshed) {
    write_stderr(fmt::format("[Quillmar][folder-watch] pending signature revalidation failed files={} error={}",
                             not_refreshed.size(), refreshed.error()));
    // The keys are copied first, because the loop further down moves the strings out of
    // `not_refreshed`.
    const std::set<std::string> back = [&] {
      std::set<std::string> keys;
      for (const auto& item : not_refreshed) keys.insert(item.first);
      return keys;
    }();
    // Taken out of `unchanged` before being added to the items; otherwise a path would be both
    // completed as unchanged and imported.
    std::erase_if(sorted.unchanged, [&](const std::string& path) { return back.contains(path); });
    for (auto& [path, file] : not_refreshed) sorted.items.push_back({std::move(path), std::move(file)});
  }
}

Sync::BatchedImport Sync::import_in_batches(std::span<const ImportItem> items) {
  // At least one file per batch: with a size of 0, `start` would not advance and the loop would
  // not end.
  const std::size_t batch_files = std::max<std::size_t>(1, import_batch_files_);
  BatchedImport run;
  // Seven items in batches of three run as 3, 3 and 1. Rows are completed after the first two; the
  // last batch's paths are returned in `imported` for the sync's final write. With no items the
  // body runs once on an empty batch, which counts as done.
  std::size_t start = 0;
  do {
    const std::size_t count = std::min(batch_files, items.size() - start);
    ImportBatch batch = import_batch(items.subspan(start, count));
    start += count;
    // Earlier batches have their rows completed already, so a failure here costs no more than this
    // batch and those not yet started.
    if (!batch.done) {
      run.done = false;
      run.busy = batch.busy;
      break;
    }
    run.retried.insert(run.retried.end(), batch.requeued.begin(), batch.requeued.end());
    run.imported.insert(run.imported.end(), batch.completed.begin(), batch.completed.end());
    if (start < items.size()) {
      // `imported` holds one batch at this point, as it is emptied after each early completion. If
      // the rows cannot be completed, no further batch is started.
      if (!complete_done_imports(run.imported)) {
        run.done = false;
        run.early_completion_failed = true;
        break;
      }
      run.completed_early.insert(run.imported.begin(), run.imported.end());
      run.imported.clear();
    }
  } while (start < items.size());
  return run;
}

Sync::ImportBatch Sync::import_batch(std::span<const ImportItem> items) {
  ImportBatch batch;
  std::vector<std::string> requested;
  requested.reserve(items.size());
  // The native bytes are passed on, so a file name that is not valid UTF-8 still reaches the
  // import unaltered.
  for (const auto& item : items) requested.push_back(item.file.native());
  // The starting value is that of an empty batch: completed, with an empty list of files to retry.
  WatchImportOutcome outcome{{}, std::vector<std::string>{}, WatchImportStatus::Completed};
  const auto& import = manager_->environment().follow_ups.import_watched_paths;
  if (!requested.empty()) {
    if (import) {
      outcome = import(app_, requested, true);
      (void)db::remove_folder_watch_ignored_paths(*db_, requested);
    } else {
      // No retry list is given, which below means "failed as a whole", so the batch is not done
      // and its files go back.
      outcome = WatchImportOutcome{{}, std::nullopt, WatchImportStatus::Failed};
    }
  }

  // Stored after the requested paths were taken off the ignored list. In the other order, a file
  // found unreadable just now would lose its new entry at once.
  if (!outcome.unreadable_paths.empty()) {
    std::vector<db::FolderWatchIgnoredPathEntry> entries;
    for (const auto& path : outcome.unreadable_paths) {
      if (auto record = unreadable_file_record(path)) {
        entries.push_back({record->path, record->file_size, record->file_mtime,
                           std::string(UNREADABLE_AUDIO_IGNORED_REASON)});
      }
    }
    // A failure here is logged and recorded but does not change the outcome of the batch.
    if (auto stored = db::upsert_folder_watch_ignored_paths(*db_, entries); !stored) {
      write_stderr(fmt::format("[Quillmar][folder-watch] failed to persist permanently unreadable paths: {}",
                               stored.error()));
      record_sync_error("folder-watch.persist-ignored-error", "persist_ignored_paths");
    }
  }

  bool signatures_refreshed = true;
  if (outcome.status == WatchImportStatus::Completed) {
    std::vector<std::pair<std::string, fs::path>> refresh;
    for (const auto& item : items) {
      // Checked again after the import, as a file may have gone meanwhile; folders have no
      // signature of their own to refresh.
      if (is_plain_file(item.file)) refresh.emplace_back(item.key_path, item.file);
    }
    if (auto refreshed = db::refresh_asset_file_signatures(*db_, refresh); !refreshed) {
      write_stderr(fmt::format("[Quillmar][folder-watch] failed to refresh imported signatures: {}", refreshed.error()));
      record_sync_error("folder-watch.refresh-signatures-error", "refresh_signatures");
      // Makes the batch not done although the import itself completed, so its files are handed
      // back and gone through again.
      signatures_refreshed = false;
    }
  }

  // Completed with its signatures stored is done. Failed with a retry list is done too, since it
  // is known which files to repeat. Failed without a list, or busy, is not, and nothing is said
  // about single files.
  batch.busy = outcome.status == WatchImportStatus::Busy;
  batch.done = (outcome.status == WatchImportStatus::Completed && signatures_refreshed) ||
               (outcome.status == WatchImportStatus::Failed && outcome.retry_paths.has_value());
  if (!batch.done) return batch;
  const std::set<std::string> retry(outcome.retry_paths->begin(), outcome.retry_paths->end());
  // The retry list may name a file by its stored path or by the path it was read from, so both are
  // tried.
  auto retried = [&](const ImportItem& item) { return retry.contains(item.key_path) || retry.contains(item.file.native()); };
  // With items a, b, c and a retry list of b, the completed ones are a and c, and b is requeued.
  for (const auto& item : items) {
    (retried(item) ? batch.requeued : batch.completed).push_back(item.key_path);
  }
  return batch;
}

// Does for one batch what the end of run does for the whole sync, under the same mutex, so a path
// cannot be queued between the look at the pending imports and the write.
bool Sync::complete_done_imports(const std::vector<std::string>& done) {
  std::optional<std::string> error;
  const bool written = manager_->with_runtime([&](FolderWatchRuntime& runtime) {
    if (!is_identity_of(runtime, identity_)) return false;
    // A file that changed again meanwhile keeps its row, queued anew.
    std::vector<std::string> again;
    for (const std::string& path : done) {
      if (runtime.pending_imports.contains(path)) again.push_back(path);
    }
    // The rows of `done` are removed first, then those in `again` are inserted anew at the end of
    // the queue. If a and b are done and a was queued again, b's row goes and a's is renewed.
    auto completed = db::complete_folder_watch_pending_for_database(*db_, identity_.database_path, done, {}, again, {});
    if (!completed) {
      error = completed.error();
      return false;
    }
    if (!*completed) return false;
    // Done after the write succeeded, so paths whose rows still stand remain marked as syncing.
    for (const std::string& path : done) runtime.syncing_imports.erase(path);
    return true;
  });
  // Logged outside the callback, when the manager's mutex is free again.
  if (error) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to complete pending paths: {}", *error));
    record_sync_error("folder-watch.complete-error", "complete_pending_paths");
  }
  return written;
}

Sync::DeletePhase Sync::delete_phase() {
  DeletePhase phase;
  if (work_.deletes.empty()) return phase;
  auto requeue_all = [&] {
    // Starts from an empty phase, so roots already noted as held or confirmed by the interrupted
    // pass are not carried into the result.
    phase = DeletePhase{};
    phase.requeued = work_.deletes;
    phase.worth_retrying = true;
  };
  const std::optional<DeleteState> state = delete_state();
  if (!state) {
    requeue_all();
    return phase;
  }
  // Runs parallel to the list of deletes: entry i belongs to path i. The steps below share it, and
  // each delete gets its outcome in exactly one of them.
  std::vector<DeleteOutcome> outcomes(work_.deletes.size());
  DeleteCandidates candidates = check_deletes(*state, outcomes);
  hold_mass_deletes(*state, candidates, outcomes, phase);
  if (!apply_deletes(*state, candidates, outcomes, phase)) {
    // Another library is open now: nothing more is deleted and nothing is reported.
    requeue_all();
    // The helper marks the work as worth retrying, which does not fit here: the deletes belong to
    // a library that is no longer the open one.
    phase.worth_retrying = false;
    return phase;
  }
  report_deletes(outcomes, phase);
  return phase;
}

std::optional<Sync::DeleteState> Sync::delete_state() const {
  return manager_->with_runtime([&](FolderWatchRuntime& runtime) -> std::optional<DeleteState> {
    if (!is_identity_of(runtime, identity_)) return std::nullopt;
    // Nothing when the runtime belongs to another library or generation, so its roots are not used
    // to judge these deletes.
    return DeleteState{runtime.roots, runtime.deletes_confirmed_roots};
  });
}

Sync::DeleteCandidates Sync::check_deletes(const DeleteState& state, std::vector<DeleteOutcome>& outcomes) const {
  DeleteCandidates candidates;
  const auto& lives_elsewhere = manager_->environment().follow_ups.watched_asset_resolves_to_existing_path;
  for (std::size_t i = 0; i < work_.deletes.size(); ++i) {
    const std::string& path = work_.deletes[i];
    // Its drive is away: nothing is deleted and nothing waits; back, the file is there.
    if (watched_path_offline(app_, state.roots, path)) {
      // Completes the row without deleting anything.
      outcomes[i].count = 0;
      continue;
    }
    const ResolvedWatchRoot* root = root_holding(state.roots, path);
    // An unplugged drive may leave an empty mount folder: nothing under it is gone.
    if (!root || !watch_root_reachable(app_, root->stable_path, root->physical_path)) {
      // An outcome with an error is requeued and retried, so a delete under an unreachable root is
      // neither applied nor lost.
      outcomes[i].error = std::string(WATCH_ROOT_NOT_REACHABLE);
      continue;
    }
    const std::optional<fs::path> physical = physical_watch_path_for_stable(state.roots, path);
    if (!physical) {
      outcomes[i].error = std::string(WATCH_ROOT_NOT_REACHABLE);
      continue;
    }
    std::error_code error;
    (void)fs::symlink_status(*physical, error);
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and its sound is not deleted.
    if (!error) {
      outcomes[i].count = 0;  // back again
      continue;
    }
    // These two errors alone prove that the path is gone; the second arises when a parent folder
    // was replaced by a file. A refused permission or a read error proves nothing, so the delete
    // is kept for another try.
    if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      outcomes[i].error = fmt::format("cannot check {}: {}", utf8::to_valid(physical->native()), system_errors::error_text(error));
      continue;
    }
    // The function may be unset. If it finds the sound at some other existing path, the delete is
    // completed without removing anything.
    if (lives_elsewhere && lives_elsewhere(app_, path, utf8::to_valid(physical->native()))) {
      outcomes[i].count = 0;
      continue;
    }
    // Grouped by root because the limit on mass deletes and the user's confirmation both apply per
    // root.
    candidates[root->stable_path].push_back(i);
  }
  return candidates;
}

void Sync::hold_mass_deletes(const DeleteState& state, DeleteCandidates& candidates,
                             std::vector<DeleteOutcome>& outcomes, DeletePhase& phase) {
  const std::uint64_t hard_limit = db::watched_soft_delete_hard_limit();
  for (auto& [root, indexes] : candidates) {
    // The user has confirmed the deletes of this root, so they are not counted and go straight on
    // to apply_deletes.
    if (state.confirmed.contains(root)) continue;
    std::uint64_t removing = 0;
    std::optional<std::string> count_error;
    for (std::size_t i : indexes) {
      const std::string& path = work_.deletes[i];
      // A path below another delete is left out so its sounds are not counted twice: "/m/fx" with
      // 40 sounds and "/m/fx/a.wav" among them make 40, not 41. Equal paths do not count as nested
      // in each other, or both would drop out of the sum.
      const bool nested = std::any_of(indexes.begin(), indexes.end(), [&](std::size_t j) {
        return j != i && work_.deletes[j] != path && path_is_same_or_descendant(path, work_.deletes[j]);
      });
      if (nested) continue;
      auto under = db::count_visible_assets_under_path(*db_, path);
      if (!under) {
        count_error = under.error();
        break;
      }
      removing += *under;
    }
    auto visible = count_error ? Result<std::uint64_t>(err(*count_error))
                               : db::count_visible_assets_under_path(*db_, root);
    // If the sounds cannot be counted, the limit cannot be judged, so no delete of this root is
    // applied. Emptying the list keeps them from apply_deletes, and the error has them retried.
    if (!visible) {
      for (std::size_t i : indexes) outcomes[i].error = visible.error();
      indexes.clear();
      continue;
    }
    // Nothing to remove, or few enough: the candidates stay in the list and are applied.
    if (removing == 0 || !deletes_exceed_guard(removing, *visible, hard_limit)) continue;
    write_stderr(fmt::format("[Quillmar][folder-watch] held back sync deletes root={} count={} visible={}", root,
                             removing, *visible));
    emit_folder_watch_changed(app_, root, "delete_held", removing, manager_->pending_count());
    phase.held_roots.insert(root);
    // Marked before the list is cleared, as the list is what names the outcomes to mark.
    for (std::size_t i : indexes) outcomes[i].held = true;
    indexes.clear();
  }
}

bool Sync::apply_deletes(const DeleteState& state, const DeleteCandidates& candidates,
                         std::vector<DeleteOutcome>& outcomes, DeletePhase& phase) {
  for (const auto& [root, indexes] : candidates) {
    const bool confirmed = state.confirmed.contains(root);
    for (std::size_t i : indexes) {
      // The library is named with every delete, so a switch in the middle of the loop is noticed
      // at the next path. An unconfirmed root still passes the enforcing guard, although
      // hold_mass_deletes has already let it through.
      auto deleted = db::soft_delete_assets_under_path_for_database(
          *db_, identity_.database_path, work_.deletes[i], {},
          confirmed ? DeleteGuard::UserConfirmed : DeleteGuard::Enforce);
      // One failing path does not stop the others; it is requeued on its own.
      if (!deleted) {
        outcomes[i].error = deleted.error();
      } else if (!deleted->written) {
        return false;
      } else {
        outcomes[i].count = deleted->count;
      }
    }
    // The confirmation is given up only when each candidate of the root has a count. If one
    // failed, it stays, so the retry is not held back for want of a confirmation.
    if (confirmed && std::all_of(indexes.begin(), indexes.end(), [&](std::size_t i) { return outcomes[i].count; })) {
      phase.confirmed_roots_applied.insert(root);
    }
  }
  return true;
}

void Sync::report_deletes(const std::vector<DeleteOutcome>& outcomes, DeletePhase& phase) {
  for (std::size_t i = 0; i < work_.deletes.size(); ++i) {
    const std::string& path = work_.deletes[i];
    const DeleteOutcome& outcome = outcomes[i];
    if (outcome.count) {
      // Sent for a count of 0 as well, so every settled path is reported.
      emit_folder_watch_changed(app_, path, "deleted", *outcome.count, 0);
      phase.completed_count += *outcome.count;
      phase.completed.push_back(path);
    } else if (outcome.held) {
      // Requeued without marking a retry: a held delete waits for the user.
      phase.requeued.push_back(path);
    } else {
      write_stderr(fmt::format("[Quillmar][folder-watch] delete handling failed for {}: {}", path, outcome.error));
      phase.requeued.push_back(path);
      phase.worth_retrying = true;
    }
  }
  // Sent once for the whole phase, and not at all when no sound was removed.
  if (phase.completed_count > 0) {
    (void)app_.emit(app_runtime::EVENT_ASSETS_CHANGED,
                    AssetsChangedDto{.requested_paths = phase.completed_count, .imported = 0, .failed = 0, .failed_items = {}});
  }
}

// Changes neither rows nor runtime. The event still reports "synced", so a window that was told
// "syncing" is not left waiting.
void Sync::end_stale() {
  emit_folder_watch_changed(app_, "", "synced", 0, manager_->pending_count());
  log::record_app_event("folder_watch.sync.finish",
                        {{"status", "stale_identity"},
                         {"affected", std::to_string(total_)},
                         {"duration_ms", sync_elapsed_ms(std::chrono::steady_clock::now() - started_)},
                         {"operation_id", std::to_string(operation_id_)}});
}

void Sync::record_finish(std::string_view status, std::size_t completed, std::size_t remaining,
                         std::size_t missing) const {
  log::record_app_event("folder_watch.sync.finish",
                        {{"status", std::string(status)},
                         {"affected", std::to_string(total_)},
                         {"completed", std::to_string(completed)},
                         {"remaining", std::to_string(remaining)},
                         {"missing_import_count", std::to_string(missing)},
                         {"duration_ms", sync_elapsed_ms(std::chrono::steady_clock::now() - started_)},
                         {"operation_id", std::to_string(operation_id_)}});
}

void Sync::apply_deferred_rebuild() {
  // A failed rebuild is logged and the sync ends as it would have otherwise.
  if (auto rebuilt = manager_->rebuild_following(app_, *db_, false); !rebuilt) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to apply deferred root normalisation: {}", rebuilt.error()));
  }
}

void Sync::end_with_retry(std::string_view reason, std::size_t completed, std::size_t missing, bool retry,
                          std::chrono::seconds delay) {
  apply_deferred_rebuild();
  // After the rebuild, which marks every reachable root active again.
  for (const auto& root : held_roots_) (void)db::record_folder_watch_error(*db_, root, SYNC_DELETES_HELD);
  // Read after the rebuild, so the count reported is the one that holds at the end.
  const std::size_t remaining = manager_->pending_count();
  record_finish("requeued", completed, remaining, missing);
  if (!retry) {
    // What is left waits for the user (held deletes) or for an import to be wired in.
    emit_folder_watch_changed(app_, "", "synced", completed, remaining);
    return;
  }
  emit_folder_watch_changed(app_, "", "retrying", remaining, remaining);
  log::Fields fields{{"operation_id", std::to_string(operation_id_)},
                     {"attempt", std::to_string(work_.attempt)},
                     {"reason", std::string(reason)}};
  if (reason == "pending_paths") fields.emplace_back("remaining", std::to_string(remaining));
  log::record_app_event("folder_watch.sync.retry", fields);
  const clock::SteadyClock& clock = *manager_->environment().clock;
  // Blocks the calling thread for the delay; the manager's mutex is not held, so new paths can be
  // queued meanwhile.
  sleep_until(clock, clock.now() + delay);
  // Stays at the largest value instead of wrapping round to 0, which would look like a first
  // attempt.
  const std::uint32_t next_attempt =
      work_.attempt == std::numeric_limits<std::uint32_t>::max() ? work_.attempt : work_.attempt + 1;
  // A rebuild meanwhile (the one above included) keeps the pending work of the same
  // library in its new generation; the retry follows it there, but never to another library.
  const std::optional<WatchIdentity> current = manager_->current_identity();
  if (!current || !db::same_database_path(current->database_path, identity_.database_path)) return;
  // The retry enforces the guard. A confirmation that is still open is kept in the runtime by root
  // and is not passed along here.
  if (auto scheduled = manager_->schedule_sync_for_identity(app_, *current, {DeleteGuard::Enforce, next_attempt});
      !scheduled) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to schedule sync retry: {}", scheduled.error()));
  }
}

void Sync::finish(std::size_t completed, std::size_t remaining, std::size_t missing) {
  apply_deferred_rebuild();
  emit_folder_watch_changed(app_, "", "synced", completed, remaining);
  record_finish("success", completed, remaining, missing);
  struct Copied {
    std::vector<ResolvedWatchRoot> roots;
    WatchIdentity identity;
  };
  // Copied under the mutex for use after it is released. Nothing is started when watching is off
  // or paused, when no root is left, or when another sync already runs, which comes to its own
  // end.
  auto copied = manager_->with_runtime([](FolderWatchRuntime& runtime) -> std::optional<Copied> {
    if (!runtime.database_path || !runtime.enabled || runtime.paused || runtime.sync_running || runtime.roots.empty()) {
      return std::nullopt;
    }
    // The identity is read afresh and not taken from this sync, as the rebuild above may have
    // started a new generation.
    return Copied{runtime.roots, WatchIdentity{*runtime.database_path, runtime.generation}};
  });
  if (copied) {
    manager_->environment().follow_ups.spawn_incremental_reconciliation(app_, std::move(copied->roots),
                                                                        copied->identity, DeleteGuard::Enforce);
  }
}

}  // namespace

// Takes the first place where the file exists, trying the stored location, then the place its
// watched root gives, then the path as queued. If it is found nowhere, the roots decide whether it
// is missing or has to wait.
ClassifiedPendingImport classify_pending_import(const std::string& path, const std::vector<ResolvedWatchRoot>& roots,
                                                const WatchPathSet& unavailable,
                                                const std::optional<fs::path>& stored_location) {
  const fs::path pending(path);
  if (import_commands::is_supported_audio(pending) && import_commands::is_excluded_import_audio_file(pending)) {
    return {PendingImportClass::Excluded, {}};
  }
  std::vector<fs::path> candidates;
  if (stored_location) candidates.push_back(*stored_location);
  if (auto physical = physical_watch_path_for_stable(roots, path)) candidates.push_back(std::move(*physical));
  candidates.push_back(pending);

  bool doubtful = false;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const fs::path& candidate = candidates[i];
    // Looks for the same path among the earlier candidates, so a place is not checked on disk
    // twice when, say, the stored location equals the queued path.
    if (std::find(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i), candidate) !=
        candidates.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;  // already looked at
    }
    switch (existence_of(candidate)) {
      case Existence::Exists:
        if (is_plain_file(candidate) && import_commands::is_excluded_import_audio_file(candidate)) {
          return {PendingImportClass::Excluded, {}};
        }
        // A folder is returned for import as well; the exclusion above applies to regular files.
        return {PendingImportClass::Import, candidate};
      // The search goes on, since a later candidate may exist. The doubt counts only when none
      // does.
      case Existence::Unknown: doubtful = true; break;
      case Existence::Absent: break;
    }
  }

  std::optional<std::size_t> available_depth;
  for (const auto& root : roots) {
    if (!path_is_same_or_descendant(path, root.stable_path)) continue;
    available_depth = std::max(available_depth.value_or(0), watch_path_component_count(root.stable_path));
  }
  // No resolved root holds the path, so its absence proves nothing and it waits.
  if (!available_depth) return {PendingImportClass::Deferred, {}};
  std::optional<std::size_t> unavailable_depth;
  for (const auto& root : unavailable) {
    if (!path_is_same_or_descendant(path, root)) continue;
    unavailable_depth = std::max(unavailable_depth.value_or(0), watch_path_component_count(root));
  }
  // With "/m" resolved and "/m/usb" unavailable, "/m/usb/a.wav" is deferred because the deeper
  // root is away, while "/m/fx/a.wav" is missing. At equal depth the resolved root wins.
  const bool deeper_root_unavailable = unavailable_depth && *unavailable_depth > *available_depth;
  return {deeper_root_unavailable || doubtful ? PendingImportClass::Deferred : PendingImportClass::Missing, {}};
}

std::optional<UnreadableFileRecord> unreadable_file_record(const std::string& path) {
  struct stat st {};
  // A file that can no longer be looked up gives no record, so no ignored entry is stored for it.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  UnreadableFileRecord record{path, std::nullopt, std::nullopt};
  if (st.st_size >= 0) record.file_size = static_cast<std::int64_t>(st.st_size);
  // A modification time of zero or less is left out rather than stored as a real one.
  if (auto secs = file_modified_seconds(st.st_mtim); secs && *secs > 0) record.file_mtime = secs;
  return record;
}

void run_folder_watch_sync(const app_runtime::AppHandle& app, const WatchIdentity& identity,
                           PendingFolderWatchSync work) {
  run_folder_watch_sync_in_batches(app, identity, std::move(work), SYNC_IMPORT_BATCH_FILES);
}

void run_folder_watch_sync_in_batches(const app_runtime::AppHandle& app, const WatchIdentity& identity,
                                      PendingFolderWatchSync work, std::size_t import_batch_files) {
  // Runs on the calling thread and returns when the sync has ended, after the wait if a retry is
  // due. A batch size of 0 is treated as 1.
  Sync(app, identity, std::move(work), import_batch_files).run();
}

}  // namespace quillmar::folder_watch
