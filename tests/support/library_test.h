#pragma once
// The base of the tests that work on a library: a fresh home folder (HOME and XDG_*
// point inside it) and a new library in it, opened before each test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::testing {

struct LibraryTestOptions {
  // The library's file name in the home folder.
  std::string file_name = "lib.db";
  // A new library holds a getting-started placeholder row; remove it before the test.
  bool empty_catalogue = false;
};

class LibraryTest : public ::testing::Test {
 protected:
  explicit LibraryTest(LibraryTestOptions options = {}) : options_(std::move(options)) {}

  // Opens the library; a fixture that prepares something first calls this after it
  // (under ASSERT_NO_FATAL_FAILURE).
  void SetUp() override;

  // Closes the library and opens the one at `path` (it may be the same file); a failure
  // is fatal.
  void open_library(const std::filesystem::path& path);

  db::AppDb& db() const { return *db_; }
  const std::shared_ptr<db::AppDb>& shared_db() const { return db_; }
  // Where the library was opened.
  const std::filesystem::path& db_path() const { return db_path_; }
  const std::filesystem::path& home() const { return home_.home(); }
  ScopedEnv& env() { return home_.env(); }

  // Runs SQL on the library; a failure is fatal and names the SQL.
  void exec(std::string_view sql) const;
  // Rows of a query, columns joined with '|' and NULL as "NULL".
  std::vector<std::string> rows(std::string_view sql) const;
  // The first column of the first row; nothing for no row or NULL.
  std::optional<std::string> text(std::string_view sql) const;
  // The same as a number; -1 for no row or NULL.
  int64_t number(std::string_view sql) const;

  // An asset row in the library (see the free insert_asset_row).
  void insert_asset_row(std::string_view id, std::string_view path, const AssetColumns& columns = {}) const;

 private:
  LibraryTestOptions options_;
  ScopedHome home_;
  std::filesystem::path db_path_;
  std::shared_ptr<db::AppDb> db_;
};

}  // namespace quillmar::testing
