/*
 * Checks the CSV export of a SQLite library from the single cell up to the finished folder. Cells
 * are tested first, as the text read from a column and then as that text escaped for the file; the
 * fixture's tests then insert rows with SQL, run the export and compare the files with expected
 * text. Because most of these texts are spelled out in full, a change in quoting, column order or
 * row order shows at once. The remaining tests cover file permissions and the errors of a single
 * table's export.
 */
#include "core/lifecycle/csv_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::read_file;

TEST(CsvEscapeTest, QuotesOnlyWhatMustBeQuotedAndGuardsFormulas) {
  // The guard comes first and the quoting second: =a,b becomes '=a,b and is then quoted for its
  // comma. A leading apostrophe before a formula sign is guarded as well, otherwise the text '=
  // would look the same as a guarded =. Tabs count only at the start, and spaces or semicolons
  // need no quotes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=SUM(A1)", "'=SUM(A1)"},
      {"-1", "'-1"},
      {"+x", "'+x"},
      {"@a", "'@a"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"'=", "''="},
      {"=a,b", "\"'=a,b\""},
      {"", ""},
      {"plain", "plain"},
      {"  spaces; tabs\t", "  spaces; tabs\t"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"l1\nl2", "\"l1\nl2\""},
      {"c\rr", "\"c\rr\""},
      {"\"", "\"\"\"\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(csv_escape(text), expected) << text;
}

TEST(CsvValueTest, EachStorageClassHasItsText) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  auto row = conn->prepare(
      "SELECT NULL, '', 0, -42, 9223372036854775807, 2.5, 3.0, 1e-7, -0.1, 1e21, 1.0/3, "
      "x'000102030405060708090a0b', CAST(x'61ff62' AS TEXT), 'a,\"b\"'");
  ASSERT_TRUE(row) << row.error();
  ASSERT_TRUE(*row->step());
  // One entry per selected column, in order. NULL and empty text both give an empty cell, so the
  // file cannot tell them apart. Reals are written without exponent, a whole one without a decimal
  // point, and a blob only as its size. The byte ff is not valid UTF-8 and becomes the three-byte
  // replacement character; that literal is split before the b because b is a hex digit and would
  // extend the escape. The last entry is still unescaped: quoting is left to csv_escape.
  const std::vector<std::string> expected = {"",
                                             "",
                                             "0",
                                             "-42",
                                             "9223372036854775807",
                                             "2.5",
                                             "3",
                                             "0.0000001",
                                             "-0.1",
                                             "1000000000000000000000",
                                             "0.3333333333333333",
                                             "<blob:12 bytes>",
                                             "a\xEF\xBF\xBD" "b",
                                             "a,\"b\""};
  for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
    auto value = csv_value(*row, i);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, expected[static_cast<std::size_t>(i)]) << "column " << i;
  }
  // Columns count from 0, so 14 is the first index past the end. SQLite leaves reading such a
  // column undefined, so it has to be refused beforehand.
  auto past_end = csv_value(*row, static_cast<int>(expected.size()));
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error(), "failed to read csv value: Invalid column index: 14");
}

class CsvExportTest : public testing::LibraryTest {
 protected:
  // The library sits in a database folder, so the export folder is "<home>/export".
  CsvExportTest() : LibraryTest({.file_name = "Databases/lib.db", .empty_catalogue = true}) {}
};

TEST_F(CsvExportTest, WritesFiveFilesInTheDialect) {
  insert_asset_row("asset-a", "/sounds/a.wav");
  insert_asset_row("asset-b", "/sounds/b.wav");
  // The name needs quoting for its comma and its quotes, the session path is empty, and the audio
  // path starts with a space that must survive unquoted.
  exec("INSERT INTO projects (id, name, project_dir, session_path, audio_dir, created_at, updated_at) "
       "VALUES ('/p', 'Film, \"cut 2\"', '/p', '', ' /p/audio', '2024-01-01', '2024-01-02')");
  // References: both assets, one asset gone since, and none.
  exec("INSERT INTO project_imports VALUES ('/p', '/sounds/a.wav', '/p/a.wav', 't1', "
       "(SELECT local_id FROM assets WHERE id = 'asset-a'), (SELECT local_id FROM assets WHERE id = 'asset-b'))");
  // Both asset ids are NULL here, which gives two empty cells at the end of the row.
  exec("INSERT INTO project_imports VALUES ('/p', '/gone.wav', '/p/gone.wav', 't2', NULL, NULL)");
  // The doubled backslashes put a backslash and a letter into the JSON, not a real line break, so
  // the row stays on one line of the file.
  exec("INSERT INTO ui_tree_state VALUES ('favorite-tree', '{\"a\":\"x,y\\nz\\r\"}', 'now')");

  const auto before = std::chrono::system_clock::now();
  auto exported = export_csv(db());
  ASSERT_TRUE(exported) << exported.error();

  const fs::path dir = exported->export_dir;
  EXPECT_EQ(dir.parent_path(), home() / "export");
  // The folder's name is a four-character prefix followed by the export time in seconds; stoll
  // throws if no number follows.
  const auto seconds = std::stoll(dir.filename().string().substr(4));
  EXPECT_NEAR(static_cast<double>(seconds),
              static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count()),
              2.0);
  EXPECT_EQ(exported->message, "已导出 5 个 CSV 文件。");
  std::vector<std::string> names;
  for (const auto& file : exported->files) names.push_back(fs::path(file).filename().string());
  EXPECT_THAT(names, ElementsAre("assets.csv", "asset_metadata_fields.csv", "projects.csv", "project_imports.csv",
                                 "ui_tree_state.csv"));

  // The rows come out sorted, /gone.wav first although it was inserted last. The id columns hold
  // the assets' text ids, not the local ids stored in the table, which mean nothing in another
  // library.
  EXPECT_EQ(read_file(dir / "project_imports.csv"),
            "project_id,source,imported,time,source_asset_id,imported_asset_id\n"
            "/p,/gone.wav,/p/gone.wav,t2,,\n"
            "/p,/sounds/a.wav,/p/a.wav,t1,asset-a,asset-b\n");
  EXPECT_EQ(read_file(dir / "projects.csv"),
            "id,name,project_dir,session_path,audio_dir,created_at,updated_at\n"
            "/p,\"Film, \"\"cut 2\"\"\",/p,, /p/audio,2024-01-01,2024-01-02\n");
  EXPECT_EQ(read_file(dir / "ui_tree_state.csv"),
            "key,json,updated_at\nfavorite-tree,\"{\"\"a\"\":\"\"x,y\\nz\\r\"\"}\",now\n");
  // Every column of the catalogue, in table order, one row per asset.
  const std::string assets = read_file(dir / "assets.csv");
  // The catalogue has many columns, so its start and some fragments are checked instead of the
  // whole text.
  EXPECT_THAT(assets, StartsWith("id,local_id,path,"));
  EXPECT_THAT(assets, HasSubstr("\nasset-a,"));
  EXPECT_THAT(assets, HasSubstr(",/sounds/b.wav,"));
  // No metadata: the header only.
  EXPECT_EQ(read_file(dir / "asset_metadata_fields.csv"), "asset_id,key,value\n");

  // ordered_json keeps the order in which keys were added; the plain json type sorts them and
  // would put "files" before "message".
  nlohmann::ordered_json json = *exported;
  EXPECT_EQ(json.begin().key(), "message");
  EXPECT_EQ(json["files"].size(), 5u);
}

TEST_F(CsvExportTest, EmptyTablesGiveHeaderRowsAndFilesAreWrittenWhole) {
  auto first = export_csv(db());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(read_file(fs::path(first->export_dir) / "projects.csv"),
            "id,name,project_dir,session_path,audio_dir,created_at,updated_at\n");
  EXPECT_EQ(read_file(fs::path(first->export_dir) / "ui_tree_state.csv"), "key,json,updated_at\n");
  // Whatever the folder, the files of the export are whole, never appended to.
  testing::write_file(fs::path(first->export_dir) / "ui_tree_state.csv", "stale content that is longer\n");
  exec("INSERT INTO ui_tree_state VALUES ('k', '1', 'u')");
  auto second = export_csv(db());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_file(fs::path(second->export_dir) / "ui_tree_state.csv"), "key,json,updated_at\nk,1,u\n");
}

// The export folder sits beside the library in the program's support folder: at umask 000
// neither it nor its files may be written by anyone but their owner.
TEST_F(CsvExportTest, TheExportIsOwnerOnlyAtAnyUmask) {
  // The umask belongs to the whole process. Zero masks nothing, so the modes are those the export
  // asks for, and the old value is put back before the first assertion can end the test.
  const mode_t before = ::umask(0);
  auto exported = export_csv(db());
  ::umask(before);
  ASSERT_TRUE(exported) << exported.error();
  const fs::path folder(exported->export_dir);
  std::vector<fs::path> made = {folder.parent_path(), folder};
  for (const auto& entry : fs::directory_iterator(folder)) made.push_back(entry.path());
  // The export root, the new folder and its five files.
  EXPECT_EQ(made.size(), 7u);
  for (const fs::path& path : made) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // 077 covers all rights of group and others; lstat looks at the entry itself and would not
    // follow a link.
    EXPECT_EQ(info.st_mode & 077, 0u) << path;
  }
}

TEST_F(CsvExportTest, AFailingTableNamesItself) {
  testing::TempDir dir;
  // A directory cannot be opened for writing as a file, so creating projects.csv fails even for a
  // user with full rights.
  fs::create_directory(dir.path() / "projects.csv");  // the file's name is taken by a folder
  std::vector<std::string> files;
  // A failed ASSERT inside the lambda leaves only the lambda; the check after it still runs.
  db().with_connection([&](const Connection& conn) {
    auto unknown = export_query_to_csv(conn, "no_such_table", dir.path(), files);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "failed to prepare csv export for no_such_table: no such table: no_such_table");
    // The query is prepared before the file is created, so an unknown table leaves no empty file
    // behind.
    EXPECT_FALSE(fs::exists(dir.path() / "no_such_table.csv"));

    // This table exists, so the query prepares and the failure comes from creating the file.
    auto blocked = export_query_to_csv(conn, "projects", dir.path(), files);
    ASSERT_FALSE(blocked);
    EXPECT_THAT(blocked.error(), StartsWith("failed to create csv file " + (dir.path() / "projects.csv").string() + ": "));
  });
  // The list receives a file only once its export has succeeded, so two failures leave it empty.
  EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace quillmar::db
