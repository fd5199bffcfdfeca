// Every road that opens a library file meets what a killed run or a hand copy leaves beside
// it: the log of another library, the file's own log from a killed run, a log written by a
// newer program, a torn log, and a shared-memory file without its log. Each road either
// opens the library with everything its own log holds, or leaves every file of the bundle
// exactly as it was (moved aside whole where the road moves it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/db/migrations.h"
#include "core/base/hash.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/database_files_ops.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"
#include "core/db/maintenance_tasks.h"
#include "core/lifecycle/sync_push_pull.h"
#include "core/runtime/path_utils.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::exec_sql;
using testing::read_file;
using testing::ScopedHome;
using testing::TempDir;

constexpr int kBaseRows = 5000;
constexpr int kLoggedRows = 400;  // per transaction a killed run left in its log

std::string insert_rows_sql(std::string_view tag, int first, int count) {
  return fmt::format(
      "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, description, "
      "keywords) WITH RECURSIVE n(i) AS (SELECT {1} UNION ALL SELECT i + 1 FROM n WHERE i < {2}) "
      "SELECT printf('{0}-%05d', i), i, printf('/Sounds/{0}/%05d.wav', i), printf('{0}-%05d.wav', i), "
      "datetime('now'), datetime('now'), 'ok', printf('{0} take %d ', i) || hex(randomblob(96)), "
      "'door wood {0} ' || hex(randomblob(8)) FROM n",
      tag, first, first + count - 1);
}

// A library of `kBaseRows` assets, its log folded in and gone.
void make_sized_library(const fs::path& path, std::string_view tag) {
  auto db = AppDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
  exec_sql(**db, insert_rows_sql(tag, 1, kBaseRows));
  ASSERT_TRUE((*db)->checkpoint_wal("test"));
  db->reset();
  ASSERT_FALSE(fs::exists(database_sidecar_path(path, "wal")));
}

// What a run killed after its commits leaves: each transaction's frames in "-wal" and the
// "-shm" beside the file, nothing folded into the file.
void write_as_killed_run(const fs::path& path, const std::vector<std::string>& transactions) {
  auto conn = open_configured_connection(path, "test", MmapPolicy::Off);
  ASSERT_TRUE(conn) << conn.error();
  sqlite3_db_config(conn->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  exec_sql(*conn, "PRAGMA wal_autocheckpoint = 0");
  for (const auto& sql : transactions) exec_sql(*conn, "BEGIN; " + sql + "; COMMIT;");
}

void copy_library_bundle(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to);
  for (const char* suffix : {"wal", "shm"}) {
    if (fs::exists(database_sidecar_path(from, suffix))) {
      fs::copy_file(database_sidecar_path(from, suffix), database_sidecar_path(to, suffix));
    }
  }
}

// The SHA-256 of each file of a bundle; nothing for a file that is not there.
struct BundleDigest {
  std::optional<std::string> main, wal, shm;
  bool operator==(const BundleDigest&) const = default;
};
void PrintTo(const BundleDigest& d, std::ostream* out) {
  *out << "{main=" << d.main.value_or("-") << " wal=" << d.wal.value_or("-") << " shm=" << d.shm.value_or("-") << "}";
}

std::optional<std::string> library_file_digest(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return hash::sha256_hex(read_file(path));
}
BundleDigest library_bundle_digest(const fs::path& path) {
  return {library_file_digest(path), library_file_digest(database_sidecar_path(path, "wal")),
          library_file_digest(database_sidecar_path(path, "shm"))};
}

// A library's rows: how many, and one digest over all of them.
struct Content {
  int64_t rows = -1;
  std::string digest;
  bool operator==(const Content&) const = default;
};
void PrintTo(const Content& c, std::ostream* out) { *out << c.rows << " rows, " << c.digest; }

Content library_content_of(const Connection& conn) {
  const auto rows = testing::query_rows(conn, "SELECT id, path, description, keywords FROM assets ORDER BY id");
  std::string all;
  for (const auto& row : rows) all += row + "\n";
  return {static_cast<int64_t>(rows.size()), hash::sha256_hex(all)};
}
Content library_content_of(const AppDb& db) {
  return db.with_connection([](const Connection& conn) { return library_content_of(conn); });
}
// What SQLite itself makes of a bundle: read from a copy, so the bundle stays as it is.
Content library_content_of_file(const fs::path& path) {
  TempDir scratch;
  copy_library_bundle(path, scratch.path() / "copy.db");
  auto conn = Connection::open((scratch.path() / "copy.db").string(), SQLITE_OPEN_READONLY);
  EXPECT_TRUE(conn) << conn.error();
  return conn ? library_content_of(*conn) : Content{};
}

// ---- The cases --------------------------------------------------------------------------

enum class Expect { opens, left_untouched };

struct WalCase {
  const char* name;
  const char* key;  // the bundle "<key>.db" of the prepared folder
  Expect expect;
  int64_t logged_rows = 0;  // of an opening library: the rows its log adds to the file's
};

const std::vector<WalCase>& wal_cases() {
  static const std::vector<WalCase> cases = {
      {"another library's log", "foreign", Expect::left_untouched},
      {"its own log from a killed run", "own", Expect::opens, 2 * kLoggedRows},
      {"a log of a newer schema", "newer", Expect::left_untouched},
      {"a torn log", "torn", Expect::opens, kLoggedRows},
      {"a shared-memory file without its log", "shm_only", Expect::opens, 0},
  };
  return cases;
}

// The bundles of the cases, made once: each a library of realistic size (some MB).
class PreparedBundles {
 public:
  PreparedBundles() {
    const fs::path base = dir_.path() / "base.db";
    make_sized_library(base, "mine");
    base_rows_ = library_content_of_file(base).rows;
    EXPECT_GT(fs::file_size(base), 4u << 20) << "a library of realistic size";
    const fs::path other = dir_.path() / "other.db";
    make_sized_library(other, "theirs");
    write_as_killed_run(other, {insert_rows_sql("theirs", kBaseRows + 1, kLoggedRows)});

    const fs::path foreign = dir_.path() / "foreign.db";
    fs::copy_file(base, foreign);
    fs::copy_file(database_sidecar_path(other, "wal"), database_sidecar_path(foreign, "wal"));

    const fs::path own = dir_.path() / "own.db";
    fs::copy_file(base, own);
    write_as_killed_run(own, {insert_rows_sql("mine", kBaseRows + 1, kLoggedRows),
                              insert_rows_sql("mine", kBaseRows + kLoggedRows + 1, kLoggedRows)});

    const fs::path newer = dir_.path() / "newer.db";
    fs::copy_file(base, newer);
    write_as_killed_run(newer, {"UPDATE meta SET value = '" + std::to_string(SCHEMA_FULL_VERSION + 1) +
                                  "' WHERE key = 'schema_full_version'"});

    // The last frame, the commit of the second transaction, cut short.
    const fs::path torn = dir_.path() / "torn.db";
    fs::copy_file(base, torn);
    fs::copy_file(database_sidecar_path(own, "wal"), database_sidecar_path(torn, "wal"));
    fs::resize_file(database_sidecar_path(torn, "wal"), fs::file_size(database_sidecar_path(torn, "wal")) - 1000);

    const fs::path shm_only = dir_.path() / "shm_only.db";
    fs::copy_file(base, shm_only);
    fs::copy_file(database_sidecar_path(own, "shm"), database_sidecar_path(shm_only, "shm"));

    for (const auto& c : wal_cases()) {
      if (c.expect == Expect::opens) expected_[c.key] = library_content_of_file(bundle(c));
    }
  }

  fs::path bundle(const WalCase& c) const { return dir_.path() / fmt::format("{}.db", c.key); }
  const Content& expected(const WalCase& c) const { return expected_.at(c.key); }
  int64_t base_rows() const { return base_rows_; }

 private:
  TempDir dir_;
  int64_t base_rows_ = 0;
  std::map<std::string, Content> expected_;
};

// ---- The roads --------------------------------------------------------------------------

// What a road did with the bundle it was given.
struct RoadOutcome {
  Result<void> ran = ok();
  fs::path placed;                          // where the case's bundle was put
  std::optional<fs::path> opened_at;        // a library that opened: the file holding it now
  std::shared_ptr<AppDb> db;                // the handle showing it, when the road keeps one
  std::optional<fs::path> bundle_now;       // a library left untouched: where its bundle is now

  // How a road that either refuses or opens ended: refused, the bundle is left where it was
  // placed; gone ahead, the library is open at `opened`.
  template <typename T>
  void ended(const Result<T>& result, const fs::path& opened) {
    if (result) {
      opened_at = opened;
    } else {
      ran = err(result.error());
      bundle_now = placed;
    }
  }
};

struct Road {
  const char* name;
  std::function<RoadOutcome(const PreparedBundles&, const WalCase&, ScopedHome&)> run;
};

fs::path startup_database_folder() {
  auto folder = path_utils::default_quillmar_database_dir();
  EXPECT_TRUE(folder) << folder.error();
  return folder.value_or(fs::path());
}

std::shared_ptr<AppDb> open_home_library(const fs::path& folder) {
  auto db = AppDb::open_at(folder / "Home.db");
  EXPECT_TRUE(db) << db.error();
  return db ? *db : nullptr;
}

std::optional<fs::path> only_library_in_folder(const fs::path& folder) {
  std::optional<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".db") {
      EXPECT_FALSE(found) << "two libraries in " << folder;
      found = entry.path();
    }
  }
  return found;
}

const std::vector<Road>& roads() {
  static const std::vector<Road> list = {
      {"start-up",
       [](const PreparedBundles& bundles, const WalCase& c, ScopedHome& home) {
         home.env().unset("QUILLMAR_DB_PATH");
         RoadOutcome out;
         const fs::path folder = startup_database_folder();
         out.placed = folder / "Sounds.db";
         copy_library_bundle(bundles.bundle(c), out.placed);
         testing::write_file(folder / "current-database.txt", "Sounds");
         // The window asks for the upgrade plan of the start-up library before it opens it.
         (void)AppDb::default_database_upgrade_plan();
         auto db = AppDb::open_default();
         EXPECT_TRUE(wait_for_background_database_maintenance(std::chrono::minutes(2)));
         if (!db) {
           out.ended(db, out.placed);
           return out;
         }
         out.db = *db;
         if (const auto& failure = (*db)->open_failure()) {
           EXPECT_EQ(failure->library, out.placed);
           EXPECT_THAT(failure->reason, StartsWith("无法打开数据库「Sounds」："));
           EXPECT_NE((*db)->current_path(), out.placed);
           EXPECT_TRUE(failure->kept_at.has_value());
           EXPECT_FALSE(database_bundle_exists(out.placed));
           out.bundle_now = failure->kept_at;
         } else {
           out.opened_at = (*db)->current_path();
         }
         return out;
       }},
      {"open_at",
       [](const PreparedBundles& bundles, const WalCase& c, ScopedHome& home) {
         RoadOutcome out;
         out.placed = home.home() / "direct" / "Sounds.db";
         copy_library_bundle(bundles.bundle(c), out.placed);
         auto db = AppDb::open_at(out.placed);
         if (db) out.db = *db;
         out.ended(db, out.placed);
         return out;
       }},
      {"switch",
       [](const PreparedBundles& bundles, const WalCase& c, ScopedHome& home) {
         RoadOutcome out;
         const fs::path folder = home.home() / "dbs";
         out.db = open_home_library(folder);
         out.placed = folder / "Sounds.db";
         copy_library_bundle(bundles.bundle(c), out.placed);
         auto switched = out.db->switch_database("Sounds");
         if (!switched) {
           EXPECT_EQ(out.db->current_path(), folder / "Home.db");
         }
         out.ended(switched, out.placed);
         return out;
       }},
      {"restore of a backup",
       [](const PreparedBundles& bundles, const WalCase& c, ScopedHome& home) {
         RoadOutcome out;
         const fs::path folder = home.home() / "dbs";
         out.db = open_home_library(folder);
         out.placed = home.home() / "Backups" / "Sounds-backup-1.db";
         copy_library_bundle(bundles.bundle(c), out.placed);
         const BundleDigest backup_before = library_bundle_digest(out.placed);
         auto restored = out.db->restore_backup_database_from_path_and_switch(out.placed, "Restored");
         // A restore only ever reads the backup.
         EXPECT_EQ(library_bundle_digest(out.placed), backup_before);
         if (!restored) {
           EXPECT_EQ(out.db->current_path(), folder / "Home.db");
           EXPECT_FALSE(database_bundle_exists(folder / "Restored.db"));
         }
         out.ended(restored, folder / "Restored.db");
         return out;
       }},
      {"sync pull over it",
       [](const PreparedBundles& bundles, const WalCase& c, ScopedHome& home) {
         RoadOutcome out;
         const fs::path folder = home.home() / "dbs";
         const fs::path sync = home.home() / "Drive";
         auto db = open_home_library(folder);
         out.placed = folder / "Sounds.db";
         copy_library_bundle(bundles.bundle(c), out.placed);
         auto pushed = sync_push_to_folder_with_target_name(*db, sync, std::string("Sounds"));
         EXPECT_TRUE(pushed) << pushed.error();
         auto pulled = sync_pull_from_folder_with_target_name(*db, sync, std::nullopt);
         EXPECT_TRUE(pulled) << pulled.error();
         EXPECT_EQ(db->current_path(), out.placed);
         // The library the pull replaced is kept as a deleted one.
         const auto kept = only_library_in_folder(folder / DELETED_DATABASES_FOLDER);
         EXPECT_TRUE(kept);
         if (c.expect == Expect::opens) {
           out.opened_at = kept;
         } else {
           out.bundle_now = kept;
         }
         return out;
       }},
      {"maintenance pass",
       [](const PreparedBundles& bundles, const WalCase& c, ScopedHome& home) {
         RoadOutcome out;
         out.placed = home.home() / "dbs" / "Sounds.db";
         copy_library_bundle(bundles.bundle(c), out.placed);
         out.ended(run_background_database_maintenance(out.placed), out.placed);
         return out;
       }},
  };
  return list;
}

class LibraryOpenRoadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bundles_ = new PreparedBundles(); }
  static void TearDownTestSuite() {
    delete bundles_;
    bundles_ = nullptr;
  }
  static const PreparedBundles& bundles() { return *bundles_; }

 private:
  static PreparedBundles* bundles_;
};
PreparedBundles* LibraryOpenRoadsTest::bundles_ = nullptr;

// Whether the road kept to the rule for one case (a failure names what it broke).
void expect_road_kept_the_library(const RoadOutcome& out, const PreparedBundles& bundles, const WalCase& c,
                                  const BundleDigest& original) {
  if (c.expect == Expect::opens) {
    ASSERT_TRUE(out.ran) << out.ran.error();
    ASSERT_TRUE(out.opened_at) << "the library did not open";
    const Content content = out.db && out.db->current_path() == *out.opened_at
                                ? library_content_of(*out.db)
                                : library_content_of_file(*out.opened_at);
    EXPECT_EQ(content.rows, bundles.base_rows() + c.logged_rows);
    EXPECT_EQ(content, bundles.expected(c));
    return;
  }
  ASSERT_TRUE(out.bundle_now) << "the bundle was not kept aside or in place";
  EXPECT_EQ(library_bundle_digest(*out.bundle_now), original);
}

TEST_F(LibraryOpenRoadsTest, EveryRoadOpensTheLibraryWithItsOwnLogOrLeavesItsFilesAsTheyWere) {
  for (const Road& road : roads()) {
    for (const WalCase& c : wal_cases()) {
      SCOPED_TRACE(fmt::format("{}: {}", road.name, c.name));
      ScopedHome home;
      const BundleDigest original = library_bundle_digest(bundles().bundle(c));
      RoadOutcome out = road.run(bundles(), c, home);
      expect_road_kept_the_library(out, bundles(), c, original);
      out.db.reset();
      EXPECT_TRUE(wait_for_background_database_maintenance(std::chrono::minutes(2)));
    }
  }
}

// A library whose schema no longer parses ("malformed database schema").
void break_schema(const fs::path& path) {
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn) << conn.error();
  exec_sql(*conn, "PRAGMA writable_schema = ON");
  exec_sql(*conn, "UPDATE sqlite_master SET sql = 'CREATE TABLE meta (' WHERE name = 'meta'");
}

// A refusal a user reads says what happened and what to do first, with the engine's words
// after it in parentheses; the library it names is left as it was.
TEST(LibraryOpenRefusalTest, RefusalsSayWhatHappenedThenTheTechnicalCause) {
  struct Case {
    const char* name;
    // Prepares the broken library and runs the road on it (checking that the file stays
    // as it was); the road's result and the file.
    std::function<std::pair<Result<void>, fs::path>(ScopedHome& home)> run;
    const char* words;  // the start of the refusal
  };
  const std::vector<Case> cases = {
      {"a switch to a library with a broken schema",
       [](ScopedHome& home) {
         const fs::path folder = home.home() / "dbs";
         auto db = open_home_library(folder);
         make_sized_library(folder / "Broken.db", "mine");
         break_schema(folder / "Broken.db");
         const BundleDigest before = library_bundle_digest(folder / "Broken.db");
         auto switched = db->switch_database("Broken");
         EXPECT_EQ(db->current_path(), folder / "Home.db");
         EXPECT_EQ(library_bundle_digest(folder / "Broken.db"), before);
         return std::pair{switched ? Result<void>(ok()) : err(switched.error()), folder / "Broken.db"};
       },
       "无法打开数据库「Broken」：文件已损坏、不是数据库文件，或旁边的 -wal 日志不属于它。文件未被改动，可以从备份恢复。（"},
      {"opening a file that is no database",
       [](ScopedHome& home) {
         const fs::path path = home.home() / "Notes.db";
         testing::write_file(path, std::string(8192, 'n'));
         auto opened = AppDb::open_at(path);
         const BundleDigest untouched{hash::sha256_hex(std::string(8192, 'n')), std::nullopt, std::nullopt};
         EXPECT_EQ(library_bundle_digest(path), untouched);
         return std::pair{opened ? Result<void>(ok()) : err(opened.error()), path};
       },
       "无法打开数据库「Notes」：文件已损坏、不是数据库文件，或旁边的 -wal 日志不属于它。"},
      {"a pull of a bundle with a broken schema",
       [](ScopedHome& home) {
         const fs::path folder = home.home() / "dbs";
         const fs::path sync = home.home() / "Drive";
         auto db = open_home_library(folder);
         EXPECT_TRUE(sync_push_to_folder_with_target_name(*db, sync, std::string("Studio")));
         break_schema(sync / "Studio.db");
         const BundleDigest before = library_bundle_digest(sync / "Studio.db");
         auto pulled = sync_pull_from_folder_with_target_name(*db, sync, std::nullopt);
         EXPECT_EQ(db->current_path(), folder / "Home.db");
         EXPECT_EQ(library_bundle_digest(sync / "Studio.db"), before);
         EXPECT_FALSE(database_bundle_exists(folder / "Studio.db"));
         return std::pair{pulled ? Result<void>(ok()) : err(pulled.error()), sync / "Studio.db"};
       },
       "同步包数据库已损坏：文件已损坏或不完整。（"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHome home;
    auto [refused, file] = c.run(home);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), StartsWith(c.words));
    EXPECT_TRUE(refused.error().ends_with("）")) << refused.error();
    EXPECT_THAT(refused.error(), ::testing::AnyOf(HasSubstr("malformed database schema"),
                                                  HasSubstr("file is not a database")));
    EXPECT_TRUE(wait_for_background_database_maintenance(std::chrono::minutes(2)));
  }
}

}  // namespace
}  // namespace quillmar::db
