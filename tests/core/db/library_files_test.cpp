// The library list, the bundle helpers and the prewarm of the other libraries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/files.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// Keeps the order of the list, so comparing the result checks the sorting as well as which
// libraries were kept.
std::vector<std::string> names_of(const std::vector<DatabaseInfoDto>& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry.name);
  return names;
}

// The order ignores letter case: a plain byte comparison would put "Beta" and "Gamma" ahead of
// "alpha". The names are returned as spelled on disk, without their extension.
TEST(DbLibraryFilesTest, ListingKeepsLibrariesOnlyInLoweredNameOrder) {
  ScopedHome home;
  const fs::path folder = home.home() / "dbs";
  auto db = AppDb::open_at(folder / "Beta.db");
  ASSERT_TRUE(db) << db.error();
  // One of the two rows is a placeholder. The listing below reports 1 asset for Beta, so
  // placeholder rows are not counted.
  ASSERT_TRUE((*db)->with_connection([](const Connection& conn) {
    return conn.exec(
        "INSERT INTO assets (id, path, filename, parse_status, imported_at, updated_at) VALUES"
        " ('a', '/x/a.wav', 'a.wav', 'ok', '', ''), ('b', '/x/b.wav', 'b.wav', 'placeholder', '', '')");
  }));
  write_file(folder / "alpha.sqlite", "");
  write_file(folder / "Gamma.SQLITE3", "");
  write_file(folder / "notes.txt", "");
  // The stem of this name is "Drums.db", which still ends in a library extension. The next name is
  // refused for its leading space.
  write_file(folder / "Drums.db.db", "");
  write_file(folder / " Lead.db", "");
  // A fitting extension is not enough: a folder named like a library must not be listed.
  fs::create_directory(folder / "Delta.db");
  write_file(home.home() / "elsewhere" / "Linked.db", "");
  fs::create_symlink(home.home() / "elsewhere" / "Linked.db", folder / "linked.db");

  auto list = (*db)->list_databases();
  ASSERT_TRUE(list) << list.error();
  // The waveform cache beside Beta.db, the text file, the folder and the two unclean
  // names are left out; the link to a regular file is a library.
  EXPECT_EQ(names_of(*list), (std::vector<std::string>{"alpha", "Beta", "Gamma", "linked"}));
  for (const auto& entry : *list) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.is_current, entry.name == "Beta");
    // -1 means "not counted" and is different from an empty library's 0. Only the open library
    // gets a real count here.
    EXPECT_EQ(entry.asset_count, entry.name == "Beta" ? 1 : -1);
    EXPECT_TRUE(entry.modified_at_ms.has_value());
  }
  EXPECT_EQ(list->at(1).path, (folder / "Beta.db").string());
  EXPECT_GT(list->at(1).size_bytes, 0u);
}

TEST(DbLibraryFilesTest, NamesAndCompanionPaths) {
  // Spaces around the stem are trimmed, and when nothing remains, as in the next two cases, the
  // name falls back to "library".
  EXPECT_EQ(database_stem_name("/x/ Drums .db"), "Drums");
  EXPECT_EQ(database_stem_name("/x/ .db"), "library");
  EXPECT_EQ(database_stem_name("/"), "library");
  // The suffix goes after the whole file name, extension included, which is how SQLite names these
  // companions.
  EXPECT_EQ(database_sidecar_path("/x/Drums.db", "wal"), fs::path("/x/Drums.db-wal"));
  // A name that is not UTF-8 keeps its bytes, so its companions are found.
  EXPECT_EQ(database_sidecar_path("/x/\xff.db", "shm").native(), "/x/\xff.db-shm");

  TempDir dir;
  const fs::path lib = dir.path() / "Drums.db";
  EXPECT_FALSE(database_bundle_exists(lib));
  EXPECT_EQ(wal_file_size(lib), 0u);
  // Only the "-wal" exists now, without a main file. That already counts as a bundle, so a
  // leftover companion keeps its name taken.
  write_file(database_sidecar_path(lib, "wal"), "12345");
  EXPECT_TRUE(database_bundle_exists(lib));
  EXPECT_EQ(wal_file_size(lib), 5u);
  write_file(lib, "x");
  write_file(database_sidecar_path(lib, "shm"), "x");
  remove_database_bundle(lib);
  EXPECT_FALSE(database_bundle_exists(lib));
  remove_database_bundle(lib);  // nothing left: still no failure

  // This file does not exist. The name comes from the path alone, and the missing time is an empty
  // optional instead of an error.
  const auto info = database_info_from_path(dir.path() / "Drums-17.db");
  EXPECT_EQ(info.name, "Drums-17");
  EXPECT_EQ(info.asset_count, -1);
  EXPECT_FALSE(info.modified_at_ms.has_value());
}

TEST(DbLibraryFilesTest, BundleMoveRefusesTakenTargetsAndRollsBack) {
  TempDir dir;
  const fs::path source = dir.path() / "A.db";
  const fs::path target = dir.path() / "B.db";
  // Each file gets its own content, so a later read shows which of the three ended up under a
  // name.
  auto make_source = [&] {
    write_file(source, "main");
    write_file(database_sidecar_path(source, "wal"), "wal");
    write_file(database_sidecar_path(source, "shm"), "shm");
  };
  make_source();

  // The target has no main file, only a "-wal", and the move must still refuse it.
  write_file(database_sidecar_path(target, "wal"), "other");
  auto refused = move_database_bundle(source, target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "恢复目标数据库已存在。");
  fs::remove(database_sidecar_path(target, "wal"));

  // The "-shm" cannot follow (its target name is taken by a folder made after the
  // check): the main file and the "-wal" go back.
  detail::set_database_rename_seam([&](const fs::path&, const fs::path& to) {
    // The condition looks at the destination only, so renames back to the source names are not
    // failed by it.
    if (to == database_sidecar_path(target, "shm")) return std::make_error_code(std::errc::is_a_directory);
    return std::error_code{};
  });
  auto failed = move_database_bundle(source, target);
  // Removed before the assertions: a failed ASSERT leaves the test at once, and the seam would
  // keep a lambda that refers to locals of this test.
  detail::set_database_rename_seam({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("failed to move database shm sidecar: ", 0), 0u) << failed.error();
  EXPECT_EQ(read_file(source), "main");
  EXPECT_EQ(read_file(database_sidecar_path(source, "wal")), "wal");
  EXPECT_FALSE(database_bundle_exists(target));

  ASSERT_TRUE(move_database_bundle(source, target));
  EXPECT_EQ(read_file(database_sidecar_path(target, "shm")), "shm");
  EXPECT_FALSE(database_bundle_exists(source));

  // A rename never replaces an existing file.
  write_file(source, "new");
  EXPECT_EQ(rename_database_file(source, target), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(read_file(target), "main");
}

TEST(DbLibraryFilesTest, PrewarmFlagAndRun) {
  ScopedHome home;
  struct Case {
    const char* value;
    bool on;
  };
  // Spaces and letter case are ignored, but only certain words switch the flag on: "yes" leaves it
  // off, as do an empty and an unset variable.
  for (const Case c : {Case{" ON ", true}, Case{"1", true}, Case{"True", true}, Case{"yes", false}, Case{"", false}}) {
    home.env().set("QUILLMAR_PREWARM_OTHER_DATABASES", c.value);
    EXPECT_EQ(prewarm_other_databases_enabled(), c.on) << c.value;
  }
  home.env().unset("QUILLMAR_PREWARM_OTHER_DATABASES");
  EXPECT_FALSE(prewarm_other_databases_enabled());

  const fs::path folder = home.home() / "dbs";
  auto db = AppDb::open_at(folder / "Open.db");
  ASSERT_TRUE(db) << db.error();
  write_file(folder / "Other.db", "");
  write_file(folder / "Third.sqlite", "");
  home.env().set("QUILLMAR_PREWARM_OTHER_DATABASES", "on");
  // The counter belongs to the process and earlier tests may have raised it, so only the
  // difference is checked.
  const uint64_t before = detail::prewarmed_other_database_count();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE((*db)->list_databases());
  // Listing starts the prewarm but does not finish it. The log is complete only after this wait.
  // The expected 2 are Other.db and Third.sqlite; the open library is not warmed.
  ASSERT_TRUE(detail::wait_for_prewarm_other_databases(10s));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(detail::prewarmed_other_database_count() - before, 2u);
  EXPECT_NE(log.find("prewarm-other-databases warmed=2"), std::string::npos) << log;
}

}  // namespace
}  // namespace quillmar::db
