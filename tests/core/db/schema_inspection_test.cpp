/*
 * Checks the helpers that look into a database's schema and change it: column and object lookups,
 * adding a column, the migration ledger, integer meta values, and the text functions for
 * identifiers, literals and numbers. The fixture tests share one configured connection to a file
 * database that starts with just the small table "sample". Tests that need more create it
 * themselves, some only after checking how the helper behaves without it. Expected errors are
 * compared with their text, since each helper names the object it was working on before SQLite's
 * own message.
 */
#include "core/db/schema_inspection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

class SchemaInspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_configured_connection(dir_.path() / "library.db", "database", MmapPolicy::FromEnvironment);
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    // The last column has no declared type on purpose; the declared-type test needs one.
    ASSERT_TRUE(conn_.exec("CREATE TABLE sample (id INTEGER PRIMARY KEY, name TEXT NOT NULL, untyped);"));
  }

  std::vector<std::string> column_names(std::string_view table) {
    std::vector<std::string> names;
    auto stmt = conn_.prepare("SELECT name FROM pragma_table_info(?1)");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, table));
    while (*stmt->step()) names.push_back(stmt->column_text(0));
    return names;
  }

  // Members are destroyed in reverse order, so the connection closes before the directory object
  // that holds its file goes away. Keep this order.
  testing::TempDir dir_;
  Connection conn_;
};

TEST(SqlIdentifierTest, AcceptsOnlyPlainIdentifiers) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // Just ASCII letters, digits and underscores pass, with no digit in front. A dotted name such as
  // main.assets is refused, so a caller cannot qualify a table with its database. Accented letters
  // are refused too, although SQLite would take them unquoted.
  const Case cases[] = {
      {"assets", true},  {"_x", true},        {"A_b9", true},           {"folder_watch_config", true},
      {"a b", false},    {"x;DROP TABLE t", false}, {"", false},        {"1abc", false},
      {"a\"b", false},   {"a-b", false},      {"main.assets", false},   {"\xc3\xa9t\xc3\xa9", false},
      {"a'b", false},    {"a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sql_identifier(c.name), c.valid) << c.name;
}

TEST_F(SchemaInspectionTest, EnsureColumnAddsAMissingColumnOnce) {
  ASSERT_TRUE(ensure_column(conn_, "sample", "rating", "INTEGER NOT NULL DEFAULT 0"));
  // SQLite refuses to add a column that exists, so the second call succeeds only if the column is
  // looked up first. That makes the helper repeatable on a database already brought up to date.
  ASSERT_TRUE(ensure_column(conn_, "sample", "rating", "INTEGER NOT NULL DEFAULT 0"));
  EXPECT_EQ(column_names("sample"), (std::vector<std::string>{"id", "name", "untyped", "rating"}));
  // The default of the declaration applies to existing rows.
  ASSERT_TRUE(conn_.exec("INSERT INTO sample (name) VALUES ('x')"));
  EXPECT_EQ(conn_.query_i64("SELECT rating FROM sample")->value_or(-1), 0);
}

TEST_F(SchemaInspectionTest, EnsureColumnLeavesAnExistingColumnAloneWhateverItsTypeOrCase) {
  // SQLite compares table and column names without regard to ASCII case, so NAME is the existing
  // column. The INTEGER asked for is ignored: the helper never converts a column, and its type
  // stays TEXT.
  ASSERT_TRUE(ensure_column(conn_, "SAMPLE", "NAME", "INTEGER"));
  EXPECT_EQ(column_names("sample"), (std::vector<std::string>{"id", "name", "untyped"}));
  EXPECT_EQ(table_column_decltype(conn_, "sample", "name").value(), std::optional<std::string>("TEXT"));
}

TEST_F(SchemaInspectionTest, EnsureColumnReportsAFailedAlter) {
  // A missing table is not caught beforehand; it surfaces as the error of the ALTER statement.
  auto missing_table = ensure_column(conn_, "nowhere", "x", "TEXT");
  ASSERT_FALSE(missing_table);
  EXPECT_EQ(missing_table.error(), "failed to add column nowhere.x: no such table: nowhere");

  auto bad_declaration = ensure_column(conn_, "sample", "extra", "NOT A TYPE (");
  ASSERT_FALSE(bad_declaration);
  // Only the prefix is compared, because the rest is SQLite's syntax message.
  EXPECT_TRUE(bad_declaration.error().starts_with("failed to add column sample.extra: ")) << bad_declaration.error();
}

TEST_F(SchemaInspectionTest, NamesThatAreNotIdentifiersNeverReachSql) {
  const std::string_view bad_names[] = {"a b", "x;DROP TABLE t", "", "1abc", "a\"b"};
  // Gives the DROP TABLE in one of the bad names a real table to hit; the check after the loop
  // finds it still there.
  ASSERT_TRUE(conn_.exec("CREATE TABLE t (x);"));
  for (std::string_view bad : bad_names) {
    const std::string expected = "invalid SQL identifier: " + std::string(bad);
    auto as_table = ensure_column(conn_, bad, "c", "TEXT");
    ASSERT_FALSE(as_table) << bad;
    EXPECT_EQ(as_table.error(), expected);
    auto as_column = ensure_column(conn_, "sample", bad, "TEXT");
    ASSERT_FALSE(as_column) << bad;
    EXPECT_EQ(as_column.error(), expected);
    auto exists_table = table_column_exists(conn_, bad, "x");
    ASSERT_FALSE(exists_table) << bad;
    EXPECT_EQ(exists_table.error(), expected);
    // The table is a real one here, so the column name alone can cause the refusal.
    auto exists_column = table_column_exists(conn_, "t", bad);
    ASSERT_FALSE(exists_column) << bad;
    EXPECT_EQ(exists_column.error(), expected);
    auto type = table_column_decltype(conn_, bad, "x");
    ASSERT_FALSE(type) << bad;
    EXPECT_EQ(type.error(), expected);
  }
  EXPECT_TRUE(sqlite_table_exists_exact(conn_, "t").value());
  EXPECT_EQ(column_names("sample"), (std::vector<std::string>{"id", "name", "untyped"}));
}

TEST_F(SchemaInspectionTest, ColumnTestIgnoresAsciiCaseAndAnswersFalseForMissingTables) {
  struct Case {
    std::string_view table;
    std::string_view column;
    bool exists;
  };
  // A missing table answers false and is not an error. "nam" and "names" show that the whole name
  // is compared, not a prefix in either direction.
  const Case cases[] = {
      {"sample", "name", true},  {"SAMPLE", "Name", true}, {"sample", "nam", false},
      {"sample", "names", false}, {"nowhere", "name", false},
  };
  for (const auto& c : cases) {
    auto exists = table_column_exists(conn_, c.table, c.column);
    ASSERT_TRUE(exists) << exists.error();
    EXPECT_EQ(*exists, c.exists) << c.table << "." << c.column;
  }
}

TEST_F(SchemaInspectionTest, DeclaredTypeOfAColumn) {
  EXPECT_EQ(table_column_decltype(conn_, "sample", "ID").value(), std::optional<std::string>("INTEGER"));
  // An empty optional has three causes: a column without a type, a missing column and a missing
  // table. A caller that must tell them apart has to ask for the column's existence as well.
  EXPECT_EQ(table_column_decltype(conn_, "sample", "untyped").value(), std::nullopt);
  EXPECT_EQ(table_column_decltype(conn_, "sample", "absent").value(), std::nullopt);
  EXPECT_EQ(table_column_decltype(conn_, "nowhere", "id").value(), std::nullopt);
}

TEST_F(SchemaInspectionTest, ObjectTestsMatchTypeAndExactName) {
  ASSERT_TRUE(apply_current_schema(conn_));
  struct Case {
    std::string_view type;
    std::string_view name;
    bool exists;
  };
  // Names are compared exactly here, unlike in the column test, so ASSETS is not found. The type
  // has to match as well: asset_metadata_fields exists as a view, and asking for a table of that
  // name gives false.
  const Case cases[] = {
      {"table", "assets", true},
      {"table", "ASSETS", false},
      {"index", "assets", false},
      {"index", "idx_assets_visible_sort", true},
      {"trigger", "assets_fts_ai", true},
      {"view", "asset_metadata_fields", true},
      {"table", "asset_metadata_fields", false},
      {"table", "no_such_table", false},
  };
  for (const auto& c : cases) {
    auto exists = sqlite_object_exists(conn_, c.type, c.name);
    ASSERT_TRUE(exists) << exists.error();
    EXPECT_EQ(*exists, c.exists) << c.type << ":" << c.name;
  }
  EXPECT_FALSE(sqlite_table_exists_exact(conn_, "asset_metadata_fields").value());
  EXPECT_TRUE(sqlite_table_exists_exact(conn_, "assets").value());

  auto missing = missing_sqlite_objects(conn_, "index", {"idx_zzz", "idx_assets_local_id", "idx_aaa"});
  ASSERT_TRUE(missing) << missing.error();
  // The missing names come back in the order they were asked for, not sorted, and the index that
  // exists is left out.
  EXPECT_EQ(*missing, (std::vector<std::string>{"idx_zzz", "idx_aaa"}));
}

TEST(SchemaInspectionErrorsTest, ObjectTestsReportAnUnreadableDatabase) {
  testing::TempDir dir;
  const auto path = dir.path() / "garbage.db";
  // The file has the size of a common database page but not SQLite's header.
  testing::write_file(path, std::string(4096, 'x'));
  // Opening succeeds because SQLite does not read the header until the first statement needs it,
  // so the errors below come from the helpers' own queries.
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn) << conn.error();

  auto object = sqlite_object_exists(*conn, "table", "assets");
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error(), "failed to inspect sqlite object table:assets: file is not a database");
  auto table = sqlite_table_exists_exact(*conn, "assets");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), "failed to inspect sqlite table assets: file is not a database");
  auto missing = missing_sqlite_objects(*conn, "index", {"a", "b"});
  ASSERT_FALSE(missing);
  // The search stops at the first failure: the error names index a, and b is never reported as
  // missing.
  EXPECT_EQ(missing.error(), "failed to inspect sqlite object index:a: file is not a database");
  auto column = table_column_exists(*conn, "assets", "id");
  ASSERT_FALSE(column);
  EXPECT_EQ(column.error(), "failed to inspect columns for assets: file is not a database");
  auto type = table_column_decltype(*conn, "assets", "id");
  ASSERT_FALSE(type);
  EXPECT_EQ(type.error(), "failed to inspect column types for assets: file is not a database");
  auto meta = read_meta_i64(*conn, "assets_version");
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error(), "failed to read meta key assets_version: file is not a database");
  // This helper returns a plain bool and cannot pass on an error, so an unreadable ledger looks
  // the same as a migration that has not run.
  EXPECT_TRUE(schema_migration_missing(*conn, 1));
}

TEST_F(SchemaInspectionTest, MigrationLedger) {
  // Without the ledger table every version counts as missing, and recording fails.
  EXPECT_TRUE(schema_migration_missing(conn_, 5));
  auto without_table = record_schema_migration(conn_, 5, "asset_playback_stats");
  ASSERT_FALSE(without_table);
  EXPECT_EQ(without_table.error(), "failed to record schema migration 5: no such table: schema_migrations");

  ASSERT_TRUE(conn_.exec(base_schema_sql()));
  EXPECT_TRUE(schema_migration_missing(conn_, 5));
  ASSERT_TRUE(record_schema_migration(conn_, 5, "asset_playback_stats"));
  // Recording a version again succeeds and changes nothing: the name read back below is still the
  // first one.
  ASSERT_TRUE(record_schema_migration(conn_, 5, "another_name"));
  EXPECT_FALSE(schema_migration_missing(conn_, 5));
  EXPECT_TRUE(schema_migration_missing(conn_, 6));
  EXPECT_EQ(conn_.query_text("SELECT name FROM schema_migrations WHERE version = 5")->value_or(""),
            "asset_playback_stats");
  // The pattern demands a "YYYY-MM-DD HH:MM:SS" time, and the count of 1 also shows that the two
  // calls left a single row.
  EXPECT_EQ(conn_.query_i64("SELECT COUNT(*) FROM schema_migrations WHERE applied_at GLOB "
                            "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'")
                ->value_or(0),
            1);
}

TEST_F(SchemaInspectionTest, ReadMetaInteger) {
  auto without_table = read_meta_i64(conn_, "assets_version");
  ASSERT_FALSE(without_table);
  EXPECT_EQ(without_table.error(), "failed to read meta key assets_version: no such table: meta");

  ASSERT_TRUE(conn_.exec(base_schema_sql()));
  // The base schema itself puts this key in place with the value 0.
  EXPECT_EQ(read_meta_i64(conn_, "assets_version").value(), 0);
  // The value is stored as text and is too large for 32 bits, so a narrower conversion would fail
  // here.
  ASSERT_TRUE(conn_.exec("UPDATE meta SET value = '9000000000' WHERE key = 'assets_version'"));
  EXPECT_EQ(read_meta_i64(conn_, "assets_version").value(), 9000000000);

  // With the table present but the key gone, the result is an error and not 0, which would look
  // like a fresh library.
  ASSERT_TRUE(conn_.exec("DELETE FROM meta WHERE key = 'assets_version'"));
  auto missing = read_meta_i64(conn_, "assets_version");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing meta key assets_version");
}

TEST(SqliteStringLiteralTest, DoublesQuotesAndEncloses) {
  struct Case {
    std::string_view text;
    std::string_view literal;
  };
  // Each inner quote is doubled and one is added at both ends: two quotes become four, and with
  // the enclosing pair six.
  const Case cases[] = {
      {"O'Brien", "'O''Brien'"},
      {"", "''"},
      {"''", "''''''"},
      {"/tmp/a b/lib.db", "'/tmp/a b/lib.db'"},
      {"\xe4\xb8\xad'", "'\xe4\xb8\xad'''"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite_string_literal(c.text), c.literal) << c.text;
}

TEST(SqliteStringLiteralTest, RoundTripsThroughSqlite) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  // A single quote left undoubled would end the literal early and turn the rest into SQL, so
  // getting the same text back proves the escaping.
  const std::string text = "it's a 'quoted' text; DROP TABLE x; --";
  EXPECT_EQ(conn->query_text("SELECT " + sqlite_string_literal(text))->value_or(""), text);
}

TEST(ParseFirstI64Test, TakesTheFirstDigitRun) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> value;
  };
  // Everything before the first digit is skipped, a minus sign included, so "-5" gives 5, and
  // reading stops at the first character that is no digit, so "12.5" gives 12. A run above
  // INT64_MAX gives no value rather than a clamped one: 9223372036854775807 is accepted, and one
  // more is not.
  const Case cases[] = {
      {"24-bit", 24},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-5", 5},
      {"48000 Hz, 2 ch", 48000},
      {"v007", 7},
      {"  12.5", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_first_i64(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace quillmar::db
