// The sidebar's lists: the loaders' use of the snapshot rows, and the refresh thread's
// coalescing, hand-over, staleness rules and retries.
#include "gui/backend/backend_sidebar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/annotations/asset_tags.h"
#include "core/db/app_db.h"
#include "core/query/asset_query.h"
#include "gui/backend/request.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/gate.h"
#include "tests/support/library_fixture.h"
#include "tests/support/library_test.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the sidebar's cached loaders and its refresh thread against a real library, then through
// a whole backend. A test copies sources_, replaces single functions in the copy to fail, count,
// stall or move the library version, and hands it to a loader or a refresh. A refresh runs on its
// own thread and reports through cells_: generation counts requests, running covers the thread's
// work, and snapshot holds the lists until they are taken. Tests wait for running to clear before
// they read results.
class SidebarSnapshotTest : public quillmar::testing::LibraryTest {
 protected:
  SidebarSnapshotTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    // A fatal assertion leaves only the function it is in, so the macro is what stops SetUp here
    // before sources_ is built over a library that did not open.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    sources_ = sidebar_sources_for(shared_db());
  }

  void TearDown() override {
    // Every refresh thread has ended before the library closes.
    EXPECT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == 0; }));
  }

  // Two folders and a tagged sound.
  void fill_library() {
    // The counts are stored values and need not match the assets: /lib/a says 2 although one sound
    // is inserted, and the tests expect that 2 back.
    exec("INSERT INTO asset_directories (path, asset_count, updated_at) VALUES ('/lib/a', 2, 'now'), "
         "('/lib/b', 1, 'now')");
    insert_asset_row("id:1", "/lib/a/one.wav");
    ASSERT_TRUE(db::set_asset_supertags(db(), "/lib/a/one.wav", "rain,wind"));
  }

  int64_t version() {
    auto read = db::assets_version(db());
    EXPECT_TRUE(read) << read.error();
    return read ? *read : -1;
  }
  // Moves the version without touching any list, which makes stored rows stale while the live
  // lists stay the same.
  void bump_version() { exec("UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version'"); }

  // key|payload|version of a stored row, or nothing.
  std::optional<std::string> row(std::string_view key) {
    auto read = db::read_directory_tree_snapshot(db(), key);
    EXPECT_TRUE(read) << read.error();
    if (!read || !*read) return std::nullopt;
    return (*read)->payload_json + "|" + std::to_string((*read)->assets_version);
  }
  void put_row(std::string_view key, std::string_view payload, int64_t at_version) {
    ASSERT_TRUE(db::write_directory_tree_snapshot(db(), key, payload, at_version));
  }

  // The lists as the library holds them, with the library list the snapshot carries beside
  // them (the open library's sound count with it).
  SidebarSnapshotData live_lists() {
    // The initialiser is positional and has to follow the member order of SidebarSnapshotData.
    // Each result is dereferenced unchecked, so this serves only a library whose reads succeed.
    return {*db::list_asset_directories(db()), *db::list_asset_tags(db()), *db::list_projects(db()),
            *db().list_ucs_categories(), *db().list_databases()};
  }

  SidebarSources sources_;
  SidebarRefreshCells cells_;
  std::shared_ptr<testing::FakeRepaint> repaint_ = std::make_shared<testing::FakeRepaint>();
};

// ---- loaders -------------------------------------------------------------------------

TEST_F(SidebarSnapshotTest, DirectoryLoaderUsesOnlyAFreshRowAndRewritesOthers) {
  ASSERT_NO_FATAL_FAILURE(fill_library());
  const std::string live = R"([{"path":"/lib/a","asset_count":2},{"path":"/lib/b","asset_count":1}])";
  // Names a folder the library does not have, so the returned list tells by itself whether the row
  // or the live tables served it.
  const std::string cached = R"([{"path":"/cached","asset_count":9}])";
  struct Case {
    const char* what;
    std::optional<std::string> payload;  // stored before the load
    int64_t version_offset;              // of the stored row against the current version
    bool large;
    std::vector<db::AssetDirectoryDto> loaded;
    bool row_rewritten;
  };
  // With the version at 7, an offset of -1 stores the row at 6: the loader must read live and
  // store the list again at 7. A large library reads live too, but leaves the row at 6. A row that
  // does not parse is replaced even when its version is current.
  const std::vector<Case> cases = {
      {"no row", std::nullopt, 0, false, {{"/lib/a", 2}, {"/lib/b", 1}}, true},
      {"fresh row", cached, 0, false, {{"/cached", 9}}, false},
      {"row one version behind", cached, -1, false, {{"/lib/a", 2}, {"/lib/b", 1}}, true},
      {"payload not JSON", "[{", 0, false, {{"/lib/a", 2}, {"/lib/b", 1}}, true},
      {"payload of another shape", R"({"path":"/x"})", 0, false, {{"/lib/a", 2}, {"/lib/b", 1}}, true},
      {"large library, stale row", cached, -1, true, {{"/lib/a", 2}, {"/lib/b", 1}}, false},
      {"large library, fresh row", cached, 0, true, {{"/cached", 9}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM directory_tree_snapshot");
    const int64_t now = version();
    if (c.payload) put_row(db::DIRECTORY_TREE_SNAPSHOT_KEY, *c.payload, now + c.version_offset);
    const auto before = row(db::DIRECTORY_TREE_SNAPSHOT_KEY);
    auto sources = sources_;
    sources.is_large_database = [&] { return c.large; };

    EXPECT_EQ(load_directory_tree_with_snapshot(sources), c.loaded);
    if (c.row_rewritten) {
      EXPECT_EQ(row(db::DIRECTORY_TREE_SNAPSHOT_KEY), live + "|" + std::to_string(now));
    } else {
      EXPECT_EQ(row(db::DIRECTORY_TREE_SNAPSHOT_KEY), before);
    }
  }
}

// Empty lists are stored as well, since a row holding [] is a valid answer for the next load. The
// UCS row is compared with what the loader returned, because that list need not be empty here.
TEST_F(SidebarSnapshotTest, LoadersOfAnEmptyLibraryStoreEmptyArrays) {
  EXPECT_THAT(load_directory_tree_with_snapshot(db()), IsEmpty());
  EXPECT_THAT(load_asset_tags_with_snapshot(db()), IsEmpty());
  const auto ucs = load_ucs_groups_with_snapshot(db());
  const std::string at = "|" + std::to_string(version());
  EXPECT_EQ(row(db::DIRECTORY_TREE_SNAPSHOT_KEY), "[]" + at);
  EXPECT_EQ(row(db::ASSET_TAGS_SNAPSHOT_KEY), "[]" + at);
  EXPECT_EQ(row(db::UCS_GROUPS_SNAPSHOT_KEY), ucs::ucs_category_groups_to_json(ucs) + at);
  // A second load is served by the rows.
  EXPECT_THAT(load_asset_tags_with_snapshot(db()), IsEmpty());
}

TEST_F(SidebarSnapshotTest, TagLoaderReadsItsRowAndRefreshesItAfterAChange) {
  ASSERT_NO_FATAL_FAILURE(fill_library());
  const std::vector<db::AssetTagDto> tags = {{"rain", 1}, {"wind", 1}};
  EXPECT_EQ(load_asset_tags_with_snapshot(db()), tags);
  EXPECT_EQ(row(db::ASSET_TAGS_SNAPSHOT_KEY), db::asset_tags_to_json(tags) + "|" + std::to_string(version()));
  ASSERT_TRUE(db::set_asset_supertags(db(), "/lib/a/one.wav", "rain"));
  EXPECT_EQ(load_asset_tags_with_snapshot(db()), (std::vector<db::AssetTagDto>{{"rain", 1}}));
}

// Storing [] after a failed read would do harm: the row would carry the current version and hide
// the real folders until the version next moved.
TEST_F(SidebarSnapshotTest, AFailedLiveReadGivesAnEmptyListAndKeepsNoRow) {
  auto sources = sources_;
  sources.list_directories = []() -> Result<std::vector<db::AssetDirectoryDto>> { return err("disk I/O error"); };
  EXPECT_THAT(load_directory_tree_with_snapshot(sources), IsEmpty());
  EXPECT_EQ(row(db::DIRECTORY_TREE_SNAPSHOT_KEY), std::nullopt);
}

// The row only serves later loads, so a failed write costs a log line and not the list.
TEST_F(SidebarSnapshotTest, AFailedRowWriteIsReportedAndTheListStillServed) {
  ASSERT_NO_FATAL_FAILURE(fill_library());
  auto sources = sources_;
  sources.write_row = [](std::string_view, std::string_view, int64_t) -> Result<void> {
    return err("database is locked");
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_directory_tree_with_snapshot(sources).size(), 2u);
  EXPECT_EQ(load_ucs_groups_with_snapshot(sources), *db().list_ucs_categories());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::HasSubstr("[Quillmar][gui] directory tree snapshot write failed: database is locked"));
  EXPECT_THAT(log, ::testing::HasSubstr("[Quillmar][gui] UCS category snapshot write failed: database is locked"));
  EXPECT_THAT(log, ::testing::HasSubstr("[Quillmar][gui] UCS category snapshot cache=miss groups="));
}

// Say the version is 7 when the load starts and 8 once the tags are read. Stamped with 8, tags
// read under 7 would pass as fresh, so the loader must store nothing, yet it still returns the two
// tags it read.
TEST_F(SidebarSnapshotTest, ARowIsNotStampedWithAVersionThatMovedDuringTheLiveRead) {
  ASSERT_NO_FATAL_FAILURE(fill_library());
  auto sources = sources_;
  sources.list_tags = [&] {
    auto tags = db::list_asset_tags(db());
    bump_version();
    return tags;
  };
  EXPECT_EQ(load_asset_tags_with_snapshot(sources).size(), 2u);
  EXPECT_EQ(row(db::ASSET_TAGS_SNAPSHOT_KEY), std::nullopt);
}

// ---- refresh -------------------------------------------------------------------------

// A pause that waits at the gate, and the pauses asked for.
struct SidebarPauses {
  quillmar::testing::Gate gate;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> asked;
  // Has to be set before the request is made, since the refresh thread reads it without the lock.
  bool wait_at_gate = true;

  // The returned function holds a plain pointer to this object, so the object must outlive the
  // refresh thread.
  std::function<void(std::chrono::milliseconds)> sleeper() {
    return [this](std::chrono::milliseconds pause) {
      {
        // The lock ends with this block; held while waiting at the gate, it would make taken()
        // block until the gate is released.
        std::lock_guard lock(mutex);
        asked.push_back(pause);
      }
      if (wait_at_gate) gate.pass();
    };
  }
  std::vector<std::chrono::milliseconds> taken() {
    std::lock_guard lock(mutex);
    return asked;
  }
};

// Holding the thread at its first pause lets all three requests arrive before any list is read, so
// one pass answers them all.
TEST_F(SidebarSnapshotTest, RequestsDuringThePauseMakeOnePassAndOneSnapshot) {
  ASSERT_NO_FATAL_FAILURE(fill_library());
  SidebarPauses pauses;
  std::atomic<int> passes{0};
  auto sources = sources_;
  // inner copies the function before the member is replaced; calling sources.current_path from the
  // lambda instead would make it call itself.
  sources.current_path = [&, inner = sources.current_path] {
    ++passes;  // read first by every pass, and twice more
    return inner();
  };
  const SidebarRefreshHooks hooks{pauses.sleeper(), repaint_};

  for (int i = 0; i < 3; ++i) request_sidebar_snapshot_refresh(cells_, sources, hooks);
  pauses.gate.wait_entered(1);
  EXPECT_EQ(cells_.generation->load(), 3u);
  EXPECT_TRUE(cells_.running->load());
  pauses.gate.release();
  // Waits here and not only in TearDown, because the functions given to the thread refer to locals
  // that are gone by then.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !cells_.running->load() && live_worker_count() == 0; }));

  EXPECT_EQ(passes.load(), 3);  // one pass: three path reads
  EXPECT_EQ(pauses.taken(), (std::vector<std::chrono::milliseconds>{800ms}));
  EXPECT_EQ(repaint_->immediate.load(), 1);
  EXPECT_EQ(cells_.snapshot->take(), live_lists());
  EXPECT_EQ(cells_.snapshot->take(), std::nullopt);
  const std::string at = "|" + std::to_string(version());
  EXPECT_EQ(row(db::DIRECTORY_TREE_SNAPSHOT_KEY), asset_directories_to_json(live_lists().directories) + at);
  EXPECT_EQ(row(db::ASSET_TAGS_SNAPSHOT_KEY), db::asset_tags_to_json(live_lists().tags) + at);
  EXPECT_EQ(row(db::UCS_GROUPS_SNAPSHOT_KEY), ucs::ucs_category_groups_to_json(live_lists().ucs_groups) + at);
}

// The first pass has finished its reads and stands in its first row write when the second request
// raises the generation from 1 to 2. Its lists now answer an outdated request, so it may finish
// its rows but must not publish.
TEST_F(SidebarSnapshotTest, ARequestDuringTheRowWritesMakesOneMorePassAndOnlyItPublishes) {
  ASSERT_NO_FATAL_FAILURE(fill_library());
  SidebarPauses pauses;
  pauses.wait_at_gate = false;
  quillmar::testing::Gate writing;
  std::atomic<int> writes{0};
  auto sources = sources_;
  sources.write_row = [&, inner = sources.write_row](std::string_view key, std::string_view payload, int64_t at) {
    if (writes++ == 0) writing.pass();
    return inner(key, payload, at);
  };
  const SidebarRefreshHooks hooks{pauses.sleeper(), repaint_};

  request_sidebar_snapshot_refresh(cells_, sources, hooks);
  writing.wait_entered(1);
  request_sidebar_snapshot_refresh(cells_, sources, hooks);
  writing.release();
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !cells_.running->load() && live_worker_count() == 0; }));

  EXPECT_EQ(writes.load(), 6);  // three rows per pass
  // Both pauses are 800ms: the extra pass answers a new request and is not a retry, whose pause
  // would have doubled.
  EXPECT_EQ(pauses.taken(), (std::vector<std::chrono::milliseconds>{800ms, 800ms}));
  EXPECT_EQ(repaint_->immediate.load(), 1);
  EXPECT_EQ(cells_.snapshot->take(), live_lists());
}

// A stale pass differs from a failed read: it is dropped without a retry, so one pause is
// expected. cells_ and the repaint count carry over from case to case, so each case must leave no
// snapshot waiting and no repaint counted.
TEST_F(SidebarSnapshotTest, StalePassesPublishNothingAndTheThreadEnds) {
  ASSERT_NO_FATAL_FAILURE(fill_library());
  struct Case {
    const char* what;
    std::function<void(SidebarSources&)> break_sources;
  };
  const std::vector<Case> cases = {
      {"version moves after the reads",
       [&](SidebarSources& s) {
         s.write_row = [&, inner = s.write_row](std::string_view key, std::string_view payload, int64_t at) {
           // The lists are already read when the rows are written, so moving the version here
           // leaves them one version behind.
           if (key == db::UCS_GROUPS_SNAPSHOT_KEY) bump_version();
           return inner(key, payload, at);
         };
       }},
      {"version moves on a large library (no writes)",
       [&](SidebarSources& s) {
         s.is_large_database = [&] {
           bump_version();
           return true;
         };
       }},
      {"a row write fails",
       [](SidebarSources& s) {
         s.write_row = [](std::string_view, std::string_view, int64_t) -> Result<void> {
           return err("database is locked");
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SidebarPauses pauses;
    pauses.wait_at_gate = false;
    auto sources = sources_;
    c.break_sources(sources);
    request_sidebar_snapshot_refresh(cells_, sources, {pauses.sleeper(), repaint_});
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return !cells_.running->load() && live_worker_count() == 0; }));
    EXPECT_EQ(pauses.taken().size(), 1u);
    EXPECT_EQ(cells_.snapshot->take(), std::nullopt);
    EXPECT_EQ(repaint_->immediate.load(), 0);
  }
}

// The tags row is stored one version behind with a wrong payload. It must come through unchanged,
// which shows that the pass published its lists without storing them.
TEST_F(SidebarSnapshotTest, ALargeLibraryPublishesWithoutWritingRows) {
  ASSERT_NO_FATAL_FAILURE(fill_library());
  put_row(db::ASSET_TAGS_SNAPSHOT_KEY, "[]", version() - 1);
  SidebarPauses pauses;
  pauses.wait_at_gate = false;
  auto sources = sources_;
  sources.is_large_database = [] { return true; };
  ::testing::internal::CaptureStderr();
  request_sidebar_snapshot_refresh(cells_, sources, {pauses.sleeper(), repaint_});
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !cells_.running->load() && live_worker_count() == 0; }));
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(cells_.snapshot->take(), live_lists());
  EXPECT_EQ(row(db::ASSET_TAGS_SNAPSHOT_KEY), "[]|" + std::to_string(version() - 1));
  EXPECT_EQ(row(db::DIRECTORY_TREE_SNAPSHOT_KEY), std::nullopt);
  EXPECT_THAT(log, ::testing::HasSubstr("[Quillmar][gui] sidebar snapshots refreshed directories=2 tags=2 ucs=" +
                                        std::to_string(live_lists().ucs_groups.size()) +
                                        " assets_version=" + std::to_string(version()) + " persisted=false"));
}

// The pause doubles after each failed pass, from 800ms up to 12800ms. That makes five passes at
// most, so four failures still recover on the fifth, while a fifth failure ends the thread with
// nothing published.
TEST_F(SidebarSnapshotTest, FailingReadsRetryWithBackOffThenWaitForTheNextRequest) {
  ASSERT_NO_FATAL_FAILURE(fill_library());
  struct Case {
    const char* what;
    int failing_passes;
    std::vector<std::chrono::milliseconds> pauses;
    bool published;
  };
  const std::vector<Case> cases = {
      {"one failure", 1, {800ms, 1600ms}, true},
      {"recovers on the last retry", 4, {800ms, 1600ms, 3200ms, 6400ms, 12800ms}, true},
      {"persistent", 1000, {800ms, 1600ms, 3200ms, 6400ms, 12800ms}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SidebarPauses pauses;
    pauses.wait_at_gate = false;
    std::atomic<int> failures{0};
    auto sources = sources_;
    sources.list_projects = [&, inner = sources.list_projects]() -> Result<std::vector<db::ProjectRecordDto>> {
      // Counts calls across the passes of a case. With failing_passes at 1, the first call
      // compares 0 < 1 and fails, the second compares 1 < 1 and reads the projects.
      if (failures++ < c.failing_passes) return err("database disk image is malformed");
      return inner();
    };
    request_sidebar_snapshot_refresh(cells_, sources, {pauses.sleeper(), repaint_});
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return !cells_.running->load() && live_worker_count() == 0; }));
    EXPECT_EQ(pauses.taken(), c.pauses);
    EXPECT_EQ(cells_.snapshot->take().has_value(), c.published);
  }
}

// Lists read while the library is switched could mix two libraries, so paths that differ within a
// pass discard it. The second pause of 1600ms shows that this counts as a failure to retry and not
// as a stale pass.
TEST_F(SidebarSnapshotTest, APathThatChangesDuringTheReadsIsARetriedFailure) {
  SidebarPauses pauses;
  pauses.wait_at_gate = false;
  std::atomic<int> reads{0};
  auto sources = sources_;
  sources.current_path = [&]() -> std::optional<std::filesystem::path> {
    // The first pass sees the library switch between its two reads.
    return ++reads == 1 ? std::filesystem::path("/old.db") : db_path();
  };
  request_sidebar_snapshot_refresh(cells_, sources, {pauses.sleeper(), repaint_});
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !cells_.running->load() && live_worker_count() == 0; }));
  EXPECT_EQ(pauses.taken(), (std::vector<std::chrono::milliseconds>{800ms, 1600ms}));
  EXPECT_TRUE(cells_.snapshot->take().has_value());
}

// The gate holds the refresh thread in its pause, so it cannot have touched the snapshot when the
// first take is made; the empty cell is the work of the request itself.
TEST_F(SidebarSnapshotTest, ANewRequestDropsThePendingSnapshotAtOnce) {
  SidebarPauses pauses;
  const SidebarRefreshHooks hooks{pauses.sleeper(), repaint_};
  cells_.snapshot->set(live_lists());
  request_sidebar_snapshot_refresh(cells_, sources_, hooks);
  EXPECT_EQ(cells_.snapshot->take(), std::nullopt);
  pauses.gate.release();
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !cells_.running->load() && live_worker_count() == 0; }));
  cells_.snapshot->clear();
  EXPECT_EQ(cells_.snapshot->take(), std::nullopt);
}

class SidebarBackendTest : public testing::BackendTest {};

TEST_F(SidebarBackendTest, RequestsWithinThePauseOnTheBackendClockMakeOneSnapshot) {
  build();
  SidebarService& b = backend().sidebar();
  const auto& library = backend().core().db;
  quillmar::testing::insert_asset_row(*library, "id:1", "/lib/a/one.wav");
  ASSERT_TRUE(db::set_asset_supertags(*library, "/lib/a/one.wav", "rain"));
  const auto repaints = repaint_->immediate.load();

  // The thread's pause runs on the hand-driven clock: nothing happens until it moves.
  // (It starts when the thread gets to run, so the clock moves in steps until then.)
  std::optional<SidebarSnapshotData> taken;
  // One jump of 800ms could fall before the thread has begun its pause and be lost, so the clock
  // moves by 100ms per try. moved checks the other side: a snapshot after 700ms would mean the
  // pause was cut short.
  const auto advance_until_taken = [&] {
    std::chrono::milliseconds moved{0};
    const bool done = quillmar::testing::wait_until([&] {
      clock_->advance(100ms);
      moved += 100ms;
      return (taken = b.take_sidebar_snapshot()).has_value();
    });
    return done && moved >= 800ms;
  };
  for (int i = 0; i < 3; ++i) b.spawn_sidebar_snapshot_refresh();
  ASSERT_TRUE(advance_until_taken());
  EXPECT_EQ(taken->tags, (std::vector<db::AssetTagDto>{{"rain", 1}}));
  EXPECT_EQ(taken->directories, *db::list_asset_directories(*library));
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !b.cells().running->load(); }));
  EXPECT_EQ(repaint_->immediate.load(), repaints + 1);
  EXPECT_EQ(b.cells().generation->load(), 3u);

  // An idle backend starts a new thread for the next request.
  b.spawn_sidebar_snapshot_refresh();
  ASSERT_TRUE(advance_until_taken());
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !b.cells().running->load(); }));
  EXPECT_EQ(repaint_->immediate.load(), repaints + 2);
}

// The non-ASCII path must appear as raw UTF-8, unescaped. Of the refused texts, the empty one is
// not JSON, {} is no array, [1] holds no object, and the last two lack the count or give a number
// as path.
TEST(SidebarPayloadTest, DirectoriesRoundTripAndRefuseOtherShapes) {
  const std::vector<db::AssetDirectoryDto> directories = {{"/a", 1}, {"/b/\u96e8", 20}};
  const auto text = asset_directories_to_json(directories);
  EXPECT_EQ(text, "[{\"path\":\"/a\",\"asset_count\":1},{\"path\":\"/b/\u96e8\",\"asset_count\":20}]");
  EXPECT_EQ(asset_directories_from_json(text), directories);
  for (const char* bad : {"", "{}", "[1]", R"([{"path":"/a"}])", R"([{"path":1,"asset_count":1}])"}) {
    EXPECT_FALSE(asset_directories_from_json(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillmar::backend
