#include "core/lifecycle/csv_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/csv.h"
#include "core/db/connection.h"
#include "core/lifecycle/csv_export.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::read_file;
using testing::write_file;

TEST(NewestCsvExportDirTest, TheLargestNumberWins) {
  testing::TempDir root;
  for (const char* name : {"csv-999", "csv-1000", "csv-0999", "csv-zzz", "csv-", "export-5000", "csv-12a"}) {
    fs::create_directory(root.path() / name);
  }
  write_file(root.path() / "csv-5000", "a file, not an export");
  auto newest = newest_csv_export_dir(root.path());
  ASSERT_TRUE(newest) << newest.error();
  EXPECT_EQ(*newest, root.path() / "csv-1000");

  // A link to a folder counts; a name that is not UTF-8 does not.
  fs::create_directory_symlink(root.path() / "csv-999", root.path() / "csv-2000");
  fs::create_directory(root.path() / "csv-3000\xff");
  EXPECT_EQ(*newest_csv_export_dir(root.path()), root.path() / "csv-2000");

  testing::TempDir empty;
  EXPECT_EQ(*newest_csv_export_dir(empty.path()), std::nullopt);
  auto missing = newest_csv_export_dir(empty.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("failed to read csv export directory: "));
}

class CsvImportTest : public testing::LibraryTest {
 protected:
  CsvImportTest() : LibraryTest({.file_name = "Databases/lib.db", .empty_catalogue = true}) {}

  fs::path export_root() const { return home() / "export"; }

  // The three tables, in a stable order, with asset references as asset paths.
  std::vector<std::string> user_tables() const {
    auto all = rows("SELECT key, json, updated_at FROM ui_tree_state ORDER BY key");
    for (auto& row : rows("SELECT id, name, project_dir, session_path, audio_dir, created_at, updated_at "
                          "FROM projects ORDER BY id")) {
      all.push_back(row);
    }
    for (auto& row : rows("SELECT pi.project_id, pi.source, pi.imported, pi.time, s.path, i.path "
                          "FROM project_imports pi LEFT JOIN assets s ON s.local_id = pi.source_asset_id "
                          "LEFT JOIN assets i ON i.local_id = pi.imported_asset_id ORDER BY 1, 2, 3")) {
      all.push_back(row);
    }
    return all;
  }

  std::vector<fs::path> backups() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(db_path().parent_path())) {
      if (entry.path().filename().string().starts_with("library-backup-")) found.push_back(entry.path());
    }
    return found;
  }

  // An export folder holding the three files (others are never read).
  void write_export(const std::string& name, const std::string& ui, const std::string& projects,
                    const std::string& imports) const {
    const fs::path dir = export_root() / name;
    write_file(dir / "ui_tree_state.csv", ui);
    write_file(dir / "projects.csv", projects);
    write_file(dir / "project_imports.csv", imports);
  }

  // Runs SQL with text parameters ?1, ?2, ...; a failure is fatal.
  void exec_with(std::string_view sql, const std::vector<std::string>& params) const {
    auto done = db().with_connection([&](const Connection& conn) -> Result<void> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return err(stmt.error());
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto bound = stmt->bind(static_cast<int>(i + 1), params[i]); !bound) return bound;
      }
      return stmt->run();
    });
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // Runs one loader inside a transaction that is rolled back.
  Result<int64_t> load(Result<int64_t> (*loader)(const Connection&, const fs::path&), const std::string& content) {
    const fs::path file = home() / "load.csv";
    write_file(file, content);
    return db().with_connection([&](const Connection& conn) -> Result<int64_t> {
      auto transaction = Transaction::begin(conn);
      if (!transaction) return err(transaction.error());
      return loader(conn, file);
    });
  }
};

constexpr const char* kProjectsHeader = "id,name,project_dir,session_path,audio_dir,created_at,updated_at\n";
constexpr const char* kImportsHeader = "project_id,source,imported,time,source_asset_id,imported_asset_id\n";

TEST_F(CsvImportTest, RoundTripRestoresTagsFavouritesAndProjectsIntoAFreshLibrary) {
  insert_asset_row("asset-a", "/sounds/a.wav");
  insert_asset_row("asset-b", "/proj/a.wav");  // the copy the project received
  insert_asset_row("asset-c", "/sounds/c.wav");
  // Texts with commas, quotes, line feeds, carriage returns, leading spaces; NULL vs empty.
  exec("INSERT INTO ui_tree_state VALUES ('saved-library-tags', "
       "'[{\"name\":\" Drums, \\\"close\\\"\",\"color\":\"#f00\"}]', '2024-05-01 10:00:00')");
  exec("INSERT INTO ui_tree_state VALUES ('favorite-tree', '{\"items\":[\"/sounds\"],' || char(13, 10) || "
       "'\"note\":\"a,b\"}' || char(10) || '  ', '2024-05-02 10:00:00')");
  exec("INSERT INTO projects VALUES ('/proj', ' Film, \"cut\"', '/proj', '', '/proj/Audio Files', "
       "'2024-01-01 00:00:00', '2024-01-02 00:00:00')");
  exec("INSERT INTO project_imports VALUES ('/proj', '/sounds/a.wav', '/proj/a.wav', 't1', "
       "(SELECT local_id FROM assets WHERE id = 'asset-a'), (SELECT local_id FROM assets WHERE id = 'asset-b'))");
  exec("INSERT INTO project_imports VALUES ('/proj', '/sounds/c.wav', '/proj/c.wav', 't2', "
       "(SELECT local_id FROM assets WHERE id = 'asset-c'), NULL)");
  exec("INSERT INTO project_imports VALUES ('/proj', '/elsewhere.wav', '/proj/e.wav', 't3', NULL, NULL)");
  const auto original = user_tables();
  auto exported = export_csv(db());
  ASSERT_TRUE(exported) << exported.error();

  // A fresh library beside it holding the same sounds: asset-a under another path (found
  // by id), asset-b under another id (found by path), asset-c not at all; the local ids
  // differ from the original's.
  ASSERT_NO_FATAL_FAILURE(open_library(home() / "Databases" / "fresh.db"));
  exec("DELETE FROM assets");
  insert_asset_row("unrelated", "/sounds/z.wav");
  insert_asset_row("asset-a", "/moved/a.wav");
  insert_asset_row("other-id-b", "/proj/a.wav");
  exec("INSERT INTO ui_tree_state VALUES ('stale', '1', 'x')");

  auto imported = import_latest_safe_csv(db());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->rows, 6);
  EXPECT_EQ(imported->message, "已从最近导出的 CSV 恢复 6 行界面和项目数据，并创建导入前备份。");
  EXPECT_EQ(imported->source_dir, exported->export_dir);
  EXPECT_THAT(backups(), ElementsAre(fs::path(imported->backup_path)));

  auto restored = original;
  // asset-a is found by its id at its new path; asset-c is gone, so its reference is NULL.
  for (auto& row : restored) {
    if (row.starts_with("/proj|/sounds/a.wav|")) row = "/proj|/sounds/a.wav|/proj/a.wav|t1|/moved/a.wav|/proj/a.wav";
    if (row.starts_with("/proj|/sounds/c.wav|")) row = "/proj|/sounds/c.wav|/proj/c.wav|t2|NULL|NULL";
  }
  EXPECT_EQ(user_tables(), restored);
  // Into the same library the references come back as they were.
  ASSERT_NO_FATAL_FAILURE(open_library(home() / "Databases" / "lib.db"));
  exec("DELETE FROM project_imports");
  exec("DELETE FROM projects");
  ASSERT_TRUE(import_latest_safe_csv(db()));
  EXPECT_EQ(user_tables(), original);
}

TEST_F(CsvImportTest, InvalidJsonAbortsTheWholeImportAndKeepsTheSafetyCopy) {
  exec("INSERT INTO ui_tree_state VALUES ('keep', '{\"a\":1}', 'u')");
  exec("INSERT INTO projects VALUES ('/p', 'P', '/p', '', '', 'c', 'u')");
  const auto before = user_tables();
  write_export("csv-100", "key,json,updated_at\ngood,[1],\nbad,\"{\"\"a\"\":\",\n", std::string(kProjectsHeader),
               std::string(kImportsHeader));

  auto imported = import_latest_safe_csv(db());
  ASSERT_FALSE(imported);
  EXPECT_THAT(imported.error(), StartsWith("failed to parse csv file " + (export_root() / "csv-100" / "ui_tree_state.csv").string() +
                                           ": invalid ui tree state json for bad: "));
  EXPECT_EQ(user_tables(), before);
  ASSERT_THAT(backups(), SizeIs(1));
  // The safety copy is a whole, readable library holding the rows of before.
  auto copy = open_configured_read_connection(backups()[0], "check", MmapPolicy::Off);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(testing::query_rows(*copy, "SELECT key FROM ui_tree_state"), std::vector<std::string>{"keep"});
}

// The most memory this process has held at once.
std::size_t peak_resident_bytes() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// A state export holding a 100 MB cell (damaged, or not one this program wrote): the
// import is refused by the cell's row and column, having read no more than its limits
// into memory, and the library keeps its state as it was.
TEST_F(CsvImportTest, ACellAboveTheLimitIsRefusedByItsRowAndColumn) {
  exec("INSERT INTO ui_tree_state VALUES ('keep', '{\"a\":1}', 'u')");
  const auto before = user_tables();
  const fs::path dir = export_root() / "csv-7";
  write_export("csv-7", "", std::string(kProjectsHeader), std::string(kImportsHeader));
  {
    std::ofstream ui(dir / "ui_tree_state.csv", std::ios::binary | std::ios::trunc);
    ui << "key,json,updated_at\nsmall,[1],\nhuge,\"[";
    const std::string block(1 << 20, '1');
    for (int i = 0; i < 100; ++i) ui << block;
    ui << "]\",\n";
  }
  const std::size_t allocated_before = peak_resident_bytes();
  auto imported = import_latest_safe_csv(db());
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "failed to parse csv file " + (dir / "ui_tree_state.csv").string() + ": 第 3 行第 2 列超过 " +
                                  std::to_string(CSV_IMPORT_FIELD_LIMIT_BYTES) + " 字节的上限");
  EXPECT_EQ(user_tables(), before);
  // The peak grew by no more than what the limits let one row hold, and never by the cell.
  EXPECT_LT(peak_resident_bytes(), allocated_before + 100 * (std::size_t{1} << 20));
}

// A state export whose row is 60 million commas (empty cells, so no cell's bytes and no
// row's bytes reach their limits): refused by its row once it holds the most fields a row
// may, never growing by the row's cells.
TEST_F(CsvImportTest, ARowOfMoreFieldsThanTheLimitIsRefusedByItsRow) {
  exec("INSERT INTO ui_tree_state VALUES ('keep', '{\"a\":1}', 'u')");
  const auto before = user_tables();
  const fs::path dir = export_root() / "csv-8";
  write_export("csv-8", "", std::string(kProjectsHeader), std::string(kImportsHeader));
  {
    std::ofstream ui(dir / "ui_tree_state.csv", std::ios::binary | std::ios::trunc);
    ui << "key,json,updated_at\nsmall,[1],\n";
    const std::string block(1'000'000, ',');
    for (int i = 0; i < 60; ++i) ui << block;
    ui << "\n";
  }
  const std::size_t allocated_before = peak_resident_bytes();
  auto imported = import_latest_safe_csv(db());
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "failed to parse csv file " + (dir / "ui_tree_state.csv").string() + ": 第 3 行超过 " +
                                  std::to_string(CSV_IMPORT_ROW_LIMIT_FIELDS) + " 个字段的上限");
  EXPECT_EQ(user_tables(), before);
  // 60 million empty cells held at once would take about 2 GB.
  EXPECT_LT(peak_resident_bytes(), allocated_before + 64 * (std::size_t{1} << 20));
}

TEST_F(CsvImportTest, RefusalsBeforeAnythingChanges) {
  auto none = import_latest_safe_csv(db());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "没有可导入的 CSV 导出目录。请先导出数据库为 CSV 文件。");
  EXPECT_TRUE(fs::is_directory(export_root()));

  // The newest folder lacks a file while an older one is complete: no fallback.
  write_export("csv-999", "key,json,updated_at\n", kProjectsHeader, kImportsHeader);
  write_export("csv-1000", "key,json,updated_at\n", kProjectsHeader, kImportsHeader);
  fs::remove(export_root() / "csv-1000" / "projects.csv");
  auto incomplete = import_latest_safe_csv(db());
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error(), "CSV 导入缺少文件：" + (export_root() / "csv-1000" / "projects.csv").string());
  EXPECT_THAT(backups(), IsEmpty());
}

TEST_F(CsvImportTest, HeaderOnlyAndEmptyFilesEmptyTheTables) {
  exec("INSERT INTO ui_tree_state VALUES ('k', '1', 'u')");
  exec("INSERT INTO projects VALUES ('/p', 'P', '/p', '', '', 'c', 'u')");
  write_export("csv-1", "key,json,updated_at\n", "", kImportsHeader);
  auto imported = import_latest_safe_csv(db());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->rows, 0);
  EXPECT_THAT(user_tables(), IsEmpty());
}

TEST_F(CsvImportTest, LoaderRows) {
  struct Case {
    std::string name;
    Result<int64_t> (*loader)(const Connection&, const fs::path&);
    std::string content;
    std::string outcome;  // the row count, or the error's text after the file path
  };
  const std::vector<Case> cases = {
      {"columns in another order, extra columns", &import_ui_tree_state_csv,
       "extra,updated_at,json,key\nx,u,1,a\ny,,\"{}\",b\n", "2"},
      {"empty key or json skips the row; short rows read empty cells", &import_ui_tree_state_csv,
       "key,json,updated_at\n,1,u\nk,,u\nk2,2\n", "1"},
      {"missing column", &import_ui_tree_state_csv, "key,updated_at\n", "CSV 缺少列：json"},
      {"byte-order mark hides the first column", &import_ui_tree_state_csv, "\xEF\xBB\xBFkey,json,updated_at\n",
       "CSV 缺少列：key"},
      {"blank line before the header", &import_ui_tree_state_csv, "\nkey,json,updated_at\n", "CSV 缺少列：key"},
      {"json with trailing text", &import_ui_tree_state_csv, "key,json,updated_at\nk,1 2,u\n",
       "invalid ui tree state json for k: "},
      {"duplicate key", &import_ui_tree_state_csv, "key,json,updated_at\nk,1,u\nk,2,u\n",
       "failed to import ui tree state: "},
      {"project without id or name is skipped", &import_project_csv,
       std::string(kProjectsHeader) + ",N,d,,,,\nid,,d,,,,\n/p,P,/p,,,,\n", "1"},
      {"import of an unknown project", &import_project_import_csv,
       std::string(kImportsHeader) + "/nope,/a.wav,/b.wav,t,,\n", "failed to import project import: "},
      {"import without its optional columns", &import_project_import_csv,
       "project_id,source,imported,time\n,/a.wav,/b.wav,t\n", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load(c.loader, c.content);
    if (loaded) {
      EXPECT_EQ(std::to_string(*loaded), c.outcome);
    } else {
      EXPECT_THAT(loaded.error(),
                  StartsWith("failed to parse csv file " + (home() / "load.csv").string() + ": " + c.outcome));
    }
  }
}

TEST_F(CsvImportTest, EmptyTimesAreNowAndBlankIdsFallBackToThePath) {
  insert_asset_row("asset-a", "/sounds/a.wav");
  write_export("csv-5",
               "key,json,updated_at\nk,1,\n",
               std::string(kProjectsHeader) + "/p,P,/p,,,,\n",
               std::string(kImportsHeader) + "/p,/sounds/a.wav,/x.wav,,   , asset-a \n");
  auto imported = import_latest_safe_csv(db());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(number("SELECT COUNT(*) FROM ui_tree_state WHERE updated_at LIKE '2%-%-% %:%:%'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM projects WHERE created_at LIKE '2%' AND updated_at LIKE '2%'"), 1);
  // A blank id cell is looked up by path; an id with spaces finds no asset by id and
  // its path names none either.
  EXPECT_EQ(rows("SELECT s.id, pi.imported_asset_id, pi.time LIKE '2%' FROM project_imports pi "
                 "LEFT JOIN assets s ON s.local_id = pi.source_asset_id"),
            std::vector<std::string>{"asset-a|NULL|1"});
}

// Cells that start like spreadsheet formulas (or with the apostrophe that guards them)
// are written guarded and come back exactly; no cell of any exported file would run as a
// formula. Numbers stay numbers.
TEST_F(CsvImportTest, AwkwardCellsComeBackExactlyAndNoExportedCellIsAFormula) {
  const std::vector<std::string> awkward = {"=HYPERLINK(\"http://x\",\"y\")",
                                            "-1",
                                            "+x",
                                            "@a",
                                            "'=",
                                            "'",
                                            "''x",
                                            "plain",
                                            "",
                                            "\tlead tab",
                                            "\rlead cr",
                                            "=a,b\nc",
                                            "-"};
  const std::vector<std::string> json = {"-1", "\t[1]", "\r{}", "\"=x\"", "[\"'\"]", "-0.5e3", "{}"};
  for (std::size_t i = 0; i < awkward.size(); ++i) {
    const std::string& v = awkward[i];
    const std::string id = v.empty() ? "none" : v;
    exec_with("INSERT INTO ui_tree_state VALUES (?1, ?2, ?3)", {id, json[i % json.size()], v});
    exec_with("INSERT INTO projects VALUES (?1, ?2, ?3, ?4, ?5, '2024-01-01', '2024-01-02')", {id, id, v, v, v});
    exec_with("INSERT INTO project_imports VALUES (?1, ?2, ?3, ?4, NULL, NULL)", {id, id, id + "/x", v});
  }
  insert_asset_row("asset-f", "=HYPERLINK(\"http://x\")", {{"file_size", "-5"}});
  exec("UPDATE ui_tree_state SET updated_at = '2024-05-01' WHERE updated_at = ''");
  exec("UPDATE project_imports SET time = 't' WHERE time = ''");
  const auto original = user_tables();
  auto exported = export_csv(db());
  ASSERT_TRUE(exported) << exported.error();

  for (const auto& file : exported->files) {
    auto read = csv::read_file(file, [&](std::uint64_t, csv::Record& row) -> Result<void> {
      for (const auto& cell : row) {
        const bool number = !cell.empty() && cell.find_first_not_of("-0123456789.") == std::string::npos;
        EXPECT_TRUE(number || !csv::starts_like_formula(cell)) << file << ": " << cell;
      }
      return {};
    });
    ASSERT_TRUE(read) << read.error();
  }
  EXPECT_THAT(read_file(fs::path(exported->export_dir) / "assets.csv"),
              HasSubstr(",\"'=HYPERLINK(\"\"http://x\"\")\","));
  EXPECT_THAT(read_file(fs::path(exported->export_dir) / "assets.csv"), HasSubstr(",-5,"));

  exec("DELETE FROM project_imports");
  exec("DELETE FROM projects");
  exec("DELETE FROM ui_tree_state");
  auto imported = import_latest_safe_csv(db());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(user_tables(), original);
}

}  // namespace
}  // namespace quillmar::db
