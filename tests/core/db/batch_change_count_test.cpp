// The change counter's asset, tag and value insert triggers taken out for one batch: when
// the batch takes them out, what it leaves behind (counter, triggers) and when it leaves them.
#include "core/db/batch_change_count.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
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

// Which of the two groups a batch took out.
struct Taken {
  bool rows = false;    // the tag and value triggers
  bool assets = false;  // the asset trigger
  bool operator==(const Taken&) const = default;
};

class BatchChangeCountTest : public testing::LibraryTest {
 protected:
  std::vector<std::string> counter_triggers() const {
    return rows("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%version_after_insert' "
                "ORDER BY name");
  }
  int64_t version() const { return number("SELECT value FROM meta WHERE key = 'assets_version'"); }

  // Inside a transaction of its own: begins, adds `rows` tag or value rows and
  // `asset_rows` asset rows, then finishes or rolls back.
  Taken run_batch(int64_t rows, bool finish, int64_t asset_rows = 0) {
    return db().with_connection([&](const Connection& conn) {
      auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
      EXPECT_TRUE(tx) << tx.error();
      auto count = BatchChangeCount::begin(conn);
      EXPECT_TRUE(count) << count.error();
      const Taken taken{count->active(), count->counts_asset_rows()};
      count->add(rows);
      count->add_asset_rows(asset_rows);
      if (!finish) return taken;  // the transaction's end rolls it back
      auto finished = count->finish(conn);
      EXPECT_TRUE(finished) << finished.error();
      auto committed = tx->commit();
      EXPECT_TRUE(committed) << committed.error();
      return taken;
    });
  }

  void replace_trigger(std::string_view name, std::string_view table) {
    exec(fmt::format("DROP TRIGGER {}", name));
    exec(fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} WHEN 1 BEGIN UPDATE meta SET value = "
                     "CAST(value AS INTEGER) + 1 WHERE key = 'assets_version'; END",
                     name, table));
  }
};

constexpr Taken kBoth{true, true};

TEST_F(BatchChangeCountTest, APlainLibraryMovesTheCounterOnceByTheRowsAndKeepsItsTriggers) {
  const auto triggers = counter_triggers();
  ASSERT_EQ(triggers.size(), 3u);
  const int64_t before = version();
  EXPECT_EQ(run_batch(7, true, 2), kBoth);
  EXPECT_EQ(version(), before + 9);
  EXPECT_EQ(counter_triggers(), triggers);

  EXPECT_EQ(run_batch(0, true), kBoth);
  EXPECT_EQ(version(), before + 9);

  // A rollback takes the dropped triggers back and the counter stays.
  EXPECT_EQ(run_batch(5, false, 3), kBoth);
  EXPECT_EQ(version(), before + 9);
  EXPECT_EQ(counter_triggers(), triggers);
}

TEST_F(BatchChangeCountTest, OtherTriggerTextsOrAMissingTriggerAreLeftToCount) {
  const int64_t before = version();
  replace_trigger("asset_tags_version_after_insert", "asset_tags");
  const auto changed = counter_triggers();
  EXPECT_EQ(run_batch(4, true, 2), (Taken{false, true}));  // the asset group is counted on its own
  EXPECT_EQ(version(), before + 2);
  EXPECT_EQ(counter_triggers(), changed);

  exec("DROP TRIGGER asset_tags_version_after_insert");
  const auto fewer = counter_triggers();
  EXPECT_EQ(run_batch(4, true, 1), (Taken{false, true}));
  EXPECT_EQ(version(), before + 3);
  EXPECT_EQ(counter_triggers(), fewer);

  replace_trigger("assets_version_after_insert", "assets");
  const auto neither = counter_triggers();
  EXPECT_EQ(run_batch(4, true, 1), (Taken{false, false}));
  EXPECT_EQ(version(), before + 3);
  EXPECT_EQ(counter_triggers(), neither);
}

TEST_F(BatchChangeCountTest, AnOtherAssetTriggerLeavesTheTagAndValueTriggersCounted) {
  const int64_t before = version();
  replace_trigger("assets_version_after_insert", "assets");
  const auto changed = counter_triggers();
  EXPECT_EQ(run_batch(4, true, 2), (Taken{true, false}));
  EXPECT_EQ(version(), before + 4);
  EXPECT_EQ(counter_triggers(), changed);
}

}  // namespace
}  // namespace quillmar::db
