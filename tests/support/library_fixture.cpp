#include "tests/support/library_fixture.h"

#include <gtest/gtest.h>

namespace quillmar::testing {

std::vector<std::string> query_rows(const db::Connection& conn, const std::string& sql) {
  std::vector<std::string> rows;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error();
  if (!stmt) return rows;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << sql << ": " << row.error();
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) line += '|';
      line += stmt->is_null(i) ? "NULL" : stmt->column_text(i);
    }
    rows.push_back(line);
  }
  return rows;
}

std::vector<std::string> query_rows(const db::AppDb& db, const std::string& sql) {
  return db.with_connection([&](const db::Connection& conn) { return query_rows(conn, sql); });
}

void exec_sql(const db::AppDb& db, const std::string& sql) {
  auto done = db.with_connection([&](const db::Connection& conn) { return conn.exec(sql); });
  ASSERT_TRUE(done) << sql << ": " << done.error();
}

std::vector<std::string> waveform_cache_rows(const db::AppDb& db) {
  return db.with_waveform_cache([](WaveformCacheStore& store) {
    return store.with_write_connection([](const db::Connection& conn) {
      return query_rows(conn,
                        "SELECT 'v3:' || asset_id || ':' || path FROM waveform_cache_v3 "
                        "UNION ALL SELECT 'v2:' || path FROM waveform_cache_v2 ORDER BY 1");
    });
  });
}

const std::vector<LibraryFileRemoval>& library_file_removals() {
  static const std::vector<LibraryFileRemoval> removals = {
      {"deleted", [](const std::filesystem::path& path) { std::filesystem::remove(path); }},
      {"renamed",
       [](const std::filesystem::path& path) {
         for (const std::string suffix : {"", "-wal", "-shm"}) {
           std::error_code ignored;
           std::filesystem::rename(path.string() + suffix, path.parent_path() / ("renamed.db" + suffix), ignored);
         }
       }},
  };
  return removals;
}

}  // namespace quillmar::testing
