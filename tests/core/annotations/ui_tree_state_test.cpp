/*
 * Checks how JSON text is stored under a key in the ui_tree_state table, and what each way of
 * writing it does when the text is invalid, the database is locked or the file is missing. Rules
 * shared by the writers are tested by looping over writers(), while locking and batch behaviour
 * have tests of their own. Results are read back through get_ui_tree_state, so a refused write is
 * judged by what is stored as well as by its error. A second connection holding the write lock
 * stands in for a busy database.
 */
#include "core/annotations/ui_tree_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/log_owner.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

using Entries = std::vector<std::pair<std::string, std::string>>;
using Writer = std::function<Result<void>(const AppDb&, const std::string& key, const std::string& json)>;

// The three public writers, each writing one key.
const std::vector<std::pair<std::string, Writer>>& writers() {
  // A function-local static is built on the first call and lives until the program ends, so the
  // returned reference stays valid for the loops that bind to it.
  static const std::vector<std::pair<std::string, Writer>> all = {
      {"set", [](const AppDb& db, const std::string& key, const std::string& json) {
         return set_ui_tree_state(db, key, json);
       }},
      {"try", [](const AppDb& db, const std::string& key, const std::string& json) {
         return try_set_ui_tree_state(db, key, json);
       }},
      {"exit", [](const AppDb& db, const std::string& key, const std::string& json) {
         // The batch form is given a single entry, so it can go through the same checks as the two
         // single-key forms.
         return set_ui_tree_states_for_exit(db, {{key, json}});
       }},
  };
  return all;
}

class DbUiTreeStateTest : public testing::LibraryTest {
 protected:
  // An empty result means either no such key or a failed read, but a failed read is also recorded
  // as a test failure.
  std::optional<std::string> stored(const std::string& key) {
    auto value = get_ui_tree_state(db(), key);
    EXPECT_TRUE(value) << value.error();
    return value.value_or(std::nullopt);
  }

  // Reads the column by SQL because get_ui_tree_state returns just the stored text. A failed query
  // and a missing row both fail the test and give an empty string.
  std::string updated_at(const std::string& key) {
    auto value = db().with_connection([&](const Connection& conn) {
      return conn.query_text("SELECT updated_at FROM ui_tree_state WHERE key = '" + key + "'");
    });
    EXPECT_TRUE(value && value->has_value());
    return value && *value ? **value : "";
  }

  // Another connection holding the database's write lock, as a long write elsewhere does.
  Connection hold_write_lock() {
    // Opened without SQLITE_OPEN_CREATE, so it has to find the library file already there.
    auto conn = Connection::open(db_path().string(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn) << conn.error();
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. Callers keep the returned connection and run ROLLBACK on it to let writers in again.
    auto begun = conn->exec("BEGIN IMMEDIATE");
    EXPECT_TRUE(begun) << begun.error();
    return std::move(*conn);
  }
};

TEST_F(DbUiTreeStateTest, AnAbsentKeyIsNoneNotAnError) { EXPECT_EQ(stored("never-written"), std::nullopt); }

TEST_F(DbUiTreeStateTest, EveryWriterStoresTheTextAsPassedAndSkipsAnUnchangedOne) {
  for (const auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    // A key for each writer makes its first write a new row, not a change to what the previous
    // writer left.
    const std::string key = "sidebar:" + name;
    ASSERT_TRUE(write(db(), key, R"({"open":[1,2]})"));
    EXPECT_EQ(stored(key), R"({"open":[1,2]})");
    // An old time makes a rewrite visible even if it falls within the same second as the first
    // write.
    exec("UPDATE ui_tree_state SET updated_at = '2000-01-01 00:00:00' WHERE key = '" + key + "'");

    // Byte for byte the same: not even the time changes.
    ASSERT_TRUE(write(db(), key, R"({"open":[1,2]})"));
    EXPECT_EQ(updated_at(key), "2000-01-01 00:00:00");

    // The same JSON laid out differently is a change and kept as written.
    const std::string pretty = "{\n  \"open\": [1, 2]\n}";
    ASSERT_TRUE(write(db(), key, pretty));
    EXPECT_EQ(stored(key), pretty);
    EXPECT_NE(updated_at(key), "2000-01-01 00:00:00");
  }
}

TEST_F(DbUiTreeStateTest, OnlyOneCompleteJsonValueIsAccepted) {
  // Bare scalars and null count as complete values, and whitespace around a value is allowed.
  const std::vector<std::string> valid = {" 42 ", "null", "\"text\"", "[]", "{\"a\":{\"b\":[true]}}\n"};
  // Besides broken syntax, this covers text that continues after a complete value, as in "{} {}".
  const std::vector<std::string> invalid = {"", "   ", "{", "[1,]", "nul", "{} {}", "{\"a\":1} x", "'single'"};
  for (const auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    for (const auto& json : valid) EXPECT_TRUE(write(db(), "k", json)) << json;
    // Puts a known value in place after the valid writes, so the check after the loop shows that
    // no refusal replaced it.
    ASSERT_TRUE(write(db(), "k", "[\"kept\"]"));
    for (const auto& json : invalid) {
      auto result = write(db(), "k", json);
      ASSERT_FALSE(result) << json;
      EXPECT_THAT(result.error(), StartsWith("invalid ui tree state json: ")) << json;
    }
    EXPECT_EQ(stored("k"), "[\"kept\"]");
  }
}

// A killed run's log must still read as the library's own at the next start, whichever
// writer began it: a stranger's log costs a whole-file check.
TEST_F(DbUiTreeStateTest, EveryWriterLeavesTheLogKnownAsTheFilesOwn) {
  for (const auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    // Folds the existing log into the database first, so that the log checked below is the one
    // this writer began.
    auto folded = db().checkpoint_wal("test");
    ASSERT_TRUE(folded) << folded.error();
    // The writer's name is part of the value because the key is shared: unchanged text would be
    // skipped, and then nothing would be written to the log.
    ASSERT_TRUE(write(db(), "k", "\"" + name + "\""));
    EXPECT_TRUE(log_is_files_own(db_path()));
  }
}

TEST_F(DbUiTreeStateTest, TheTryFormGivesUpOnABusyDatabase) {
  Connection blocker = hold_write_lock();
  auto result = try_set_ui_tree_state(db(), "tabs", "[1]");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to save ui tree state: database is locked");
  ASSERT_TRUE(blocker.exec("ROLLBACK"));
  // With the lock released the key is still absent, so the refused write was dropped and not kept
  // for later.
  EXPECT_EQ(stored("tabs"), std::nullopt);
}

TEST_F(DbUiTreeStateTest, TheExitBatchLandsWholeOrNotAtAll) {
  // An empty batch is a success.
  ASSERT_TRUE(set_ui_tree_states_for_exit(db(), {}));
  ASSERT_TRUE(set_ui_tree_states_for_exit(db(), {{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(stored("a"), "1");
  EXPECT_EQ(stored("b"), "2");

  // A later entry that is not JSON stops the batch before anything is written.
  auto invalid = set_ui_tree_states_for_exit(db(), {{"a", "10"}, {"b", "{"}});
  ASSERT_FALSE(invalid);
  EXPECT_THAT(invalid.error(), StartsWith("invalid ui tree state json: "));
  EXPECT_EQ(stored("a"), "1");

  // A write that fails in the middle takes back the entries before it.
  exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON ui_tree_state WHEN NEW.key = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The value 10 for "a" is written before "bad" is refused, so reading 1 afterwards takes a
  // rollback, not merely stopping early.
  auto failed = set_ui_tree_states_for_exit(db(), {{"a", "10"}, {"bad", "0"}, {"c", "3"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to save ui tree state: refused");
  EXPECT_EQ(stored("a"), "1");
  EXPECT_EQ(stored("c"), std::nullopt);
}

TEST_F(DbUiTreeStateTest, TheExitBatchWaitsOneSecondForTheWriteLockThenWritesNothing) {
  Connection blocker = hold_write_lock();
  auto result = set_ui_tree_states_for_exit(db(), {{"a", "1"}, {"b", "2"}});
  ASSERT_FALSE(result);
  // The error names the begin step, where the try form names the save: the batch asks for the
  // write lock before its first entry, so no entry was attempted.
  EXPECT_EQ(result.error(), "failed to begin ui state write transaction: database is locked");
  ASSERT_TRUE(blocker.exec("ROLLBACK"));
  EXPECT_EQ(stored("a"), std::nullopt);
  EXPECT_EQ(stored("b"), std::nullopt);
}

TEST_F(DbUiTreeStateTest, TheOwnConnectionsNeverCreateAMissingLibraryFile) {
  const auto& cases = quillmar::testing::library_file_removals();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, so what one removal does to the files cannot affect the next.
    const fs::path path = home() / c.name / "lib.db";
    open_library(path);
    c.take_away(path);
    ASSERT_FALSE(fs::exists(path));
    // Both calls run while the list is built, before the loop body looks at either result.
    for (const auto& result : {try_set_ui_tree_state(db(), "k", "1"), set_ui_tree_states_for_exit(db(), {{"k", "1"}})}) {
      ASSERT_FALSE(result);
      EXPECT_THAT(result.error(), StartsWith("failed to open ui state write connection: "));
    }
    EXPECT_FALSE(fs::exists(path));
  }
}

// A write made for one library while another is open lands in the one it was made for.
TEST_F(DbUiTreeStateTest, TheNamedLibraryIsWrittenWhicheverIsOpen) {
  const fs::path first = db_path();
  const fs::path second = home() / "second.db";
  // Opening the second library once creates it, so the write below finds a file and table there.
  // The first is then made current again.
  open_library(second);
  open_library(first);
  ASSERT_TRUE(try_set_ui_tree_state_in(db(), second, "k", R"({"for":"second"})"));
  EXPECT_EQ(stored("k"), std::nullopt);
  open_library(second);
  EXPECT_EQ(stored("k"), R"({"for":"second"})");
}

TEST(DbUiTreeStateMemory, AnInMemoryLibraryIsWrittenOnTheSharedConnectionEntryByEntry) {
  auto db = AppDb::open_at(":memory:");
  ASSERT_TRUE(db) << db.error();
  // An in-memory database belongs to its connection; a second connection to ":memory:" would get a
  // separate, empty database. The double dereference goes through the result and then the pointer
  // it holds.
  ASSERT_TRUE(try_set_ui_tree_state(**db, "tabs", "[1]"));
  auto created = (*db)->with_connection([](const Connection& conn) {
    return conn.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON ui_tree_state WHEN NEW.key = 'bad' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  ASSERT_TRUE(created) << created.error();

  // The same kind of batch as in the file-backed test, with a different outcome: "a" stays
  // written, and "c" is absent because writing stops at the first refusal.
  auto failed = set_ui_tree_states_for_exit(**db, {{"a", "1"}, {"bad", "2"}, {"c", "3"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to save ui tree state: refused");
  // Without an own connection there is no batch transaction: earlier entries stay.
  EXPECT_EQ(get_ui_tree_state(**db, "tabs").value_or(std::nullopt), "[1]");
  EXPECT_EQ(get_ui_tree_state(**db, "a").value_or(std::nullopt), "1");
  EXPECT_EQ(get_ui_tree_state(**db, "c").value_or(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quillmar::db
