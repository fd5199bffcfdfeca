/*
 * Lets tests read and write a library and its waveform cache with plain SQL, turning database
 * errors into test failures. Helpers that return a value use EXPECT and fall back to what they
 * have, because GoogleTest's ASSERT macros need a void function. The void helpers use ASSERT,
 * which leaves only the helper itself, so a test that must stop has to check for the failure.
 */
#include "tests/support/library_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::testing {

std::vector<std::string> query_rows(const db::Connection& conn, std::string_view sql, std::string_view null_text) {
  std::vector<std::string> rows;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error();
  if (!stmt) return rows;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << sql << ": " << row.error();
    // An error has to end the loop just as the last row does, since EXPECT only records it. The
    // rows read so far are returned.
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) line += '|';
      // With `null_text` "-", the row (1, NULL, 'a') becomes "1|-|a". A '|' inside a value is not
      // escaped.
      line += stmt->is_null(i) ? std::string(null_text) : stmt->column_text(i);
    }
    rows.push_back(line);
  }
  return rows;
}

std::vector<std::string> query_rows(const db::AppDb& db, std::string_view sql) {
  return db.with_connection([&](const db::Connection& conn) { return query_rows(conn, sql); });
}

std::optional<std::string> query_text(const db::Connection& conn, std::string_view sql) {
  auto value = conn.query_text(sql);
  EXPECT_TRUE(value) << sql << ": " << value.error();
  return value ? *value : std::nullopt;
}

int64_t query_number(const db::Connection& conn, std::string_view sql) {
  auto value = conn.query_i64(sql);
  EXPECT_TRUE(value) << sql << ": " << value.error();
  // -1 stands for a failed query and for a missing value alike, but only the failed query fails
  // the test.
  return value && *value ? **value : -1;
}

void exec_sql(const db::Connection& conn, std::string_view sql) {
  auto done = conn.exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error();
}

void exec_sql(const db::AppDb& db, std::string_view sql) {
  db.with_connection([&](const db::Connection& conn) { exec_sql(conn, sql); });
}

void insert_asset_row(const db::AppDb& db, std::string_view id, std::string_view path, const AssetColumns& columns) {
  // Values are SQL expressions pasted into the statement, so text brings its own quotes. The first
  // `local_id` in an empty table is 0 + 1 = 1. An override of `path` that drops ?2 would leave the
  // second bound value without a parameter.
  AssetColumns all = {{"id", "?1"},
                      {"local_id", "(SELECT COALESCE(MAX(local_id), 0) + 1 FROM assets)"},
                      {"path", "?2"},
                      {"filename", "'f.wav'"},
                      {"imported_at", "datetime('now')"},
                      {"updated_at", "datetime('now')"},
                      {"parse_status", "'ok'"}};
  for (const auto& [name, value] : columns) {
    // A given column replaces its default, so no column is named twice; if the caller repeats one,
    // the last value wins.
    auto same = std::find_if(all.begin(), all.end(), [&](const auto& column) { return column.first == name; });
    if (same == all.end()) all.emplace_back(name, value);
    else same->second = value;
  }
  std::string names;
  std::string values;
  for (const auto& [name, value] : all) {
    names += (names.empty() ? "" : ", ") + name;
    values += (values.empty() ? "" : ", ") + value;
  }
  const std::string sql = "INSERT INTO assets (" + names + ") VALUES (" + values + ")";
  // The error travels out as a Result because ASSERT cannot be used in a lambda that returns a
  // value.
  auto done = db.with_connection([&](const db::Connection& conn) -> Result<void> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return err(stmt.error());
    if (auto bound = stmt->bind_all(id, path); !bound) return bound;
    return stmt->run();
  });
  ASSERT_TRUE(done) << sql << ": " << done.error();
}

std::vector<std::string> waveform_cache_rows(const db::AppDb& db) {
  return db.with_waveform_cache([](WaveformCacheStore& store) {
    return store.with_write_connection([](const db::Connection& conn) {
      // Sorting on the joined text puts v2 rows first, for example "v2:/a.wav" before
      // "v3:id1:/a.wav".
      return query_rows(conn,
                        "SELECT 'v3:' || asset_id || ':' || path FROM waveform_cache_v3 "
                        "UNION ALL SELECT 'v2:' || path FROM waveform_cache_v2 ORDER BY 1");
    });
  });
}

void insert_waveform_cache_rows(const db::AppDb& db, std::string_view asset_id, std::string_view path) {
  auto done = db.with_waveform_cache([&](WaveformCacheStore& store) {
    return store.with_write_connection([&](const db::Connection& conn) -> Result<void> {
      // Only the asset id and path vary; the other values are fixed fillers, with one zero byte as
      // the peaks.
      auto v3 = conn.prepare(
          "INSERT INTO waveform_cache_v3 (asset_id, path, content_revision, file_mtime, file_size, duration, "
          "sample_rate, channels, resolution, peaks_blob, updated_at) "
          "VALUES (?1, ?2, 'rev', 1, 1, 1.0, 48000, 2, 600, x'00', datetime('now'))");
      if (!v3) return err(v3.error());
      if (auto r = v3->bind_all(asset_id, path); !r) return r;
      if (auto r = v3->run(); !r) return r;
      auto v2 = conn.prepare(
          "INSERT INTO waveform_cache_v2 (path, file_mtime, file_size, duration, sample_rate, channels, "
          "resolution, peaks_blob, updated_at) VALUES (?1, 1, 1, 1.0, 48000, 2, 600, x'00', datetime('now'))");
      if (!v2) return err(v2.error());
      if (auto r = v2->bind(1, path); !r) return r;
      return v2->run();
    });
  });
  ASSERT_TRUE(done) << done.error();
}

const std::vector<LibraryFileRemoval>& library_file_removals() {
  static const std::vector<LibraryFileRemoval> removals = {
      {"deleted", [](const std::filesystem::path& path) { std::filesystem::remove(path); }},
      {"renamed",
       [](const std::filesystem::path& path) {
         // SQLite finds the side files by the database's name, so they are renamed along with it.
         // Either may be absent, hence the ignored error, which also hides a failed rename of the
         // database itself.
         for (const std::string suffix : {"", "-wal", "-shm"}) {
           std::error_code ignored;
           std::filesystem::rename(path.string() + suffix, path.parent_path() / ("renamed.db" + suffix), ignored);
         }
       }},
  };
  return removals;
}

}  // namespace quillmar::testing
