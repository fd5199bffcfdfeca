/*
 * Checks how a typed name, or a folder of files, is turned into one database path. The tests move
 * from cleaning names and recognising database files, through lookup by name, to the choice among
 * several files and the path used at start-up. The saved current name links the later parts:
 * save_current_database_name writes a bare name beside the database, and database_path reads it
 * back to prefer that library. The tests that touch the disk use real files in temporary folders
 * of their own, so modification times, links and modes count, and no test relies on another having
 * run.
 */
#include "core/db/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/path_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

constexpr const char* kControl = "数据库名不能包含控制字符。";
constexpr const char* kEmpty = "数据库名不能为空。";
constexpr const char* kPathChars = "数据库名不能包含路径字符。";

// Exactly one of cleaned and error matters in a case: error is compared only when cleaned holds
// nothing, so accepted names leave it empty.
struct NameCase {
  std::string input;
  std::optional<std::string> cleaned;  // nothing: refused
  std::string error;
};

// The cases pin the order of the steps: control characters, trimming, removal of one database
// extension, a second trim, then the empty and path checks. " Drums .db " becomes "Drums .db",
// then "Drums ", then "Drums". "...db" loses ".db" and is refused as "..", while "Sounds.db.db"
// keeps its inner ".db".
TEST(DbFilesTest, SanitizeDatabaseName) {
  const std::vector<NameCase> cases = {
      {"Sounds", "Sounds", ""},
      {"  Sounds \t", std::nullopt, kControl},  // the tab is tested before trimming
      {"  My Lib  ", "My Lib", ""},
      {"\u3000名字\u3000", "名字", ""},
      {"Sounds.DB", "Sounds", ""},
      {"Sounds.sqlite3", "Sounds", ""},
      {"Sounds.SQLite", "Sounds", ""},
      {"Sounds.db.db", "Sounds.db", ""},
      {" Drums .db ", "Drums", ""},
      {"Sounds.txt", "Sounds.txt", ""},
      {"lib-backup-7", "lib-backup-7", ""},
      {"", std::nullopt, kEmpty},
      {"   ", std::nullopt, kEmpty},
      {".db", std::nullopt, kEmpty},
      {" .SQLITE ", std::nullopt, kEmpty},
      {"a/b", std::nullopt, kPathChars},
      {"a\\b", std::nullopt, kPathChars},
      {".", std::nullopt, kPathChars},
      {"..", std::nullopt, kPathChars},
      {"...db", std::nullopt, kPathChars},
      {"a\tb", std::nullopt, kControl},
      {"Sounds\n", std::nullopt, kControl},
      {"a\x7f", std::nullopt, kControl},
      {"a\u0085b", std::nullopt, kControl},
      {"a\u009fb", std::nullopt, kControl},
      {"a\u00a0b", "a\u00a0b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = sanitize_database_name(c.input);
    // The ASSERT lines leave the test before a missing value or error is read, so a wrong outcome
    // ends the whole table. The trace above then names the input responsible.
    if (c.cleaned) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.cleaned);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(DbFilesTest, SanitizeDatabaseNameRefusesInvalidUtf8) {
  EXPECT_FALSE(sanitize_database_name("bad\xff").has_value());
}

// The last "-backup-" decides, and it must be followed by one or more digits up to the end of the
// name. "a-backup-x-backup-7" therefore counts, but "lib-backup-7-backup-" does not. Nothing is
// trimmed, so a trailing space is enough to fail.
TEST(DbFilesTest, IsBackupDatabaseName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"lib-backup-2024", true}, {"library-backup-7", true}, {"a-backup-x-backup-7", true},
      {"lib-backup-", false},    {"lib-backup-x1", false},   {"lib-backup-7-backup-", false},
      {"lib-backup-7a", false},  {"library", false},         {"lib-backup-1 ", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_backup_database_name(name), expected) << name;
  }
}

// A lower rank is preferred during recovery. A path that yields no usable name, whether from
// invalid UTF-8 or from having no file name at all, ranks behind even a backup.
TEST(DbFilesTest, DatabaseRecoveryRank) {
  EXPECT_EQ(database_recovery_rank("/x/Drums.db"), 0);
  EXPECT_EQ(database_recovery_rank("/x/Drums-backup-12.db"), 2);
  EXPECT_EQ(database_recovery_rank("/x/\xff\xfe.db"), 3);
  EXPECT_EQ(database_recovery_rank("/"), 3);
}

TEST(DbFilesTest, IsDatabaseFilePath) {
  TempDir dir;
  const fs::path d = dir.path();
  for (const char* name : {"Beta.db", "alpha.sqlite", "Gamma.SQLITE3", "notes.txt", "Beta.waveform-cache.db",
                           ".db", "x.db3", "Upper.DB", "Beta.WAVEFORM-CACHE.db"}) {
    write_file(d / name, "x");
  }
  // The name alone is not enough: a folder with a database extension is refused. Links are judged
  // by their target, so Link.db passes through Beta.db while Dangling.db counts as missing.
  fs::create_directory(d / "Delta.db");
  fs::create_symlink(d / "Beta.db", d / "Link.db");
  fs::create_symlink(d / "missing-target", d / "Dangling.db");

  const std::vector<std::pair<std::string, bool>> cases = {
      {"Beta.db", true},
      {"alpha.sqlite", true},
      {"Gamma.SQLITE3", true},
      {"Upper.DB", true},
      {"Link.db", true},
      // The waveform-cache ending is compared exactly; another case is an ordinary file.
      {"Beta.WAVEFORM-CACHE.db", true},
      {"Beta.waveform-cache.db", false},
      {"notes.txt", false},
      {".db", false},
      {"x.db3", false},
      {"Delta.db", false},
      {"Dangling.db", false},
      {"Missing.db", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_database_file_path(d / name), expected) << name;
  }
}

// A path gives a name only when its stem is already in cleaned form. "Drums.db.db" has the stem
// "Drums.db", which cleaning would shorten to "Drums", so the result is nothing instead of a name
// that leads to a different file.
TEST(DbFilesTest, DatabaseNameFromPath) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/x/Drums.db", "Drums"},
      {"/x/名字.sqlite", "名字"},
      {"/x/My Lib.SQLITE3", "My Lib"},
      {"/x/lib-backup-3.db", "lib-backup-3"},
      {"/x/Drums.db.db", std::nullopt},
      {"/x/ Drums.db", std::nullopt},
      {"/x/Drums .db", std::nullopt},
      {"/x/a\tb.db", std::nullopt},
      {"/x/a\u0085b.db", std::nullopt},
      {"/x/\xff.db", std::nullopt},
      {"/x/...db", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(database_name_from_path(path), expected) << path;
  }
}

// The result has three outcomes to keep apart: an error for a refused name, a value holding
// nothing when no file matches, and a path. A folder that does not exist is the second kind, not
// an error.
TEST(DbFilesTest, FindDatabasePathByName) {
  TempDir dir;
  const fs::path d = dir.path();

  auto missing_folder = find_database_path_by_name(d / "nowhere", "Drums");
  ASSERT_TRUE(missing_folder.has_value());
  EXPECT_FALSE(missing_folder->has_value());

  auto refused = find_database_path_by_name(d, "a/b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kPathChars);

  auto none = find_database_path_by_name(d, "Drums");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  write_file(d / "Drums.sqlite3", "x");
  write_file(d / "Drums.SQLITE", "x");
  write_file(d / "Drums.waveform-cache.db", "x");
  auto by_extension = find_database_path_by_name(d, " Drums.db ");
  ASSERT_TRUE(by_extension.has_value());
  EXPECT_EQ(*by_extension, d / "Drums.SQLITE");  // file-name bytes: "S" < "s"

  // "Drums.SQLITE" still sorts before "Drums.db" by bytes, so this result shows that the plain
  // ".db" file is tried ahead of the search over other extensions.
  write_file(d / "Drums.db", "x");
  auto direct = find_database_path_by_name(d, "Drums");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct, d / "Drums.db");
}

// An existing file with another extension wins over the default. Without one the answer is the
// cleaned name plus ".db", although no such file exists yet.
TEST(DbFilesTest, DatabasePathForNameIn) {
  TempDir dir;
  const fs::path d = dir.path();
  EXPECT_EQ(database_path_for_name_in(d, "Drums"), d / "Drums.db");
  write_file(d / "Drums.sqlite", "x");
  EXPECT_EQ(database_path_for_name_in(d, "Drums.db"), d / "Drums.sqlite");
  auto refused = database_path_for_name_in(d, "  ");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kEmpty);
}

// ---------------------------------------------------------------------------------------
// Choosing the database file

class DbFilesDatabasePathTest : public ::testing::Test {
 protected:
  // The fixture leaves this subfolder uncreated, which lets the fresh-folder test see
  // database_path create it.
  fs::path folder() const { return dir_.path() / "Databases"; }
  Result<fs::path> choose() const { return database_path(std::make_shared<fs::path>(folder())); }

  // The age counts back from now_, so zero is the newest file.
  void library(const std::string& name, std::chrono::seconds age) const {
    write_file(folder() / name, "x");
    fs::last_write_time(folder() / name, now_ - age);
  }
  void current(const std::string& content) const { write_file(folder() / CURRENT_DATABASE_FILE_NAME, content); }

  TempDir dir_;
  // Read once per test, so files given the same age get exactly equal times. Reading the clock for
  // each file would break the tie that the file-name test needs.
  fs::file_time_type now_ = fs::file_time_type::clock::now();
};

TEST_F(DbFilesDatabasePathTest, FreshFolderGivesLibraryDbAndIsCreated) {
  EXPECT_EQ(choose(), folder() / "library.db");
  EXPECT_TRUE(fs::is_directory(folder()));
}

// The saved name beats a newer file: Other.db is an hour younger than Sounds.sqlite and still
// loses. Sounds.db then wins although it is the oldest of the three, because ".db" comes first for
// a given name.
TEST_F(DbFilesDatabasePathTest, CurrentNameThatExistsWins) {
  library("Other.db", std::chrono::seconds(0));
  library("Sounds.sqlite", std::chrono::seconds(3600));
  current("Sounds");
  EXPECT_EQ(choose(), folder() / "Sounds.sqlite");
  library("Sounds.db", std::chrono::seconds(7200));
  EXPECT_EQ(choose(), folder() / "Sounds.db");
}

// Rank is weighed before age. B-backup-2.db is only a minute old, yet the choice falls on B.db,
// the newer of the two ordinary files.
TEST_F(DbFilesDatabasePathTest, MissingCurrentLibraryFallsBackToNewestOrdinary) {
  library("A.db", std::chrono::hours(24));
  library("B.db", std::chrono::hours(1));
  library("B-backup-2.db", std::chrono::seconds(60));
  current("Sounds");
  EXPECT_EQ(choose(), folder() / "B.db");
}

// The saved text is not trimmed, so the line break makes the name unusable and "library" is wanted
// instead. That is why library.db wins at 48 hours old. Once it is gone, Sounds.db is picked as
// the only candidate left, not because of the saved text.
TEST_F(DbFilesDatabasePathTest, CurrentNameWithLineBreakIsIgnored) {
  library("Sounds.db", std::chrono::seconds(0));
  library("library.db", std::chrono::hours(48));
  current("Sounds\n");
  EXPECT_EQ(choose(), folder() / "library.db");
  fs::remove(folder() / "library.db");
  EXPECT_EQ(choose(), folder() / "Sounds.db");
}

// The three newer files are no candidates at all: a waveform cache, a foreign extension, and a
// stem that cleaning would change. A day-old backup is still better than starting an empty
// library.
TEST_F(DbFilesDatabasePathTest, BackupChosenWhenOnlyBackupAndWaveformCache) {
  library("X-backup-1.db", std::chrono::hours(24));
  library("Y.waveform-cache.db", std::chrono::seconds(0));
  library("notes.txt", std::chrono::seconds(0));
  library(" Spaced.db", std::chrono::seconds(0));
  EXPECT_EQ(choose(), folder() / "X-backup-1.db");
}

// The smallest name wins a tie: "Z" is 0x5A and "a" is 0x61, so Zed.db comes before a.db. An
// alphabetical order that ignores case would choose a.db.
TEST_F(DbFilesDatabasePathTest, EqualTimesDecidedByFileNameBytes) {
  library("b.db", std::chrono::seconds(10));
  library("Zed.db", std::chrono::seconds(10));
  library("a.db", std::chrono::seconds(10));
  EXPECT_EQ(choose(), folder() / "Zed.db");
}

TEST_F(DbFilesDatabasePathTest, NoCandidatesUsesWantedName) {
  current("Sounds");
  EXPECT_EQ(choose(), folder() / "Sounds.db");
}

// Unreadable text stops the choice with an error instead of falling back to library.db, unlike a
// name that is merely refused or a config path that is a folder.
TEST_F(DbFilesDatabasePathTest, CurrentConfigThatIsNotUtf8FailsTheChoice) {
  current("So\xffunds");
  auto chosen = choose();
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error(), "failed to read current database config: stream did not contain valid UTF-8");
}

TEST_F(DbFilesDatabasePathTest, CurrentConfigThatIsAFolderIsIgnored) {
  fs::create_directories(folder() / CURRENT_DATABASE_FILE_NAME);
  EXPECT_EQ(choose(), folder() / "library.db");
}

// ---------------------------------------------------------------------------------------
// Saving the current name

std::set<std::string> folder_entries(const fs::path& folder) {
  std::set<std::string> names;
  // Lists direct entries only, whatever their type, so a leftover temporary file would show up in
  // the comparison.
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(DbFilesTest, SaveCurrentDatabaseNameWritesCleanedStemAtomically) {
  TempDir dir;
  const fs::path config = dir.path() / CURRENT_DATABASE_FILE_NAME;
  write_file(config, "a much longer previous library name");
  // The mode set here must survive the save, as replacing the file with a new one could otherwise
  // change who may read it. The longer old text would likewise leave a tail behind "My Lib" if it
  // were overwritten in place without being cut.
  ASSERT_EQ(::chmod(config.c_str(), 0600), 0);

  ASSERT_TRUE(save_current_database_name(dir.path() / "My Lib.db").has_value());
  EXPECT_EQ(read_file(config), "My Lib");
  EXPECT_EQ(folder_entries(dir.path()), std::set<std::string>{std::string(CURRENT_DATABASE_FILE_NAME)});
  struct stat info {};
  ASSERT_EQ(::stat(config.c_str(), &info), 0);
  // The mask drops the file-type bits and keeps the permission and special bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  ASSERT_TRUE(save_current_database_name(dir.path() / "Drums.SQLITE3").has_value());
  EXPECT_EQ(read_file(config), "Drums");
  EXPECT_EQ(folder_entries(dir.path()).size(), 1u);

  // A fresh folder: the file is created.
  fs::create_directory(dir.path() / "fresh");
  ASSERT_TRUE(save_current_database_name(dir.path() / "fresh" / "library.db").has_value());
  EXPECT_EQ(read_file(dir.path() / "fresh" / CURRENT_DATABASE_FILE_NAME), "library");
}

TEST(DbFilesTest, SaveCurrentDatabaseNameErrors) {
  TempDir dir;
  EXPECT_EQ(save_current_database_name("/").error(), "无法确定数据库目录");
  EXPECT_EQ(save_current_database_name(dir.path() / "\xff.db").error(), "无法确定数据库名称");
  EXPECT_EQ(save_current_database_name(dir.path() / " .db").error(), kEmpty);

  auto missing = save_current_database_name(dir.path() / "nowhere" / "Lib.db");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("failed to save current database config: ")) << missing.error();
  // Saving does not create the missing folder, and the failed attempt leaves nothing behind in its
  // parent.
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// ---------------------------------------------------------------------------------------
// Start-up path

TEST(DbFilesTest, DefaultStartupDatabasePath) {
  ScopedHome home;
  // A value inherited from the surrounding environment would take precedence over the folder, so
  // it is cleared first.
  home.env().unset("QUILLMAR_DB_PATH");
  auto folder = path_utils::default_quillmar_database_dir();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(default_startup_database_path(), *folder / "library.db");

  // A value of nothing but whitespace counts as unset.
  home.env().set("QUILLMAR_DB_PATH", " \t ");
  EXPECT_EQ(default_startup_database_path(), *folder / "library.db");

  // Used as it stands: not trimmed, and the file need not exist.
  const std::string named = " " + (home.home() / "elsewhere" / "Custom.db").string();
  home.env().set("QUILLMAR_DB_PATH", named);
  EXPECT_EQ(default_startup_database_path(), fs::path(named));

  // A value that is not valid UTF-8 is passed over in favour of the default folder, with no error.
  home.env().set("QUILLMAR_DB_PATH", "/bad/\xff.db");
  EXPECT_EQ(default_startup_database_path(), *folder / "library.db");
}

TEST(DbFilesTest, DefaultStartupDatabasePathFollowsCurrentName) {
  ScopedHome home;
  home.env().unset("QUILLMAR_DB_PATH");
  auto folder = path_utils::default_quillmar_database_dir();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  write_file(*folder / "Sounds.db", "x");
  ASSERT_TRUE(save_current_database_name(*folder / "Sounds.db").has_value());
  EXPECT_EQ(default_startup_database_path(), *folder / "Sounds.db");
}

}  // namespace
}  // namespace quillmar::db
