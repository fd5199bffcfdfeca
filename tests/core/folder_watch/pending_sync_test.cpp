// The pending-change sync with a stand-in import: how pending imports are classified,
// what one sync imports, deletes and completes, how handed-back work is retried by a fresh
// sync that also takes what became pending meanwhile, and the per-sync guard against mass
// deletion that a second "sync now" lifts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/folder_watch/ignored_paths.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/pending_sync.h"
#include "core/folder_watch/watch_commands.h"
#include "tests/core/folder_watch/watch_fixture.h"
#include "tests/support/app_event_log.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using folder_watch::PendingImportClass;
using folder_watch::WatchImportOutcome;
using folder_watch::WatchImportStatus;
using Paths = std::vector<std::string>;

TEST(ClassifyPendingImport, FollowsTheFileTheRootAndWhatCanBeTrusted) {
  ScopedHome home;
  // Resolved first, so the paths built on it hold no symbolic link that could make two spellings
  // of one folder differ.
  const fs::path base = fs::canonical(home.home());
  const fs::path lib = base / "Lib";
  fs::create_directories(lib / "Folder");
  write_test_file(lib / "present.wav");
  write_test_file(base / "moved.wav");
  // The library was stored under another mount point; it is at `lib` now.
  const std::string stored = "/Volumes/Old/Lib";
  // Two stored spellings lead to the same directory. "/Volumes/Old/Lib/present.wav" does not exist
  // as written; it is found by putting `lib` in place of the stored root.
  const std::vector<folder_watch::ResolvedWatchRoot> roots = {{lib.string(), lib}, {stored, lib}};
  const folder_watch::WatchPathSet unavailable = {lib.string() + "/Ext"};

  struct Case {
    std::string path;
    std::optional<fs::path> stored_location;
    PendingImportClass kind;
    fs::path file;
  };
  // The first two files do not exist either, yet they are Excluded and not Missing: the name
  // decides before the disk is asked. A file that is gone is Missing only below a root that can be
  // trusted. Under "Ext", which is unavailable, or outside every root, its absence proves nothing
  // and the entry is Deferred. In the last case the path is gone but the stored location leads to
  // a file that is there.
  const std::vector<Case> cases = {
      {lib.string() + "/_scratch.wav", std::nullopt, PendingImportClass::Excluded, {}},
      {lib.string() + "/.cache/a.wav", std::nullopt, PendingImportClass::Excluded, {}},
      {lib.string() + "/present.wav", std::nullopt, PendingImportClass::Import, lib / "present.wav"},
      {stored + "/present.wav", std::nullopt, PendingImportClass::Import, lib / "present.wav"},
      {lib.string() + "/Folder", std::nullopt, PendingImportClass::Import, lib / "Folder"},
      {lib.string() + "/gone.wav", std::nullopt, PendingImportClass::Missing, {}},
      {lib.string() + "/Ext/gone.wav", std::nullopt, PendingImportClass::Deferred, {}},
      {"/nowhere/gone.wav", std::nullopt, PendingImportClass::Deferred, {}},
      {lib.string() + "/was-here.wav", base / "moved.wav", PendingImportClass::Import, base / "moved.wav"},
  };
  for (const Case& c : cases) {
    const auto classified = folder_watch::classify_pending_import(c.path, roots, unavailable, c.stored_location);
    EXPECT_EQ(classified.kind, c.kind) << c.path;
    // Only the Import class carries a file; for the others it stays empty.
    EXPECT_EQ(classified.file, c.file) << c.path;
  }
}

// Runs real syncs over a watched folder "Lib" and replaces only the import itself, which records
// what it was asked for and gives prepared answers. Syncs work on their own threads, so the tests
// wait for an event or a state before they check results.
class PendingSyncTest : public WatchFixture {
 protected:
  // Shared by the test and the sync's threads. While a sync can run, `mutex` guards the requests,
  // the answers and `stored`; `db` and `on_import` are set before one starts.
  struct Imports {
    std::mutex mutex;
    std::vector<Paths> requests;
    std::deque<WatchImportOutcome> answers;  // then: completed
    std::shared_ptr<db::AppDb> db;           // completed files get an asset row, as a real import gives
    std::set<std::string> stored;
    std::function<void(const Paths&)> on_import;  // called first, on the sync's thread
  };

  void SetUp() override {
    // The captures are copies: the shared pointer keeps the record alive for a thread that
    // outlasts the test, and the batch size is fixed here, so a later change to the member has no
    // effect.
    customize_ = [imports = imports_, batch = import_batch_files_](folder_watch::FolderWatchEnvironment& environment) {
      environment.follow_ups.run_folder_watch_sync = [batch](const app_runtime::AppHandle& app,
                                                             const folder_watch::WatchIdentity& identity,
                                                             folder_watch::PendingFolderWatchSync work) {
        folder_watch::run_folder_watch_sync_in_batches(app, identity, std::move(work), batch);
      };
      environment.follow_ups.import_watched_paths = [imports](const app_runtime::AppHandle&, Paths paths, bool) {
        // Called before the lock is taken, because a hook may lock the same mutex to add an
        // answer, and std::mutex cannot be locked twice by one thread.
        if (imports->on_import) imports->on_import(paths);
        std::lock_guard lock(imports->mutex);
        imports->requests.push_back(std::move(paths));
        if (imports->answers.empty()) {
          for (const auto& path : imports->requests.back()) {
            // A path gets its row the first time only; a second import of it counts as an update.
            // The full qualification is needed because the fixture has a member of the same name,
            // which would hide the free function.
            if (imports->stored.insert(path).second) ::quillmar::testing::insert_asset_row(*imports->db, path, path);
          }
          return WatchImportOutcome{{}, Paths{}, WatchImportStatus::Completed};
        }
        // A prepared answer is used up once, in the order given, and adds no asset rows, not even
        // if its status is Completed.
        auto answer = std::move(imports->answers.front());
        imports->answers.pop_front();
        return answer;
      };
    };
    ASSERT_NO_FATAL_FAILURE(WatchFixture::SetUp());
    // Counted before watching is switched on, so the threads this test starts are not part of the
    // baseline.
    workers_before_ = folder_watch::running_detached_workers();
    // The import holds the same object and finds the database here, although it was set up before
    // there was one.
    imports_->db = shared_db();
    root_ = folder("Lib");
    watch(root_);
    enable();
  }

  std::string at(std::string_view name) const { return (root_ / std::string(name)).string(); }

  void queue(const Paths& imports, const Paths& deletes) {
    auto identity = manager_->current_identity();
    ASSERT_TRUE(identity);
    ASSERT_TRUE(manager_->queue_pending_sync_for_identity_inner(app_, *identity, imports, deletes, std::nullopt));
  }

  // Success means only that the request was accepted; the sync goes on in the background and the
  // caller has to wait for its end.
  void sync_now() {
    auto status = folder_watch::folder_watch_sync_pending(app_, db(), *manager_);
    ASSERT_TRUE(status) << status.error();
  }

  // Waits (real time) for the `n`-th folder-watch event of `kind` and for the sync to end.
  bool ended_with(std::string_view kind, std::size_t n = 1) {
    // Both conditions are needed, as the event can arrive while the sync is still marked as
    // running. Events are counted from the start of the record, so waiting for a second sync takes
    // n = 2, or the list has to be cleared first.
    return quillmar::testing::wait_until([&] {
      const auto events = changed_events();
      const auto seen = std::count_if(events.begin(), events.end(), [&](const auto& e) { return e["kind"] == kind; });
      return static_cast<std::size_t>(seen) >= n && !manager_->sync_running();
    });
  }

  std::vector<Paths> requests() {
    std::lock_guard lock(imports_->mutex);
    return imports_->requests;
  }

  void answer(WatchImportOutcome outcome) {
    std::lock_guard lock(imports_->mutex);
    imports_->answers.push_back(std::move(outcome));
  }

  // Also false for a path that has no row at all, so a negative check needs the row to have been
  // inserted.
  bool soft_deleted(const std::string& path) const {
    return number("SELECT COUNT(*) FROM assets WHERE deleted_at IS NOT NULL AND path = '" + path + "'") == 1;
  }

  std::vector<nlohmann::json> events_of(std::string_view kind) {
    std::vector<nlohmann::json> out;
    for (const auto& e : changed_events()) {
      if (e["kind"] == kind) out.push_back(e);
    }
    return out;
  }

  // The row of an asset whose stored signature is the file's now, as an import leaves it
  // (`nanos`: with the nanoseconds, as every import since they were added stores them).
  void insert_imported_row(const fs::path& file, bool nanos = true) const {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    AssetColumns columns{{"file_size", std::to_string(st.st_size)}, {"file_mtime", std::to_string(st.st_mtim.tv_sec)}};
    if (nanos) {
      // The whole time in nanoseconds, not just the fraction: 5 s and 7 ns give 5000000007. The LL
      // factor keeps the product in 64 bits.
      columns.emplace_back("file_mtime_ns", std::to_string(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec));
    }
    insert_asset_row("id-" + file.filename().string(), file.string(), columns);
  }

  fs::path root_;
  std::size_t workers_before_ = 0;  // threads of earlier tests still ending
  std::size_t import_batch_files_ = folder_watch::SYNC_IMPORT_BATCH_FILES;
  std::shared_ptr<Imports> imports_ = std::make_shared<Imports>();
};

// Two files per run of the import.
class BatchedSyncTest : public PendingSyncTest {
 protected:
  // Set in the constructor, because SetUp copies the value into the sync's environment.
  BatchedSyncTest() { import_batch_files_ = 2; }
};

TEST_F(PendingSyncTest, OneSyncImportsDeletesAndCompletesEveryRow) {
  write_test_file(root_ / "new.wav");
  write_test_file(root_ / "back.wav");
  insert_asset_row("back", at("back.wav"));
  insert_asset_row("old", at("old.wav"));
  // With these the two queued deletes are two of six rows, below the half from which the guard
  // would hold them back.
  for (int i = 0; i < 4; ++i) insert_asset_row("ok" + std::to_string(i), at("ok" + std::to_string(i) + ".wav"));
  // One entry for each way out: a file to import, one that is gone, one excluded by its name, a
  // delete that holds and a delete whose file has returned.
  queue({at("new.wav"), at("gone.wav"), at("_skip.wav")}, {at("old.wav"), at("back.wav")});

  sync_now();
  ASSERT_TRUE(ended_with("synced"));

  EXPECT_EQ(requests(), std::vector<Paths>{{at("new.wav")}});
  EXPECT_TRUE(pending_rows().empty());
  EXPECT_TRUE(soft_deleted(at("old.wav")));
  EXPECT_FALSE(soft_deleted(at("back.wav"))) << "its file is there again";
  const auto deleted = events_of("deleted");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0]["path"], at("back.wav"));  // in path order
  // A delete that turned out to be unnecessary is still announced, with nothing affected.
  EXPECT_EQ(deleted[0]["affected"], 0);
  EXPECT_EQ(deleted[1]["path"], at("old.wav"));
  EXPECT_EQ(deleted[1]["affected"], 1);
  const auto synced = events_of("synced");
  ASSERT_FALSE(synced.empty());
  // Counts the queue entries settled, three imports and two deletes, although only one file was
  // imported and one row deleted.
  EXPECT_EQ(synced.back()["affected"], 5);
  EXPECT_TRUE(recorded_soon([](Recorded& r) { return !r.reconciled.empty(); })) << "ends with a reconciliation";
  // The sync records its finish just after it announces "synced".
  std::vector<std::string> finish;
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    finish = app_event_lines("folder_watch.sync.finish");
    return !finish.empty();
  }));
  EXPECT_NE(finish.back().find("missing_import_count=\"1\""), std::string::npos) << finish.back();
}

TEST_F(PendingSyncTest, HandedBackWorkIsRetriedByAFreshSyncWithWhatCameMeanwhile) {
  write_test_file(root_ / "a.wav");
  write_test_file(root_ / "bad.wav", "not audio at all");
  write_test_file(root_ / "c.wav");
  // The import rejects "bad.wav" as unreadable and hands "a.wav" back. The first must leave the
  // queue and the second must stay in it.
  answer({{at("bad.wav")}, Paths{at("a.wav")}, WatchImportStatus::Failed});
  queue({at("a.wav"), at("bad.wav")}, {});

  sync_now();
  ASSERT_TRUE(ended_with("retrying"));
  EXPECT_EQ(pending_rows(), Paths{"import " + at("a.wav")});
  struct stat st {};
  ASSERT_EQ(::stat(at("bad.wav").c_str(), &st), 0);
  // The size and time of the rejected file are stored with it, since an ignored entry applies only
  // as long as the file keeps both.
  EXPECT_EQ(rows("SELECT path || '|' || file_size || '|' || file_mtime || '|' || reason FROM folder_watch_ignored_paths"),
            Paths{at("bad.wav") + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "|" +
                  std::string(folder_watch::UNREADABLE_AUDIO_IGNORED_REASON)});

  queue({at("c.wav")}, {});
  // Nobody asks for this sync: moving the clock past the delay is enough. "c.wav" was queued
  // during the wait and has to be part of the same request.
  ASSERT_TRUE(advance_until([&] { return requests().size() == 2; }));
  ASSERT_TRUE(ended_with("synced"));
  EXPECT_EQ(requests()[1], (Paths{at("a.wav"), at("c.wav")}));
  EXPECT_TRUE(pending_rows().empty());
}

TEST_F(PendingSyncTest, ABusyImportIsTriedAgainSoonerThanAFailedOne) {
  struct Case {
    WatchImportStatus status;
    std::chrono::seconds retried_after;
  };
  for (const Case& c : {Case{WatchImportStatus::Busy, folder_watch::SYNC_RETRY_DELAY_WHEN_BUSY},
                        Case{WatchImportStatus::Failed, folder_watch::SYNC_RETRY_DELAY}}) {
    // The record of requests runs on through both cases, so each one counts from where it started.
    const std::size_t before = requests().size();
    write_test_file(root_ / "a.wav");
    // Without a list of what is left, the whole request counts as not done and stays queued.
    answer({{}, std::nullopt, c.status});
    queue({at("a.wav")}, {});
    sync_now();
    ASSERT_TRUE(advance_until([&] { return requests().size() == before + 1 && !manager_->sync_running(); }));
    // Stops half a second short of the delay. The short real pause after it gives a retry that
    // came too early the time to show itself.
    clock_->advance(c.retried_after - std::chrono::milliseconds(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(requests().size(), before + 1) << "not yet";
    ASSERT_TRUE(advance_until([&] { return requests().size() == before + 2 && pending_rows().empty(); }));
    // The next case must not queue its file while this sync is still ending.
    ASSERT_TRUE(advance_until([&] { return !manager_->sync_running(); }));
  }
}

TEST_F(PendingSyncTest, ASyncEndingAfterWatchingWasSwitchedOffLeavesItOff) {
  // The manager is switched off while the stored switch stays on: what a sync sees that
  // read the stored switch just before the user turned watching off. Its closing rebuild
  // must not start a watcher again, whose threads nothing would ever stop.
  ASSERT_TRUE(manager_->set_enabled(app_, db(), false));
  // Completed takes the closing rebuild of a normal end, Busy the way through a retry, which has
  // to empty the queue although watching is off.
  for (const WatchImportStatus status : {WatchImportStatus::Completed, WatchImportStatus::Busy}) {
    write_test_file(root_ / "a.wav");
    answer({{}, std::nullopt, status});
    queue({at("a.wav")}, {});
    sync_now();
    EXPECT_TRUE(advance_until([&] {
      // Back at the baseline means that no watcher was started; a view that says "off" would not
      // reveal a thread left behind.
      return pending_rows().empty() && folder_watch::running_detached_workers() <= workers_before_;
    })) << static_cast<int>(status) << ": threads left running: " << folder_watch::running_detached_workers();
    const auto view = manager_->view();
    EXPECT_FALSE(view.enabled) << static_cast<int>(status);
    EXPECT_FALSE(view.watching) << static_cast<int>(status);
  }
}

TEST_F(PendingSyncTest, TooManyDeletesAtOnceWaitForASecondSyncNow) {
  // 5 of 8: more than half of a folder large enough for the guard.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "stays" + std::to_string(i) + ".wav";
    write_test_file(root_ / name);
    insert_asset_row(name, at(name));
  }
  Paths gone;
  Paths gone_rows;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "gone" + std::to_string(i) + ".wav";
    insert_asset_row(name, at(name));
    gone.push_back(at(name));
    gone_rows.push_back("delete " + at(name));
  }
  queue({}, gone);

  sync_now();
  ASSERT_TRUE(ended_with("synced"));
  EXPECT_FALSE(soft_deleted(gone[0]));
  // Held deletes are not dropped: the rows stay queued for the next request.
  EXPECT_EQ(pending_rows(), gone_rows);
  EXPECT_EQ(folder_error(root_), std::string(folder_watch::SYNC_DELETES_HELD));
  const auto held = events_of("delete_held");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["path"], root_.string());
  EXPECT_EQ(held[0]["affected"], 5);
  // No retry of its own: the deletes wait for the user.
  clock_->advance(std::chrono::minutes(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One "syncing" event after two minutes on the clock: the held deletes started no sync by
  // themselves.
  EXPECT_EQ(events_of("syncing").size(), 1u);

  sync_now();
  ASSERT_TRUE(ended_with("synced", 2));
  // The same five deletes go through now, because the user asked again after they were held.
  for (const auto& path : gone) EXPECT_TRUE(soft_deleted(path)) << path;
  EXPECT_TRUE(pending_rows().empty());
}

TEST_F(PendingSyncTest, DeletesInASmallFolderNeedNoSecondSyncNow) {
  // The only sound of a folder, and two of three: both go in one sync.
  struct Case {
    Paths kept;
    Paths gone;
  };
  // One of one and two of three are both more than half, so the share alone would hold them; the
  // folder is too small for the guard to apply.
  for (const Case& c : std::vector<Case>{{{}, {"only.wav"}}, {{"stays.wav"}, {"gone1.wav", "gone2.wav"}}}) {
    // Both cases use the same folder, and rows left from the first would change the share of
    // deletes in the second.
    exec("DELETE FROM assets");
    // Otherwise the "synced" event of the first case would end the wait of the second at once.
    changed_.clear();
    Paths gone;
    for (const auto& name : c.kept) {
      write_test_file(root_ / name);
      insert_asset_row(name, at(name));
    }
    for (const auto& name : c.gone) {
      insert_asset_row(name, at(name));
      gone.push_back(at(name));
    }
    queue({}, gone);

    sync_now();
    ASSERT_TRUE(ended_with("synced"));
    for (const auto& path : gone) EXPECT_TRUE(soft_deleted(path)) << path;
    EXPECT_TRUE(pending_rows().empty()) << ::testing::PrintToString(pending_rows());
    EXPECT_TRUE(events_of("delete_held").empty());
    EXPECT_NE(folder_error(root_), std::string(folder_watch::SYNC_DELETES_HELD));
  }
}

TEST_F(PendingSyncTest, AStaleSyncWritesNothing) {
  write_test_file(root_ / "a.wav");
  queue({at("a.wav")}, {});
  auto identity = manager_->current_identity();
  ASSERT_TRUE(identity);

  // A generation the manager is not at. The call runs on the test's own thread, so the results can
  // be checked right after it.
  folder_watch::run_folder_watch_sync(app_, folder_watch::WatchIdentity{identity->database_path, 999},
                                      {{at("a.wav")}, {}, 1});

  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(pending_rows(), Paths{"import " + at("a.wav")});
  const auto synced = events_of("synced");
  // Even a sync that did nothing announces its end, with nothing affected and the one entry still
  // pending.
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0]["affected"], 0);
  EXPECT_EQ(synced[0]["pendingCount"], 1);
}

TEST_F(BatchedSyncTest, EveryKindOfPendingImportIsDecidedAsOneFileAtATimeWas) {
  for (const char* name : {"new1.wav", "new2.wav", "changed.wav", "same.wav", "no_ns.wav", "other_ns.wav",
                           "ignored.wav", "hand.wav", "_hidden.wav"}) {
    write_test_file(root_ / name);
  }
  fs::create_directories(root_ / "Sub");
  insert_asset_row("changed", at("changed.wav"), {{"file_size", "1"}, {"file_mtime", "1"}});
  insert_imported_row(root_ / "same.wav");
  insert_imported_row(root_ / "no_ns.wav", false);
  insert_imported_row(root_ / "other_ns.wav");
  // Size and seconds still agree and only the nanoseconds are off by one, which must be enough to
  // import the file again.
  exec("UPDATE assets SET file_mtime_ns = file_mtime_ns + 1 WHERE path = '" + at("other_ns.wav") + "'");
  struct stat st {};
  ASSERT_EQ(::stat(at("ignored.wav").c_str(), &st), 0);
  ASSERT_TRUE(db::upsert_folder_watch_ignored_paths(
      db(), {{at("ignored.wav"), static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec, "unreadable"}}));
  exec("INSERT INTO manual_deleted_paths (path, kind, created_at, updated_at) VALUES ('" + at("hand.wav") +
       "', 'file', 0, 0)");
  imports_->stored = {at("changed.wav"), at("other_ns.wav")};  // their rows are there: updated, not added
  queue({at("new1.wav"), at("new2.wav"), at("changed.wav"), at("same.wav"), at("no_ns.wav"), at("other_ns.wav"),
         at("ignored.wav"), at("hand.wav"), at("_hidden.wav"), at("gone.wav"), at("Sub")},
        {});

  sync_now();
  ASSERT_TRUE(ended_with("synced"));

  Paths imported;
  for (const Paths& request : requests()) {
    // No request may exceed the batch size of two. Which files share a batch is left open, so the
    // requests are joined and sorted before the comparison.
    EXPECT_LE(request.size(), 2u);
    imported.insert(imported.end(), request.begin(), request.end());
  }
  std::sort(imported.begin(), imported.end());
  Paths expected{at("Sub"), at("changed.wav"), at("new1.wav"), at("new2.wav"), at("other_ns.wav")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(imported, expected);
  EXPECT_TRUE(pending_rows().empty());
  // Five imported and six settled without an import: same, no_ns, ignored, hand, _hidden and gone.
  EXPECT_EQ(events_of("synced").back()["affected"], 11);
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE file_mtime_ns IS NULL AND path = '" + at("no_ns.wav") + "'"), 0)
      << "an unchanged row without nanoseconds gains them";
}

TEST_F(PendingSyncTest, ALargeSyncIsClassifiedInChunksWithTheOutcomeOfOnePass) {
  // Enough pending imports for three chunks, most of them gone for good; the files that
  // are there lie in every chunk.
  for (const char* name : {"_hidden.wav", "a-first.wav", "m-middle.wav", "no_ns.wav", "same.wav", "z-last.wav"}) {
    write_test_file(root_ / name);
  }
  insert_imported_row(root_ / "same.wav");
  insert_imported_row(root_ / "no_ns.wav", false);
  Paths queued{at("_hidden.wav"), at("a-first.wav"), at("m-middle.wav"), at("no_ns.wav"), at("same.wav"),
               at("z-last.wav")};
  // Each pass of the loop queues two names, so one and a half times the minimum makes three
  // chunks' worth: with a minimum of 1000 it would be 1500 passes and 3000 names. In path order
  // the "g-" names fall between "a-first" and "m-middle", the "p-" names between "m-middle" and
  // "z-last".
  const std::size_t gone = 3 * folder_watch::SYNC_CLASSIFY_CHUNK_MIN_FILES / 2;
  for (std::size_t i = 0; i < gone; ++i) {
    queued.push_back(at(fmt::format("g-{:05}.wav", i)));
    queued.push_back(at(fmt::format("p-{:05}.wav", i)));
  }
  queue(queued, {});

  sync_now();
  ASSERT_TRUE(ended_with("synced"));

  // The files found in different chunks arrive in a single request, so the chunks do not show in
  // what is imported.
  EXPECT_EQ(requests(), (std::vector<Paths>{{at("a-first.wav"), at("m-middle.wav"), at("z-last.wav")}}));
  EXPECT_TRUE(pending_rows().empty());
  EXPECT_EQ(events_of("synced").back()["affected"], queued.size());
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE file_mtime_ns IS NULL AND path = '" + at("no_ns.wav") + "'"), 0)
      << "an unchanged row without nanoseconds gains them";
}

TEST_F(BatchedSyncTest, ASyncKilledPartWayKeepsTheRowsOfTheBatchesItImported) {
  Paths files;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) {
    write_test_file(root_ / name);
    files.push_back(at(name));
  }
  // What a kill at the start of the second run of the import would leave: the pending
  // rows at that moment.
  auto left = std::make_shared<std::optional<Paths>>();
  // Runs on the sync's thread. The result and the counter live behind shared pointers, so they can
  // be changed from a const call and do not depend on the test's stack.
  imports_->on_import = [imports = imports_, left, calls = std::make_shared<int>(0)](const Paths&) {
    if (++*calls != 2) return;
    auto pending = db::list_folder_watch_pending(*imports->db);
    *left = pending ? pending->imports : Paths{"error: " + pending.error()};
  };
  queue(files, {});

  sync_now();
  ASSERT_TRUE(ended_with("synced"));

  // Five files in batches of two give 2, 2 and 1.
  EXPECT_EQ(requests(), (std::vector<Paths>{{at("a.wav"), at("b.wav")}, {at("c.wav"), at("d.wav")}, {at("e.wav")}}));
  ASSERT_TRUE(left->has_value()) << "a second run of the import";
  Paths still = **left;
  std::sort(still.begin(), still.end());
  // Each batch completes its rows before the next one starts. If that waited for the end of the
  // sync, all five would still be here and a restart would import two files again.
  EXPECT_EQ(still, (Paths{at("c.wav"), at("d.wav"), at("e.wav")})) << "the first batch's rows are gone already";
  EXPECT_TRUE(pending_rows().empty());
  const auto synced = events_of("synced");
  ASSERT_FALSE(synced.empty());
  EXPECT_EQ(synced.back()["affected"], 5);
}

TEST_F(BatchedSyncTest, ABusyImportAfterAFinishedBatchHandsBackOnlyWhatIsLeft) {
  Paths files;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    write_test_file(root_ / name);
    files.push_back(at(name));
  }
  // The first run imports; another import holds the flag when the second starts.
  imports_->on_import = [imports = imports_, calls = std::make_shared<int>(0)](const Paths&) {
    // The answer is added just before the second request looks for one. Prepared in advance, it
    // would have gone to the first batch.
    if (++*calls != 2) return;
    std::lock_guard lock(imports->mutex);
    imports->answers.push_back({{}, std::nullopt, WatchImportStatus::Busy});
  };
  queue(files, {});

  sync_now();
  ASSERT_TRUE(ended_with("retrying"));
  // The two files of the finished batch are off the queue already; the busy import affects only
  // its own batch.
  EXPECT_EQ(pending_rows(), Paths{"import " + at("c.wav")});
  EXPECT_EQ(manager_->pending_count(), 1u);
  // The retry imports what is left, and only that.
  ASSERT_TRUE(advance_until([&] { return pending_rows().empty() && !manager_->sync_running(); }));
  // Only the last request counts here, since the refused one asked for the same file.
  EXPECT_EQ(requests().back(), Paths{at("c.wav")});
}

TEST_F(PendingSyncTest, ABacklogLeftByKilledSyncsDrainsWithoutImportingItsFilesAgain) {
  // Killed syncs imported these files and never completed their rows; the program starts
  // again with the rows still queued.
  Paths backlog;
  for (int i = 0; i < 30; ++i) {
    const fs::path file = root_ / ("done" + std::to_string(i) + ".wav");
    write_test_file(file);
    // The stored signature equals the file's, which is how the sync can tell that the import was
    // done although the queue entry remains.
    insert_imported_row(file);
    backlog.push_back(file.string());
  }
  write_test_file(root_ / "never.wav");  // the kill came before its import
  backlog.push_back(at("never.wav"));
  // Written past the manager, as rows from an earlier run would be, so its count knows nothing of
  // them until the rebuild reads the queue.
  ASSERT_TRUE(db::add_folder_watch_pending_for_database(db(), db_path(), backlog, {}));
  ASSERT_TRUE(manager_->rebuild_inner(app_, db(), true, std::nullopt, true));
  ASSERT_EQ(manager_->pending_count(), backlog.size());

  sync_now();
  ASSERT_TRUE(ended_with("synced"));

  EXPECT_EQ(requests(), std::vector<Paths>{{at("never.wav")}});
  EXPECT_TRUE(pending_rows().empty());
  EXPECT_EQ(manager_->pending_count(), 0u);
  // Thirty entries settled by their signature alone and one by a real import.
  EXPECT_EQ(events_of("synced").back()["affected"], 31);
}

}  // namespace
}  // namespace quillmar::testing
