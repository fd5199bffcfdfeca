#pragma once
// Small library files for the lifecycle tests: each holds one marker row in `meta`, so a test
// can tell which library ended up where.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/db/app_db.h"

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

}  // namespace quillmar::testing
