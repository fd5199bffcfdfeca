// The change counter's tag and value insert triggers taken out for one batch: when the
// batch takes them out, what it leaves behind (counter, triggers) and when it leaves them.
#include "core/db/batch_change_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

TEST(BatchChangeCountTextTest, OnlyTheOneStepPerInsertedRowIsPlain) {
  const std::string step = "UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version';";
  struct Case {
    std::string sql;
    bool plain;
  };
  const Case cases[] = {
      {"CREATE TRIGGER t AFTER INSERT ON asset_tags BEGIN " + step + " END", true},
      {"CREATE TRIGGER t\nAFTER INSERT ON asset_tags\nBEGIN\n  " + step + "\nEND", true},
      {"  CREATE TRIGGER t \t AFTER INSERT ON asset_tags BEGIN " + step + " END  ", true},
      {"CREATE TRIGGER t AFTER INSERT ON asset_tags WHEN 1 BEGIN " + step + " END", false},
      {"CREATE TRIGGER t AFTER INSERT ON asset_tags BEGIN " + step + " " + step + " END", false},
      {"CREATE TRIGGER t AFTER INSERT ON asset_tags BEGIN UPDATE meta SET value = CAST(value AS INTEGER) + 2 "
       "WHERE key = 'assets_version'; END",
       false},
      {"CREATE TRIGGER t AFTER INSERT ON assets BEGIN " + step + " END", false},
      {"CREATE TRIGGER u AFTER INSERT ON asset_tags BEGIN " + step + " END", false},
      {"CREATE TRIGGER t AFTER DELETE ON asset_tags BEGIN " + step + " END", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_insert_counter_trigger(c.sql, "t", "asset_tags"), c.plain) << c.sql;
}

class BatchChangeCountTest : public testing::LibraryTest {
 protected:
  std::vector<std::string> counter_triggers() const {
    return rows("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%version_after_insert' "
                "ORDER BY name");
  }
  int64_t version() const { return number("SELECT value FROM meta WHERE key = 'assets_version'"); }

  // Inside a transaction of its own: begins, adds `rows`, then finishes or rolls back.
  bool run_batch(int64_t rows, bool finish) {
    return db().with_connection([&](const Connection& conn) {
      auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
      EXPECT_TRUE(tx) << tx.error();
      auto count = BatchChangeCount::begin(conn);
      EXPECT_TRUE(count) << count.error();
      const bool active = count->active();
      count->add(rows);
      if (!finish) return active;  // the transaction's end rolls it back
      auto finished = count->finish(conn);
      EXPECT_TRUE(finished) << finished.error();
      auto committed = tx->commit();
      EXPECT_TRUE(committed) << committed.error();
      return active;
    });
  }
};

TEST_F(BatchChangeCountTest, APlainLibraryMovesTheCounterOnceByTheRowsAndKeepsItsTriggers) {
  const auto triggers = counter_triggers();
  ASSERT_EQ(triggers.size(), 3u);  // the assets' own stays in place throughout
  const int64_t before = version();
  EXPECT_TRUE(run_batch(7, true));
  EXPECT_EQ(version(), before + 7);
  EXPECT_EQ(counter_triggers(), triggers);

  EXPECT_TRUE(run_batch(0, true));
  EXPECT_EQ(version(), before + 7);

  // A rollback takes the dropped triggers back and the counter stays.
  EXPECT_TRUE(run_batch(5, false));
  EXPECT_EQ(version(), before + 7);
  EXPECT_EQ(counter_triggers(), triggers);
}

TEST_F(BatchChangeCountTest, OtherTriggerTextsOrAMissingTriggerAreLeftToCount) {
  const int64_t before = version();
  exec("DROP TRIGGER asset_tags_version_after_insert");
  exec("CREATE TRIGGER asset_tags_version_after_insert AFTER INSERT ON asset_tags WHEN NEW.tag != 'quiet' BEGIN "
       "UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version'; END");
  const auto changed = counter_triggers();
  EXPECT_FALSE(run_batch(4, true));
  EXPECT_EQ(version(), before);
  EXPECT_EQ(counter_triggers(), changed);

  exec("DROP TRIGGER asset_tags_version_after_insert");
  const auto fewer = counter_triggers();
  EXPECT_FALSE(run_batch(4, true));
  EXPECT_EQ(version(), before);
  EXPECT_EQ(counter_triggers(), fewer);
}

}  // namespace
}  // namespace quillmar::db
