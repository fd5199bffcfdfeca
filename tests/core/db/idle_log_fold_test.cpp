// The library's log is folded into its file once it has stayed unchanged for the quiet
// spell, on the injected clock; a write within the spell starts it again.
#include "core/db/idle_log_fold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/db/app_db.h"
#include "core/db/files.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::db {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

void write_row(const AppDb& db, const std::string& value) {
  auto written = db.with_connection([&](const Connection& conn) {
    return conn.exec("CREATE TABLE IF NOT EXISTS idle_rows(x TEXT); INSERT INTO idle_rows VALUES ('" + value + "')");
  });
  ASSERT_TRUE(written) << written.error();
}

TEST(IdleLogFoldTest, TheLogIsFoldedAfterAQuietSpellAndAWriteStartsTheSpellAgainWithTheWorkerAsleepBetweenLooks) {
  TempDir dir;
  const auto path = dir.path() / "Sounds.db";
  auto opened = AppDb::open_at(path);
  ASSERT_TRUE(opened) << opened.error();
  std::shared_ptr<AppDb> db = std::move(*opened);
  write_row(*db, "first");
  ASSERT_GT(wal_file_size(path), 0u);

  auto clock = std::make_shared<clock::ManualSteadyClock>();
  IdleLogFold fold(db, clock, 60s, 5s);
  // Between looks the worker sleeps on the clock: a clock standing still, as in every
  // backend test, costs it no wake-ups.
  ASSERT_TRUE(testing::wait_until([&] { return clock->sleepers() == 1; }));
  // Advances the clock and waits until the worker has looked at the log after it and gone
  // back to sleep.
  const auto advance = [&](std::chrono::seconds by) {
    const auto seen = fold.looks();
    clock->advance(by);
    ASSERT_TRUE(testing::wait_until([&] { return fold.looks() > seen && clock->sleepers() == 1; }));
  };

  advance(30s);
  EXPECT_GT(wal_file_size(path), 0u) << "half the quiet spell";
  write_row(*db, "second");
  advance(31s);
  EXPECT_GT(wal_file_size(path), 0u) << "a write 31 s ago";
  clock->advance(60s);
  EXPECT_TRUE(testing::wait_until([&] { return wal_file_size(path) == 0; }));
  // Both rows are in the file itself.
  auto rows = db->with_connection([](const Connection& conn) { return conn.query_i64("SELECT count(*) FROM idle_rows"); });
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->value_or(0), 2);
}

}  // namespace
}  // namespace quillmar::db
