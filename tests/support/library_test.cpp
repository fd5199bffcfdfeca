/*
 * Opens the library a test works on and passes its SQL to the shared query helpers: `exec` and
 * `rows` hand over the library itself, `text` and `number` borrow a connection for one query.
 */
#include "tests/support/library_test.h"

namespace quillmar::testing {

void LibraryTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(open_library(home() / options_.file_name));
  if (options_.empty_catalogue) exec("DELETE FROM assets");
}

void LibraryTest::open_library(const std::filesystem::path& path) {
  // Lets go of the old library before opening, as `path` may be the same file; a copy taken from
  // `shared_db()` still keeps it open. After a failed open `db_` stays null.
  db_.reset();
  auto opened = db::AppDb::open_at(path);
  ASSERT_TRUE(opened) << path << ": " << opened.error();
  db_ = std::move(*opened);
  db_path_ = path;
}

void LibraryTest::exec(std::string_view sql) const { exec_sql(*db_, sql); }

std::vector<std::string> LibraryTest::rows(std::string_view sql) const { return query_rows(*db_, sql); }

std::optional<std::string> LibraryTest::text(std::string_view sql) const {
  return db_->with_connection([&](const db::Connection& conn) { return query_text(conn, sql); });
}

int64_t LibraryTest::number(std::string_view sql) const {
  return db_->with_connection([&](const db::Connection& conn) { return query_number(conn, sql); });
}

void LibraryTest::insert_asset_row(std::string_view id, std::string_view path, const AssetColumns& columns) const {
  quillmar::testing::insert_asset_row(*db_, id, path, columns);
}

}  // namespace quillmar::testing
