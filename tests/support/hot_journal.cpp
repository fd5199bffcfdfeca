#include "tests/support/hot_journal.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>

#include "core/db/app_db.h"
#include "core/db/files.h"
#include "core/runtime/process_utils.h"
#include "tests/support/library_fixture.h"

namespace quillmar::testing {

namespace fs = std::filesystem;

void make_library_of_rows(const fs::path& path, int64_t rows) {
  auto db = db::AppDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
  exec_sql(**db, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})"
                             " INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at,"
                             " parse_status) SELECT printf('a%d', i), i, printf('/lib/s%d.wav', i),"
                             " printf('s%d.wav', i), datetime('now'), datetime('now'), 'ok' FROM n",
                             rows));
}

void kill_writer_mid_transaction(const fs::path& path, const fs::path& scratch) {
  const fs::path script = scratch / "kill-mid-transaction.sql";
  {
    std::ofstream out(script);
    out << "PRAGMA journal_mode = DELETE;\nPRAGMA cache_size = 8;\nBEGIN;\nREINDEX;\n.shell kill -9 $PPID\n";
  }
  auto run = process_utils::run_command(
      process_utils::Command("sqlite3").args({"-bail", path.native(), ".read '" + script.native() + "'"}));
  (void)run;
  fs::remove(script);
  ASSERT_GT(fs::file_size(db::database_sidecar_path(path, "journal")), 4096u) << "the writer left no journal";
}

void plant_foreign_hot_journal(const fs::path& library, const fs::path& scratch) {
  const fs::path other = scratch / "Other.db";
  make_library_of_rows(other, 3000);
  kill_writer_mid_transaction(other, scratch);
  fs::rename(db::database_sidecar_path(other, "journal"), db::database_sidecar_path(library, "journal"));
  fs::remove(other);
}

}  // namespace quillmar::testing
