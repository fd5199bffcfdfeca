#include "core/db/full_text_fill.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/migrations.h"
#include "core/db/schema.h"
#include "core/db/search_index_rebuild.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

using Rows = std::vector<std::string>;

// 3,000 assets with long descriptions, so the rows reach the thread in several chunks;
// every seventh a placeholder and every eleventh deleted (both left out of the index),
// CJK text in a translated column of every third, and empty columns.
constexpr std::string_view kAssets =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
    "INSERT INTO assets (id, local_id, path, filename, description, keywords_tr, category, parse_status, "
    "deleted_at, imported_at, updated_at) "
    "SELECT 'a' || i, i, '/lib/' || i || '.wav', 'take ' || i || '.wav', "
    "printf('%.400c door slam number %d', 'x', i), CASE WHEN i % 3 = 0 THEN '雷声' || i END, "
    "CASE WHEN i % 2 = 0 THEN 'DOORS' END, CASE WHEN i % 7 = 0 THEN 'placeholder' ELSE 'ok' END, "
    "CASE WHEN i % 11 = 0 THEN 'deleted' END, 't', 't' FROM n";

class BackgroundFullTextFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_configured_connection(dir_.path() / "library.db", "database", MmapPolicy::FromEnvironment);
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    ASSERT_NO_ERROR(init_schema(conn_));
    exec(kAssets);
  }

  void exec(std::string_view sql) { testing::exec_sql(conn_, sql); }
  Rows rows(std::string_view sql) { return testing::query_rows(conn_, sql, "-"); }

  // The state the upgrade starts the fill from: the index created anew and emptied.
  void recreate_empty_index() {
    exec("DROP TABLE assets_fts");
    exec(fts_schema_sql());
    exec("INSERT INTO assets_fts(assets_fts) VALUES('delete-all')");
  }

  // Every row of the index's own tables.
  std::string image() {
    std::string out;
    for (const auto& row : rows("SELECT id, hex(block) FROM assets_fts_data ORDER BY id")) out += row + "\n";
    for (const auto& row : rows("SELECT segid, hex(term), pgno FROM assets_fts_idx ORDER BY 1, 2")) out += row + "\n";
    for (const auto& row : rows("SELECT id, hex(sz) FROM assets_fts_docsize ORDER BY id")) out += row + "\n";
    return out;
  }

  // The index the refill statement builds, taken back afterwards.
  std::string in_place_image() {
    exec("SAVEPOINT reference");
    recreate_empty_index();
    exec(fts_repopulate_sql());
    std::string built = image();
    exec("ROLLBACK TO reference; RELEASE reference");
    return built;
  }

  std::unique_ptr<BackgroundFullTextFill> start() {
    auto started = BackgroundFullTextFill::start(conn_);
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }

  // One entry per visible row and FTS5's own consistency check (which also compares
  // every entry with its row in `assets`).
  void expect_index_matches_assets() {
    EXPECT_EQ(rows("SELECT id FROM assets_fts_docsize ORDER BY id"),
              rows("SELECT rowid FROM assets WHERE " + std::string(VISIBLE_ASSET_FTS_CONDITION) + " ORDER BY rowid"));
    auto checked = conn_.exec("INSERT INTO assets_fts(assets_fts) VALUES('integrity-check')");
    EXPECT_TRUE(checked) << checked.error();
  }

  Rows search(std::string_view query) {
    return rows("SELECT assets.id FROM assets_fts JOIN assets ON assets.rowid = assets_fts.rowid WHERE assets_fts "
                "MATCH '" +
                std::string(query) + "' ORDER BY assets.rowid");
  }

  testing::TempDir dir_;
  Connection conn_;
};

TEST_F(BackgroundFullTextFillTest, BuildsTheIndexTheRefillStatementBuildsAndLaterWritesFollowIt) {
  const std::string reference = in_place_image();

  exec("BEGIN");
  recreate_empty_index();
  auto fill = start();
  ASSERT_NE(fill, nullptr);
  ASSERT_NO_ERROR(fill->finish(conn_));
  exec("COMMIT");

  EXPECT_EQ(image(), reference);
  expect_index_matches_assets();
  // One CJK character finds its text only when segment_cjk split it from the next.
  EXPECT_EQ(search("雷"), rows("SELECT id FROM assets WHERE keywords_tr IS NOT NULL AND " +
                               std::string(VISIBLE_ASSET_FTS_CONDITION) + " ORDER BY rowid"));
  EXPECT_EQ(search("number AND 1234"), (Rows{"a1234"}));

  // The library's own connection goes on writing through the triggers.
  exec("UPDATE assets SET filename = 'zebra crossing.wav' WHERE local_id = 2");
  exec("DELETE FROM assets WHERE local_id = 4");
  EXPECT_EQ(search("zebra"), (Rows{"a2"}));
  EXPECT_EQ(search("number AND 4"), Rows{});
  expect_index_matches_assets();
}

TEST_F(BackgroundFullTextFillTest, AWriteToTheIndexWhileItIsBuiltMakesTheFillRunInPlace) {
  exec("BEGIN");
  recreate_empty_index();
  auto fill = start();
  ASSERT_NE(fill, nullptr);
  // The rows the thread has are now out of date for this asset.
  exec("UPDATE assets SET filename = 'zebra crossing.wav' WHERE local_id = 2");
  ASSERT_NO_ERROR(fill->finish(conn_));
  exec("COMMIT");

  EXPECT_EQ(search("zebra"), (Rows{"a2"}));
  expect_index_matches_assets();
  EXPECT_EQ(image(), in_place_image());
}

// A step that rebuilt a table could take the watch's triggers with it; then nothing can
// tell whether the rows changed.
TEST_F(BackgroundFullTextFillTest, AWatchNoLongerWholeMakesTheFillRunInPlace) {
  exec("BEGIN");
  recreate_empty_index();
  auto fill = start();
  ASSERT_NE(fill, nullptr);
  exec("DROP TRIGGER temp.quillmar_fts_fill_watch_au");
  exec("UPDATE assets SET filename = 'zebra crossing.wav' WHERE local_id = 2");
  ASSERT_NO_ERROR(fill->finish(conn_));
  exec("COMMIT");

  EXPECT_EQ(search("zebra"), (Rows{"a2"}));
  expect_index_matches_assets();
}

TEST_F(BackgroundFullTextFillTest, NoVisibleRowStartsNoThread) {
  exec("UPDATE assets SET deleted_at = 'deleted'");
  exec("BEGIN");
  recreate_empty_index();
  auto started = BackgroundFullTextFill::start(conn_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, nullptr);
  exec("COMMIT");
}

TEST_F(BackgroundFullTextFillTest, AFillDroppedUnfinishedStopsAndLeavesTheIndexAlone) {
  exec("BEGIN");
  recreate_empty_index();
  const std::string empty = image();
  start().reset();
  EXPECT_EQ(image(), empty);
  exec("ROLLBACK");
}

}  // namespace
}  // namespace quillmar::db
