/*
 * Runs database switches against a real backend and compares three traces of them: the messages
 * the worker sends, the start and finish events in the app log, and the library that is open
 * afterwards. Helpers write target files of different schema ages into the open library's folder,
 * and receive_all polls the message channel to its end and flattens each message into a Received.
 * Other tests call the snapshot loaders, the blocking switch or run_database_switch directly. The
 * event log is read as a whole, so a test that makes several switches notes the event count first
 * and looks only at what was added.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "core/annotations/ui_tree_state.h"
#include "core/db/app_db.h"
#include "core/db/files.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/query/asset_directories_query.h"
#include "core/query/asset_query.h"
#include "core/sqlite/sqlite.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_database_snapshot.h"
#include "gui/backend/backend_database_switch.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/app_event_log.h"
#include "tests/support/legacy_db_fixtures.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::AppEventFields;
using quillmar::testing::event_field;
using quillmar::testing::event_keys;
using quillmar::testing::app_events;
using quillmar::testing::wait_until;
using ::testing::ElementsAre;
using ::testing::Pair;

// A library at the current schema.
void make_current_library(const fs::path& path) {
  // The startup open creates the file and its schema, so nothing else has to be written. A failed
  // ASSERT here returns from this helper only; the calling test carries on and fails later at the
  // switch.
  auto conn = db::open_startup_database_connection(path);
  ASSERT_TRUE(conn) << conn.error();
}

// A library in the oldest shape the upgrade still takes, with a few assets.
void make_old_library(const fs::path& path) {
  // The create flag is needed because the file does not exist yet. The schema comes from the
  // fixture calls below, not from the startup open, which would give the file the current shape.
  auto conn = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(quillmar::testing::create_oldest_library_shape(*conn));
  auto filled = quillmar::testing::fill_oldest_library(*conn, 20);
  ASSERT_TRUE(filled) << filled.error();
}

// A file whose stored schema version is `version`.
void make_versioned_file(const fs::path& path, const std::string& version) {
  auto conn = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  // One meta row is all these cases need, because they are refused before any other table matters.
  // The version is spliced into the SQL text as it is, so it must not contain a quote; callers
  // pass 41 and abc.
  ASSERT_TRUE(conn->exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                         "INSERT INTO meta VALUES ('schema_full_version', '" + version + "');"));
}

// One received switch message, reduced to what the tests compare.
struct Received {
  // One of "error", "upgrade", "session" or "ui", set in receive_all by the type of the message.
  std::string kind;
  std::string error;
  std::vector<db::DatabaseUpgradeProgressDto> progress;  // upgrade-started only
  bool progress_disconnected = false;  // when the next message arrived
  // Filled for "session" and "ui" only, so tests compare the kinds before they dereference it.
  std::optional<DatabaseUiSnapshot> snapshot;
};

// Every message of a switch, until the worker has dropped its end. An upgrade's progress
// records are read as they come; when the message after it arrives, the progress channel
// must already have disconnected.
std::vector<Received> receive_all(Rx<DbSwitchMsg>& rx) {
  std::vector<Received> got;
  std::optional<Rx<db::DatabaseUpgradeProgressDto>> progress;
  // Appends to got.back(), which is the upgrade's own entry as long as progress is set:
  // receive_all resets progress before it pushes the next entry.
  auto drain_progress = [&] {
    if (!progress) return;
    for (;;) {
      auto record = progress->try_recv();
      if (record) {
        got.back().progress.push_back(std::move(*record));
        continue;
      }
      // Overwritten on each drain, so the last one counts. A channel that is only empty for now
      // gives false, and one whose sender is gone gives true.
      got.back().progress_disconnected = record.error() == RecvError::Disconnected;
      return;
    }
  };
  bool ended = false;
  // wait_until calls this lambda again and again, so got, progress and ended live outside it and
  // keep their state between polls. An empty channel returns false and is polled again; only a
  // disconnected one ends the wait.
  EXPECT_TRUE(wait_until([&] {
    for (;;) {
      auto message = rx.try_recv();
      if (!message) {
        ended = message.error() == RecvError::Disconnected;
        // Also needed when no further message follows: it collects the records that came in since
        // the last poll and notes whether the progress channel has closed.
        drain_progress();
        return ended;
      }
      // Must run after the message was taken, not before. The worker has to close progress before
      // it sends the next message, so a drain at this point must find the channel disconnected,
      // while a drain before try_recv could still meet an open one.
      drain_progress();
      if (progress) {
        EXPECT_TRUE(got.back().progress_disconnected) << "progress still open when the next message came";
        // From here on got.back() will be a different message, so a later drain must do nothing.
        progress.reset();
      }
      Received r;
      std::visit(
          [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, DbSwitchError>) {
              r.kind = "error";
              r.error = m.message;
            } else if constexpr (std::is_same_v<M, DbSwitchUpgradeStarted>) {
              r.kind = "upgrade";
              // The receiver is moved out of the message and outlives it. The entry it belongs to
              // is pushed below before any drain can run.
              progress.emplace(std::move(m.progress));
            } else if constexpr (std::is_same_v<M, DbSwitchSessionSnapshot>) {
              r.kind = "session";
              r.snapshot = std::move(m.snapshot);
            } else {
              // Takes every alternative not named above, so a new message type with a snapshot
              // member would be reported as "ui" without a compile error.
              r.kind = "ui";
              r.snapshot = std::move(m.snapshot);
            }
          },
          *message);
      got.push_back(std::move(r));
    }
  }));
  return got;
}

// Reduces the messages to their kinds in order of arrival, so one comparison checks number, order
// and type together.
std::vector<std::string> kinds(const std::vector<Received>& got) {
  std::vector<std::string> out;
  for (const auto& r : got) out.push_back(r.kind);
  return out;
}

// Each test gets its own backend with a library already open. folder() is where a target has to
// lie, since a switch is asked for by bare name and looks beside the open library.
class DatabaseSwitchTest : public testing::BackendTest {
 protected:
  void SetUp() override { build(); }
  fs::path folder() const { return backend_->core().db->current_path().parent_path(); }
  // Returns the events written after the first `seen` ones: with 2 seen and 5 in the log, the last
  // 3. The min keeps the start iterator in range if the log holds fewer events than were seen.
  std::vector<AppEventFields> new_events(std::string_view name, std::size_t seen) {
    auto all = app_events(name);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end()};
  }
};

// The cases share one backend, so each starts from the library the one before left open. After
// "upgrade" that is Old.db, and the three refused cases that follow must all leave Old.db open.
TEST_F(DatabaseSwitchTest, MessageSequencesAndEventsOfEachRoad) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> arrange;
    // The library's name without folder or extension, as a caller of the switch gives it; the
    // check below adds ".db".
    std::string target;
    std::vector<std::string> kinds;
    std::string error_part;      // the error message's text, when one is expected
    std::string finish_status;   // "" when no finish event may be written
    bool switched;
  };
  const std::vector<Case> cases = {
      {"no upgrade", [](const fs::path& f) { make_current_library(f / "Current.db"); }, "Current",
       {"session", "ui"}, "", "success", true},
      {"upgrade", [](const fs::path& f) { make_old_library(f / "Old.db"); }, "Old",
       {"upgrade", "session", "ui"}, "", "success", true},
      // A newer program's library is refused by the switch itself, never offered an upgrade.
      {"newer library", [](const fs::path& f) { make_versioned_file(f / "Newer.db", "41"); }, "Newer",
       {"error"}, "高于当前支持的", "failed", false},
      {"failing plan", [](const fs::path& f) { make_versioned_file(f / "Garbled.db", "abc"); }, "Garbled",
       {"error"}, "invalid schema_full_version abc", "", false},
      {"failing switch", [](const fs::path&) {}, "Missing", {"error"}, "数据库不存在。", "failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(folder());
    // Read afresh for each case, as the source hash and the path expected after a refusal both
    // depend on it.
    const fs::path before = backend().core().db->current_path();
    const auto starts_seen = app_events("database.switch.start").size();
    const auto finishes_seen = app_events("database.switch.finish").size();

    auto rx = backend().library().spawn_database_switch(c.target);
    const auto got = receive_all(rx);
    // An ASSERT, because the checks below use got.front() and got.back(), which need at least one
    // message.
    ASSERT_EQ(kinds(got), c.kinds);
    if (!c.error_part.empty()) {
      EXPECT_THAT(got.back().error, ::testing::HasSubstr(c.error_part));
    }
    EXPECT_EQ(backend().core().db->current_path(), c.switched ? folder() / (c.target + ".db") : before);

    const auto starts = new_events("database.switch.start", starts_seen);
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_THAT(event_keys(starts[0]),
                ElementsAre("operation_id", "action", "source_database_hash", "target_database_hash"));
    EXPECT_EQ(event_field(starts[0], "action"), "switch");
    // The two hashes are taken from different texts: the source from its full path, the target
    // from the bare name. The same library therefore hashes differently as source and as target.
    EXPECT_EQ(event_field(starts[0], "source_database_hash"),
              diagnostic_log_commands::hash_sensitive_value(db::database_path_text(before)));
    EXPECT_EQ(event_field(starts[0], "target_database_hash"),
              diagnostic_log_commands::hash_sensitive_value(c.target));

    const auto finishes = new_events("database.switch.finish", finishes_seen);
    // A plan that cannot be made ends the operation before the switch itself begins, so the start
    // event is left without a finish. A refusal by the switch does write one, with status
    // "failed".
    if (c.finish_status.empty()) {
      EXPECT_TRUE(finishes.empty());
    } else {
      ASSERT_EQ(finishes.size(), 1U);
      // The shared operation_id is what ties a finish event to its start in the log.
      EXPECT_EQ(event_field(finishes[0], "operation_id"), event_field(starts[0], "operation_id"));
      EXPECT_EQ(event_field(finishes[0], "status"), c.finish_status);
      if (c.finish_status == "failed") {
        // The key order is compared too. The spawned switch writes status before duration_ms, and
        // error_kind is added only on failure.
        EXPECT_THAT(event_keys(finishes[0]),
                    ElementsAre("operation_id", "action", "status", "duration_ms", "error_kind"));
        EXPECT_EQ(event_field(finishes[0], "error_kind"), "database");
      } else {
        EXPECT_THAT(event_keys(finishes[0]), ElementsAre("operation_id", "action", "status", "duration_ms"));
      }
    }

    if (c.kinds.front() == "upgrade") {
      const auto& records = got.front().progress;
      // Guards front() and back() on the next lines.
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.front().phase, "preparing");
      EXPECT_TRUE(records.back().finished);
      EXPECT_EQ(records.back().phase, c.switched ? "finished" : "error");
      // The records of a running upgrade only move forward (the error record starts over).
      for (std::size_t i = 1; i + (c.switched ? 0 : 1) < records.size(); ++i) {
        EXPECT_GE(records[i].processed, records[i - 1].processed) << "record " << i;
      }
      EXPECT_TRUE(got.front().progress_disconnected);
    }
  }
}

TEST_F(DatabaseSwitchTest, SessionSnapshotReadsSevenKeysAndTheFullOneAllFourteen) {
  make_current_library(folder() / "Styled.db");
  {
    // This second connection to the file is confined to the inner block, so it is gone before the
    // switch opens the same library.
    auto styled = db::AppDb::open_at(folder() / "Styled.db");
    ASSERT_TRUE(styled) << styled.error();
    for (const auto& [key, member] : DATABASE_UI_KEYS) {
      // Each stored value names its own key, for example {"key":"x"} under key x, so a value
      // loaded into the wrong member shows up as a mismatch and not merely as present.
      ASSERT_TRUE(db::set_ui_tree_state(**styled, key, "{\"key\":\"" + std::string(key) + "\"}"));
    }
  }
  auto rx = backend().library().spawn_database_switch("Styled");
  const auto got = receive_all(rx);
  ASSERT_EQ(kinds(got), (std::vector<std::string>{"session", "ui"}));

  const auto& session = *got[0].snapshot;
  const auto& full = *got[1].snapshot;
  // Each entry pairs a key with a pointer to the snapshot member that holds it, so one loop covers
  // every member through `.*member`.
  for (const auto& [key, member] : DATABASE_UI_KEYS) {
    SCOPED_TRACE(key);
    const bool in_session = std::ranges::any_of(DATABASE_SESSION_KEYS, [&](const auto& k) { return k.key == key; });
    // Checked in both directions: a session key must be filled, and a key outside
    // DATABASE_SESSION_KEYS must stay empty until the full snapshot arrives.
    EXPECT_EQ((session.*member).has_value(), in_session);
    EXPECT_EQ(full.*member, "{\"key\":\"" + std::string(key) + "\"}");
  }
  // The list of libraries comes only with the full snapshot; the session one leaves it empty.
  EXPECT_TRUE(session.databases.empty());
  EXPECT_FALSE(full.databases.empty());
  EXPECT_TRUE(std::ranges::any_of(full.databases, [](const auto& d) { return d.is_current && d.name == "Styled"; }));
}

TEST_F(DatabaseSwitchTest, ABrandNewLibraryHasNoStoredStateAndTheLogLineCountsEntries) {
  ::testing::internal::CaptureStderr();
  const auto session = load_database_session_snapshot(*backend().core().db);
  const auto full = load_database_ui_snapshot(*backend().core().db);
  // Capture ends before the first expectation, so failure messages do not land in the captured
  // text.
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const auto& [key, member] : DATABASE_UI_KEYS) {
    EXPECT_FALSE((session.*member).has_value()) << key;
    EXPECT_FALSE((full.*member).has_value()) << key;
  }
  EXPECT_TRUE(full.projects.empty());
  EXPECT_TRUE(full.directories.empty());
  // The one entry is the library the fixture has just built.
  EXPECT_EQ(full.databases.size(), 1U);
  // The elapsed time varies, so only its form is matched. The \n right after the digits makes sure
  // that nothing follows them on the line.
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[Quillmar\]\[gui\] database session snapshot elapsed_ms=\d+\n)")))
      << err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(\[Quillmar\]\[gui\] database UI snapshot directories=0 tags=0 projects=0 elapsed_ms=\d+\n)")))
      << err;
}

TEST_F(DatabaseSwitchTest, TheFullSnapshotTakesTheSidebarListsFromCurrentRowsInsteadOfRecounting) {
  // Rows stamped with the current assets version stand for the catalogue: a snapshot that
  // recounted would show the (empty) live lists instead of these.
  const auto& db = *backend().core().db;
  auto version = db::assets_version(db);
  ASSERT_TRUE(version) << version.error();
  // The library holds no assets, so a count of 900000 can only come from this stored row, never
  // from counting.
  ASSERT_TRUE(db::write_directory_tree_snapshot(db, db::DIRECTORY_TREE_SNAPSHOT_KEY,
                                                R"([{"path":"/big/Foley","asset_count":900000}])", *version));
  ASSERT_TRUE(db::write_directory_tree_snapshot(db, db::ASSET_TAGS_SNAPSHOT_KEY,
                                                R"([{"tag":"Door","asset_count":120000}])", *version));
  const auto full = load_database_ui_snapshot(db);
  EXPECT_EQ(full.directories, (std::vector<db::AssetDirectoryDto>{{"/big/Foley", 900000}}));
  EXPECT_EQ(full.tags, (std::vector<db::AssetTagDto>{{"Door", 120000}}));

  // A row of an older version is not trusted.
  ASSERT_TRUE(db::write_directory_tree_snapshot(db, db::ASSET_TAGS_SNAPSHOT_KEY,
                                                R"([{"tag":"Door","asset_count":120000}])", *version - 1));
  // The write above replaced the tags row with one stamped a version behind. The loader then falls
  // back to the live tags, and there are none.
  EXPECT_TRUE(load_database_ui_snapshot(db).tags.empty());
}

TEST_F(DatabaseSwitchTest, TheBlockingSwitchWritesDurationBeforeStatusAndSharesTheCounter) {
  make_current_library(folder() / "Second.db");
  const auto finishes_seen = app_events("database.switch.finish").size();

  // The blocking form returns its result directly and has no message channel. The finish events
  // are what it has in common with the spawned form.
  ASSERT_TRUE(backend().library().database_switch("Second"));
  EXPECT_EQ(backend().core().db->current_path(), folder() / "Second.db");
  auto refused = backend().library().database_switch("Nowhere");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "数据库不存在。");

  // The third operation goes through the spawned road, so the id check below spans both roads.
  auto rx = backend().library().spawn_database_switch("Nowhere");
  (void)receive_all(rx);

  const auto finishes = new_events("database.switch.finish", finishes_seen);
  ASSERT_EQ(finishes.size(), 3U);
  // The blocking switch puts duration_ms before status, the reverse of the spawned one, and the
  // order is pinned here.
  EXPECT_THAT(event_keys(finishes[0]), ElementsAre("operation_id", "action", "duration_ms", "status"));
  EXPECT_EQ(event_field(finishes[0], "status"), "success");
  EXPECT_THAT(event_keys(finishes[1]),
              ElementsAre("operation_id", "action", "duration_ms", "status", "error_kind"));
  EXPECT_EQ(event_field(finishes[1], "status"), "failed");
  // Both roads draw from one counter. If the first switch got id 7, the refused blocking one has 8
  // and the refused spawned one 9.
  const auto first = std::stoull(event_field(finishes[0], "operation_id"));
  EXPECT_EQ(std::stoull(event_field(finishes[1], "operation_id")), first + 1);
  EXPECT_EQ(std::stoull(event_field(finishes[2], "operation_id")), first + 2);
}

TEST_F(DatabaseSwitchTest, AWindowGoneBeforeTheUpgradeLeavesTheTargetUntouched) {
  make_old_library(folder() / "Old.db");
  const fs::path before = backend().core().db->current_path();
  auto [tx, rx] = unbounded<DbSwitchMsg>();
  // Closed before the switch starts, so the first send already fails. Calling run_database_switch
  // on this thread keeps that order certain, which a spawned worker would not.
  rx.close();
  run_database_switch(tx, *backend().core().db, "Old", record_database_switch_start(*backend().core().db, "Old"), nullptr);
  auto plan = backend().core().db->database_upgrade_plan("Old");
  ASSERT_TRUE(plan) << plan.error();
  // Asking for the plan again shows that the file was not migrated: an upgraded library would no
  // longer need it.
  EXPECT_TRUE(plan->needs_upgrade);
  EXPECT_EQ(backend().core().db->current_path(), before);
}

TEST(DatabaseSwitchStart, WithoutALibraryPathTheSourceIsUnknown) {
  // There is no fixture here, so the test sets up its own home. The size check below relies on a
  // log with no earlier start events.
  quillmar::testing::ScopedHome home;
  // An in-memory database has no file path to hash, which is the case that must be logged as
  // "unknown".
  auto memory = db::AppDb::open_at(":memory:");
  ASSERT_TRUE(memory) << memory.error();
  (void)record_database_switch_start(**memory, "Any");
  const auto starts = app_events("database.switch.start");
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(event_field(starts[0], "source_database_hash"), "unknown");
}

}  // namespace
}  // namespace quillmar::backend
