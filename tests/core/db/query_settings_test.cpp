/*
 * Checks the settings that asset queries read from environment variables, then the path helpers,
 * the diagnostics record and the visibility queries around them. The settings tests change the
 * environment of the whole process through ScopedEnv, then call the reader, which looks the
 * variable up anew. The path and diagnostics tests pass in all their input, clock instants
 * included, so they depend on no outside state. The visibility tests need a database, either the
 * fixture's library or an in-memory one without tables.
 */
#include "core/db/query_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/library_test.h"
#include "tests/support/printable.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

using testing::printable;

// An absent variable and an empty one are separate inputs, hence the optional.
struct BackendCase {
  std::optional<std::string> value;  // nullopt: unset
  AssetQueryBackendMode expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The value goes
// through printable because one case holds the byte 0xFF, which is not valid UTF-8.
void PrintTo(const BackendCase& c, std::ostream* out) { *out << "value=" << (c.value ? printable(*c.value) : "unset"); }

class BackendModeTest : public ::testing::TestWithParam<BackendCase> {};

TEST_P(BackendModeTest, ReadsTheVariable) {
  testing::ScopedEnv env;
  // The nullopt case unsets the variable outright, since a value inherited from the shell that
  // runs the tests would otherwise decide the result.
  if (GetParam().value) env.set("QUILLMAR_ASSET_QUERY_BACKEND", *GetParam().value);
  else env.unset("QUILLMAR_ASSET_QUERY_BACKEND");
  EXPECT_EQ(asset_query_backend_mode(), GetParam().expected);
}

// Surrounding whitespace and letter case are ignored, so " RAM\t" selects Memory. The whole word
// has to match: "memory-index" starts with a known word and still gives Sql, as does "ram"
// followed by a stray byte. An unknown word is no error; it gives the same mode as an unset
// variable.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackendModeTest,
    ::testing::Values(BackendCase{std::nullopt, AssetQueryBackendMode::Sql},
                      BackendCase{" RAM\t", AssetQueryBackendMode::Memory},
                      BackendCase{"memory", AssetQueryBackendMode::Memory},
                      BackendCase{"Auto", AssetQueryBackendMode::Auto},
                      BackendCase{"memory-index", AssetQueryBackendMode::Sql},
                      BackendCase{"sql", AssetQueryBackendMode::Sql}, BackendCase{"off", AssetQueryBackendMode::Sql},
                      BackendCase{"", AssetQueryBackendMode::Sql},
                      BackendCase{"ram\xFF", AssetQueryBackendMode::Sql}));

struct ParentCase {
  std::string path;
  std::string parent;
};

void PrintTo(const ParentCase& c, std::ostream* out) { *out << "path=" << printable(c.path); }

class ParentDirectoryTest : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentDirectoryTest, GivesTheParentFolder) {
  EXPECT_EQ(parent_directory_path(GetParam().path), GetParam().parent);
}

// Trailing separators are dropped before the last component, so "/Lib/Drums///" gives "/Lib". A
// drive root keeps its backslash as a parent, but has no parent of its own. A relative path with
// slashes gains a leading slash ("Lib/kick.wav" gives "/Lib"), while one with backslashes does
// not. In the mixed path the cut falls at the slash and the earlier backslash stays in the result.
INSTANTIATE_TEST_SUITE_P(Cases, ParentDirectoryTest,
                         ::testing::Values(ParentCase{"/Lib/Drums/kick.wav", "/Lib/Drums"},
                                           ParentCase{"/Lib/Drums/", "/Lib"}, ParentCase{"/Lib/Drums///", "/Lib"},
                                           ParentCase{"/kick.wav", ""}, ParentCase{"C:\\Sounds\\kick.wav", "C:\\Sounds"},
                                           ParentCase{"C:\\kick.wav", "C:\\"}, ParentCase{"C:\\", ""},
                                           ParentCase{"Lib/kick.wav", "/Lib"}, ParentCase{"Lib\\kick.wav", "Lib"},
                                           ParentCase{"kick.wav", ""}, ParentCase{"", ""}, ParentCase{"///", ""},
                                           ParentCase{"/Lib\\Sub/\u97F3.wav", "/Lib\\Sub"}));

// ---------------------------------------------------------------------------------------
// Time-outs

struct TimeoutCase {
  std::optional<std::string> value;  // nullopt: unset
  uint64_t expected;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << "value=" << (c.value ? printable(*c.value) : "unset"); }

class QueryTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(QueryTimeoutTest, ParsesUnsignedMillisecondsOrFallsBack) {
  testing::ScopedEnv env;
  if (GetParam().value) env.set("QUILLMAR_ASSET_QUERY_TIMEOUT_MS", *GetParam().value);
  else env.unset("QUILLMAR_ASSET_QUERY_TIMEOUT_MS");
  EXPECT_EQ(asset_query_timeout_ms(), GetParam().expected);
}

// One leading plus is allowed and a minus never is, not even in "-0". The whitespace trimmed
// includes the ideographic space U+3000 and the no-break space U+00A0, but a space between digits
// spoils the number. Zero is a value of its own and does not fall back. The largest accepted value
// is 2^64 - 1; one more overflows and gives 8000 instead of wrapping or clamping.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryTimeoutTest,
    ::testing::Values(TimeoutCase{std::nullopt, 8000}, TimeoutCase{"+2500", 2500}, TimeoutCase{" 0\t", 0},
                      TimeoutCase{"120", 120}, TimeoutCase{"\u3000" "75\u00A0", 75}, TimeoutCase{"-1", 8000},
                      TimeoutCase{"-0", 8000}, TimeoutCase{"2.5", 8000}, TimeoutCase{"1e3", 8000},
                      TimeoutCase{"+", 8000}, TimeoutCase{"-", 8000}, TimeoutCase{"++5", 8000},
                      TimeoutCase{"", 8000}, TimeoutCase{"   ", 8000}, TimeoutCase{"12 3", 8000},
                      TimeoutCase{"18446744073709551615", std::numeric_limits<uint64_t>::max()},
                      TimeoutCase{"18446744073709551616", 8000}, TimeoutCase{"5\xFF", 8000}));

TEST(QueryTimeouts, EachReaderHasItsVariableAndDefault) {
  struct Reader {
    const char* variable;
    // The readers share one signature, so a plain function pointer lets the same steps run for
    // each of them.
    uint64_t (*read)();
    uint64_t fallback;
  };
  const Reader readers[] = {
      {"QUILLMAR_ASSET_QUERY_TIMEOUT_MS", asset_query_timeout_ms, 8000},
      {"QUILLMAR_ASSET_MEMORY_INDEX_TIMEOUT_MS", asset_memory_index_timeout_ms, 120000},
      {"QUILLMAR_ASSET_SORT_QUERY_TIMEOUT_MS", asset_sort_query_timeout_ms, 15000},
      {"QUILLMAR_ASSET_FTS_QUERY_TIMEOUT_MS", asset_fts_query_timeout_ms, 15000},
      {"QUILLMAR_ASSET_INDEX_WARMING_SQL_TIMEOUT_MS", asset_index_warming_sql_timeout_ms, 4000},
  };
  for (const auto& reader : readers) {
    testing::ScopedEnv env;
    // Every variable in the table is cleared, not just the reader's own. A reader that looked at a
    // neighbour's variable would then return its default where 2500 is expected below.
    for (const auto& other : readers) env.unset(other.variable);
    EXPECT_EQ(reader.read(), reader.fallback) << reader.variable;
    env.set(reader.variable, "not a number");
    EXPECT_EQ(reader.read(), reader.fallback) << reader.variable;
    // Read on every call: a changed value counts at once.
    env.set(reader.variable, " +2500 ");
    EXPECT_EQ(reader.read(), 2500u) << reader.variable;
    env.set(reader.variable, "0");
    EXPECT_EQ(reader.read(), 0u) << reader.variable;
  }
}

// ---------------------------------------------------------------------------------------
// Diagnostics

TEST(QueryDiagnostics, CopiesTheValuesAndCountsWholeMilliseconds) {
  // Fixed instants stand in for the clock, which makes the elapsed time exact.
  const auto started = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  // The span is 1500.999 ms: cutting off the fraction gives the expected 1500, while rounding
  // would give 1501.
  const auto now = started + std::chrono::milliseconds(1500) + std::chrono::microseconds(999);
  const auto diagnostics = asset_query_diagnostics_at("memory_index_stale", started, now, 42u, std::nullopt,
                                                      "stale_memory_index");
  EXPECT_EQ(diagnostics, (AssetQueryDiagnosticsDto{.index_version = 42u,
                                                   .backend = "memory_index_stale",
                                                   .fallback_reason = "stale_memory_index",
                                                   .elapsed_ms = 1500,
                                                   .used_fts = std::nullopt}));

  // A used_fts of false has to stay distinct from nullopt, which the record above carries.
  const auto sql = asset_query_diagnostics_at("sql", started, started, std::nullopt, false, std::nullopt);
  EXPECT_EQ(sql.elapsed_ms, 0u);
  EXPECT_EQ(sql.used_fts, std::optional<bool>(false));
  EXPECT_FALSE(sql.index_version.has_value());
  EXPECT_FALSE(sql.fallback_reason.has_value());

  // An instant before the start does not wrap around.
  EXPECT_EQ(asset_query_diagnostics_at("sql", now, started, std::nullopt, false, std::nullopt).elapsed_ms, 0u);
}

// ---------------------------------------------------------------------------------------
// Visible assets

class VisibleAssetsTest : public testing::LibraryTest {
 protected:
  // The id and parse status are put in quotes here, but deleted_at goes in as an SQL expression.
  // Callers pass NULL for a live row, or a date with its own quotes.
  void insert_asset(const std::string& id, const std::string& parse_status, const std::string& deleted_at) {
    insert_asset_row(id, "/lib/" + id + ".wav",
                     {{"filename", "'" + id + ".wav'"},
                      {"imported_at", "'2024-01-01'"},
                      {"updated_at", "'2024-01-01'"},
                      {"parse_status", "'" + parse_status + "'"},
                      {"deleted_at", deleted_at}});
  }

  // Runs both queries on one connection, so that a test can compare the count and the existence
  // answer as a pair. A failure is reported here and gives {-1, false}, which equals none of the
  // expected pairs.
  std::pair<int64_t, bool> counts() {
    auto result = db().with_connection([](const Connection& conn) -> Result<std::pair<int64_t, bool>> {
      auto count = count_visible_assets(conn);
      if (!count) return err(count.error());
      auto exist = visible_assets_exist(conn);
      if (!exist) return err(exist.error());
      return std::pair{*count, *exist};
    });
    EXPECT_TRUE(result) << result.error();
    return result.value_or(std::pair<int64_t, bool>{-1, false});
  }
};

TEST_F(VisibleAssetsTest, IgnoresThePlaceholderAndSoftDeletedRows) {
  // A new library holds only its placeholder row.
  EXPECT_EQ(counts(), (std::pair<int64_t, bool>{0, false}));
  insert_asset("gone", "ok", "'2024-02-02'");
  insert_asset("stub", "placeholder", "NULL");
  // The soft-deleted row and the second placeholder leave the count at zero, so placeholders are
  // recognised by their parse status and not by being the library's first row.
  EXPECT_EQ(counts(), (std::pair<int64_t, bool>{0, false}));
  insert_asset("a", "ok", "NULL");
  // A row whose parsing failed is still visible: only the placeholder status and a deletion date
  // hide a row, so the count becomes 2.
  insert_asset("b", "error", "NULL");
  EXPECT_EQ(counts(), (std::pair<int64_t, bool>{2, true}));
}

TEST(VisibleAssets, ReportsTheDatabaseError) {
  // The new in-memory database has no tables, so both queries fail, and each function puts its own
  // words before SQLite's message.
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  auto count = count_visible_assets(*conn);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "failed to count visible assets: no such table: assets");
  auto exist = visible_assets_exist(*conn);
  ASSERT_FALSE(exist);
  EXPECT_EQ(exist.error(), "failed to check visible assets: no such table: assets");
}

// ---------------------------------------------------------------------------------------
// Artwork folder name

TEST(ArtworkFolderName, NamesTheFolderThatHoldsTheFile) {
  // The name is trimmed, and one that is blank after trimming counts as none. A file directly
  // under "/" or a drive root has no folder name; in particular "C:" is not offered as one.
  // Separators after the file name are ignored, so "kick.wav///" is still the file and not a
  // folder.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/Lib/Drums/kick.wav", "Drums"},
      {"/Lib/Drums/kick.wav///", "Drums"},
      {"Lib/kick.wav", "Lib"},
      {"Lib\\Sub\\kick.wav", "Sub"},
      {"C:\\Sounds\\kick.wav", "Sounds"},
      {"/Lib/ Drums /kick.wav", "Drums"},
      {"/kick.wav", std::nullopt},
      {"C:\\kick.wav", std::nullopt},
      {"kick.wav", std::nullopt},
      {"", std::nullopt},
      {"/Lib/ /kick.wav", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(artwork_folder_name_from_path(path), expected) << path;
}

}  // namespace
}  // namespace quillmar::db
