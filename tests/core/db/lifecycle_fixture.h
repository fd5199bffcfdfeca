#pragma once
// Small library files for the lifecycle tests: each holds one marker row in `meta`, so a test
// can tell which library ended up where.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/db/files.h"
#include "tests/support/test_env.h"

namespace quillmar::testing {

// A library file with the current schema and the marker `marker` in `meta`, closed again.
inline void make_marker_library(const std::filesystem::path& path, std::string_view marker) {
  auto db = db::AppDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
  auto wrote = (*db)->with_connection([&](const db::Connection& conn) {
    return conn.exec(fmt::format(
        "INSERT INTO meta (key, value) VALUES ('test_marker', '{}')", marker));
  });
  ASSERT_TRUE(wrote) << wrote.error();
}

// The marker of the open library ("<none>" when it has none).
inline std::string marker_of(const db::AppDb& db) {
  auto id = db.with_read_connection("test",
                                    [](const db::Connection& conn) { return conn.query_text("SELECT value FROM meta WHERE key = 'test_marker'"); });
  return id && *id ? **id : std::string("<none>");
}

// A database folder "dbs" in a fresh home holding the libraries `open_name` (open, and
// recorded as current) and `other_name`, each with its name in lower case as marker.
struct LibraryFolder {
  ScopedHome home;
  std::filesystem::path folder = home.home() / "dbs";
  std::shared_ptr<db::AppDb> db;

  LibraryFolder(std::string_view open_name, std::string_view other_name) {
    make_marker_library(folder / fmt::format("{}.db", open_name), text::ascii_lowercase(open_name));
    make_marker_library(folder / fmt::format("{}.db", other_name), text::ascii_lowercase(other_name));
    auto opened = db::AppDb::open_at(folder / fmt::format("{}.db", open_name));
    EXPECT_TRUE(opened) << opened.error();
    db = *opened;
    EXPECT_TRUE(db::save_current_database_name(folder / fmt::format("{}.db", open_name)));
  }
};

}  // namespace quillmar::testing
