// The window's edits of a sound run on the library's write connection while other
// connections of the same program (the session, the playback counts) commit beside them.
// A transaction that read the library before its first write would find that write
// refused at once (the snapshot it read is no longer the newest), without the busy
// time-out, and the user's edit would be lost with "database is locked".
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/asset_fields.h"
#include "core/annotations/asset_marks.h"
#include "core/annotations/asset_tags.h"
#include "core/db/connection.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

// Another connection that tries to commit at the start of every statement the write
// connection runs inside a transaction, which is where the commits of the window's other
// connections can land.
class CommitsBeside {
 public:
  CommitsBeside(const AppDb& db, const std::filesystem::path& path) : db_(db) {
    auto conn = open_store_write_connection(path, 0);
    EXPECT_TRUE(conn) << conn.error();
    if (conn) other_ = std::move(*conn);
    db_.with_connection([&](const Connection& conn) {
      sqlite3_trace_v2(conn.get(), SQLITE_TRACE_STMT, &CommitsBeside::on_statement, this);
    });
  }
  ~CommitsBeside() {
    db_.with_connection([](const Connection& conn) { sqlite3_trace_v2(conn.get(), 0, nullptr, nullptr); });
  }
  CommitsBeside(const CommitsBeside&) = delete;
  CommitsBeside& operator=(const CommitsBeside&) = delete;

  int attempts() const { return attempts_; }

 private:
  static int on_statement(unsigned, void* self, void*, void* sql) {
    static_cast<CommitsBeside*>(self)->seen(static_cast<const char*>(sql));
    return 0;
  }
  void seen(std::string_view sql) {
    if (sql.starts_with("BEGIN")) {
      inside_ = true;
      return;
    }
    if (sql.starts_with("COMMIT") || sql.starts_with("ROLLBACK")) inside_ = false;
    if (!inside_ || !other_) return;
    ++attempts_;
    // Refused while the write connection holds the write lock, which is the point.
    (void)other_.exec("INSERT INTO ui_tree_state (key, json, updated_at) VALUES ('beside', '1', datetime('now')) "
                      "ON CONFLICT(key) DO UPDATE SET json = CAST(json AS INTEGER) + 1");
  }

  const AppDb& db_;
  Connection other_;
  bool inside_ = false;
  int attempts_ = 0;
};

class WritesBesideAnotherWriterTest : public testing::LibraryTest {
 protected:
  WritesBesideAnotherWriterTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    insert_asset_row("id:a", "/lib/a.wav", {{"local_id", "1"}, {"filename", "'a.wav'"}});
  }
};

TEST_F(WritesBesideAnotherWriterTest, AnEditIsKeptWhenAnotherConnectionCommitsWhileItRuns) {
  struct Case {
    std::string name;
    std::function<Result<void>(const AppDb&)> edit;
    std::string check_sql;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"super tags", [](const AppDb& db) { return set_asset_supertags(db, "/lib/a.wav", "whoosh"); },
       "SELECT super_tag FROM assets WHERE path = '/lib/a.wav'", "whoosh"},
      {"a metadata field",
       [](const AppDb& db) { return set_asset_metadata_field(db, "/lib/a.wav", "artist", "Someone"); },
       "SELECT artist FROM assets WHERE path = '/lib/a.wav'", "Someone"},
      {"a tag renamed everywhere",
       [](const AppDb& db) -> Result<void> {
         auto renamed = rename_asset_tag(db, "rain", "storm");
         if (!renamed) return err(renamed.error());
         return ok();
       },
       "SELECT super_tag FROM assets WHERE path = '/lib/a.wav'", "storm"},
      {"a favourite", [](const AppDb& db) { return set_asset_favorite(db, "/lib/a.wav", true); },
       "SELECT is_favorite FROM assets WHERE path = '/lib/a.wav'", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_asset_supertags(db(), "/lib/a.wav", "rain"));
    // A connection that has not yet used the full-text index, as the window's is at start:
    // preparing the first statement that reaches it reads the library.
    ASSERT_NO_FATAL_FAILURE(open_library(db_path()));
    {
      CommitsBeside beside(db(), db_path());
      auto edited = c.edit(db());
      EXPECT_GT(beside.attempts(), 0);
      if (!edited) {
        ADD_FAILURE() << edited.error();
        continue;
      }
    }
    EXPECT_EQ(text(c.check_sql), c.expected);
  }
}

}  // namespace
}  // namespace quillmar::db
