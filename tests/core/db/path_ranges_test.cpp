/*
 * One table of folder and path pairs goes through both the C++ range test and the SQL condition,
 * so a change made to only one of them fails here.
 */
#include "core/db/path_ranges.h"

#include <gtest/gtest.h>

#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

TEST(DbPathRanges, MatchesTheFolderAndItsDescendantsOnly) {
  struct Case {
    const char* folder;
    const char* path;
    bool inside;
  };
  // The folder name must match literally: read as a LIKE pattern, /lib/50% would take in
  // /lib/50x/x.wav.
  const Case cases[] = {
      {"/lib/a", "/lib/a", true},           {"/lib/a/", "/lib/a/x.wav", true},
      {"/lib/a", "/lib/ab/x.wav", false},   {"/lib/a", "/lib/a\\x.wav", true},
      {"/lib/50%", "/lib/50%/x.wav", true}, {"/lib/50%", "/lib/50x/x.wav", false},
      {"/lib/a_b", "/lib/axb/x.wav", false},{"/lib/音效", "/lib/音效/雷.wav", true},
      {"/", "/x.wav", true},                {"/lib/a", "/lib", false},
  };
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  for (const auto& c : cases) {
    auto range = folder_path_range(c.folder);
    EXPECT_EQ(path_in_folder_range(c.path, range), c.inside) << c.folder << " / " << c.path;
    // The five bounds sit at ?1 to ?5, so the path expression is ?6 and bind_all passes the path
    // last.
    auto stmt = conn->prepare("SELECT " + folder_path_range_condition("?6", 1));
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                               range.backslash_high, std::string(c.path)));
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_i64(0) != 0, c.inside) << "SQL: " << c.folder << " / " << c.path;
  }
}

}  // namespace
}  // namespace quillmar::db
