#include "core/db/ucs.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::ucs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr const char* kLanguages[] = {"fr", "pl", "de", "pt", "pt-br", "zh", "tw", "es", "ja", "no",
                                      "da", "sv", "fi", "ru", "ua", "it", "nl", "tr", "kr"};

// The 63 header names of the built-in table's format.
std::vector<std::string> header_names() {
  std::vector<std::string> names = {"Category", "SubCategory", "CatID", "CatShort", "Explanations",
                                    "Synonyms - Comma Separated"};
  for (const char* code : kLanguages) {
    for (const char* prefix : {"Category_", "SubCategory_", "Synonyms_"}) names.push_back(std::string(prefix) + code);
  }
  return names;
}

std::size_t column(std::string_view name) {
  const auto names = header_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  ADD_FAILURE() << "no column " << name;
  return 0;
}

struct Entry {
  std::string category, subcategory, cat_id, cat_short, explanation, synonyms;
  std::string category_zh, subcategory_zh, synonyms_zh, category_ja, subcategory_ja;
};

std::string csv_cell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csv_line(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + csv_cell(cells[i]);
  return line + "\r\n";
}

std::string table_text(const std::vector<Entry>& entries) {
  std::string text = csv_line(header_names());
  for (const Entry& e : entries) {
    std::vector<std::string> cells(63);
    cells[0] = e.category;
    cells[1] = e.subcategory;
    cells[2] = e.cat_id;
    cells[3] = e.cat_short;
    cells[4] = e.explanation;
    cells[5] = e.synonyms;
    cells[column("Category_zh")] = e.category_zh;
    cells[column("SubCategory_zh")] = e.subcategory_zh;
    cells[column("Synonyms_zh")] = e.synonyms_zh;
    cells[column("Category_ja")] = e.category_ja;
    cells[column("SubCategory_ja")] = e.subcategory_ja;
    cells[column("Category_fr")] = "FR " + e.category;
    text += csv_line(cells);
  }
  return text;
}

// A few real-looking entries, with the quirks the vocabulary must handle.
const std::vector<Entry>& sample_entries() {
  static const std::vector<Entry> entries = {
      {"AIR", "BLOW", "AIRBlow", "AIR", "Steady air blows, like from a can.", "compressed air, puff", "气体", "吹",
       "压缩空气, 喷", "空気", "吹く"},
      {"AIR", "HISS", "AIRHiss", "AIR", "Air leaks.", "leak", "气体", "嘶嘶声", "泄漏", "空気", "シュー"},
      {"DIRT & SAND", "MISC", "DIRTMisc", "DIRT", "Anything else.", "", "沙土", "其他", "", "ダートと砂地", "その他"},
      {"WATER", "BUBBLES", "WATRBubl", "WATR", "Bubbles.", "fizz", "水", "气泡", "", "水", "泡"},
      {"WATER", "FIZZ", "WATRFizz", "WATR", "Fizz.", "", "水", "气泡", "", "水", "発泡"},
      {"TOOLS", "GARDEN", "TOOLGrdn", "TOOL", "Garden tools.", "rake", "工具", "", "", "工具", "園芸"},
      {"TOOLS", "HAND", "TOOLHand", "TOOL", "Hand tools.", "hammer", "工具", "手动", "", "工具", "手工具"},
  };
  return entries;
}

db::Connection open_db() {
  auto conn = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.has_value()) << conn.error();
  auto made = conn->exec(
      "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
      "applied_at TEXT NOT NULL DEFAULT (datetime('now')))");
  EXPECT_TRUE(made.has_value()) << made.error();
  return std::move(*conn);
}

void exec(const db::Connection& conn, std::string_view sql) {
  auto r = conn.exec(sql);
  ASSERT_TRUE(r.has_value()) << r.error();
}

// An assets table with the columns the category counts read, and the index of the library
// schema they name.
void create_counted_assets(const db::Connection& conn) {
  exec(conn,
       "CREATE TABLE assets (id INTEGER PRIMARY KEY, category TEXT, subcategory TEXT, deleted_at TEXT, "
       "parse_status TEXT NOT NULL DEFAULT 'ok')");
  exec(conn,
       "CREATE INDEX idx_assets_visible_ucs_pair ON assets(category COLLATE NOCASE, subcategory COLLATE NOCASE) "
       "WHERE deleted_at IS NULL AND parse_status != 'placeholder'");
}

int64_t count(const db::Connection& conn, const std::string& sql) {
  auto value = conn.query_i64(sql);
  EXPECT_TRUE(value.has_value()) << value.error();
  return value && *value ? **value : -1;
}

// cat_id and sort_index of every row, in sort order.
std::vector<std::pair<std::string, int64_t>> rows(const db::Connection& conn) {
  auto stmt = conn.prepare("SELECT cat_id, sort_index FROM ucs_categories ORDER BY sort_index");
  EXPECT_TRUE(stmt.has_value());
  std::vector<std::pair<std::string, int64_t>> out;
  while (stmt && stmt->step().value_or(false)) out.emplace_back(stmt->column_text(0), stmt->column_i64(1));
  return out;
}

int64_t marker_rows(const db::Connection& conn) {
  return count(conn, "SELECT COUNT(*) FROM schema_migrations WHERE version = 101 AND name = 'ucs_categories_seed'");
}

// Seeds log to standard error and mirror into the event log: keep both inside a test home.
class UcsSeedTest : public ::testing::Test {
 protected:
  // Runs init_schema on the given table text and returns what it wrote to standard error.
  std::string init(const db::Connection& conn, std::optional<std::string_view> text, Result<void>* result = nullptr) {
    ::testing::internal::CaptureStderr();
    auto r = init_schema_with_table(conn, text);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (result) {
      *result = r;
    } else {
      EXPECT_TRUE(r.has_value()) << r.error();
    }
    return err;
  }

  testing::ScopedHome home_;
};

// ---------------------------------------------------------------------------------------
// CSV parsing

struct CsvCase {
  const char* name;
  std::string text;
  std::vector<CsvRecord> records;
};

TEST(UcsParseCsv, FollowsTheTableFormat) {
  const CsvCase cases[] = {
      {"crlf lines", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"last line without end", "a,b\r\nc", {{"a", "b"}, {"c"}}},
      {"bare line feeds", "a\nb\n", {{"a"}, {"b"}}},
      {"empty text", "", {}},
      {"empty line is one empty cell", "a\r\n\r\nb", {{"a"}, {""}, {"b"}}},
      {"lone line feed", "\n", {{""}}},
      {"trailing comma", "a,\r\n", {{"a", ""}}},
      {"unquoted spaces kept", " a , b ", {{" a ", " b "}}},
      {"quoted comma", "\"x, y\",z\r\n", {{"x, y", "z"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",b", {{"say \"hi\"", "b"}}},
      {"line break in quotes", "\"l1\r\nl2\",b\r\nc", {{"l1\r\nl2", "b"}, {"c"}}},
      {"quote inside a cell", "ab\"c,d\"e,f", {{"abc,de", "f"}}},
      {"unterminated quote", "\"abc,d\r\ne", {{"abc,d\r\ne"}}},
      {"empty quoted cell", "\"\",x", {{"", "x"}}},
      {"chinese cells", "气体,\"吹, 喷\",ユーザー\r\n", {{"气体", "吹, 喷", "ユーザー"}}},
  };
  for (const CsvCase& c : cases) EXPECT_EQ(parse_csv_text(c.text), c.records) << c.name;
}

TEST(UcsParseCsv, ReadsTheSampleTable) {
  const auto records = parse_csv_text(table_text(sample_entries()));
  ASSERT_EQ(records.size(), 1 + sample_entries().size());
  EXPECT_EQ(records[0], header_names());
  EXPECT_EQ(records[1].size(), 63u);
  EXPECT_EQ(records[1][4], "Steady air blows, like from a can.");
  EXPECT_EQ(records[1][column("Synonyms_zh")], "压缩空气, 喷");
}

// ---------------------------------------------------------------------------------------
// Schema and seed

TEST_F(UcsSeedTest, CreatesTablesIndexesAndFullTextTable) {
  auto conn = open_db();
  init(conn, table_text(sample_entries()));
  for (const char* name : {"ucs_categories", "ucs_categories_fts"}) {
    EXPECT_EQ(count(conn, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '{}'", name)),
              1)
        << name;
  }
  for (const char* name :
       {"idx_ucs_categories_category", "idx_ucs_categories_subcategory", "idx_ucs_categories_cat_id_nocase"}) {
    EXPECT_EQ(count(conn, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '{}' "
                                      "AND sql LIKE '%COLLATE NOCASE%'",
                                      name)),
              1)
        << name;
  }
  auto fts = conn.query_text("SELECT sql FROM sqlite_master WHERE name = 'ucs_categories_fts'");
  ASSERT_TRUE(fts.has_value() && fts->has_value());
  EXPECT_THAT(**fts, HasSubstr("content='ucs_categories'"));
  EXPECT_THAT(**fts, HasSubstr("tokenize='unicode61 remove_diacritics 2'"));
}

TEST_F(UcsSeedTest, SeedsEveryEntryOnceWithItsColumns) {
  auto conn = open_db();
  const std::string err = init(conn, table_text(sample_entries()));
  EXPECT_EQ(err, "[Quillmar][ucs] seeded 7 ucs categories\n");
  EXPECT_EQ(marker_rows(conn), 1);

  auto stmt = conn.prepare(
      "SELECT category, subcategory, cat_short, explanation, synonyms, category_zh, subcategory_zh, synonyms_zh "
      "FROM ucs_categories WHERE cat_id = 'AIRBlow'");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->step().value_or(false));
  const std::vector<std::string> expected = {"AIR", "BLOW", "AIR", "Steady air blows, like from a can.",
                                             "compressed air, puff", "气体", "吹", "压缩空气, 喷"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(stmt->column_text(i), expected[i]) << i;
  EXPECT_EQ(rows(conn).size(), 7u);
  EXPECT_EQ(rows(conn).back(), (std::pair<std::string, int64_t>("TOOLHand", 7)));

  // The second pass finds the marker and leaves the table alone, even when it was emptied.
  exec(conn, "DELETE FROM ucs_categories");
  EXPECT_EQ(init(conn, table_text(sample_entries())), "");
  EXPECT_TRUE(rows(conn).empty());
}

TEST_F(UcsSeedTest, WithoutTheMarkerReplacesAllRows) {
  auto conn = open_db();
  init(conn, table_text(sample_entries()));
  exec(conn, "INSERT INTO ucs_categories (cat_id, category, subcategory) VALUES ('OLDStale', 'OLD', 'STALE')");
  exec(conn, "DELETE FROM schema_migrations");
  const std::string err = init(conn, table_text({sample_entries()[0], sample_entries()[1]}));
  EXPECT_EQ(err, "[Quillmar][ucs] seeded 2 ucs categories\n");
  EXPECT_EQ(rows(conn), (std::vector<std::pair<std::string, int64_t>>{{"AIRBlow", 1}, {"AIRHiss", 2}}));
  EXPECT_EQ(marker_rows(conn), 1);
}

TEST_F(UcsSeedTest, TrimsCellsAndSkipsRecordsWithoutIdOrCategoryKeepingTheirNumbers) {
  Entry padded = sample_entries()[0];
  padded.cat_id = "  AIRBlow ";
  padded.category = " AIR\t";
  Entry no_id = sample_entries()[1];
  no_id.cat_id = "  ";
  Entry no_category = sample_entries()[2];
  no_category.category = " ";
  Entry no_subcategory = sample_entries()[3];
  no_subcategory.subcategory = "";
  auto conn = open_db();
  const std::string err = init(conn, table_text({padded, no_id, no_category, no_subcategory}) + csv_line({"", ""}));
  EXPECT_EQ(err, "[Quillmar][ucs] seeded 2 ucs categories\n");
  EXPECT_EQ(rows(conn), (std::vector<std::pair<std::string, int64_t>>{{"AIRBlow", 1}, {"WATRBubl", 4}}));
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM ucs_categories WHERE category = 'AIR' AND subcategory = 'BLOW'"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM ucs_categories WHERE cat_id = 'WATRBubl' AND subcategory = ''"), 1);
}

TEST_F(UcsSeedTest, FindsColumnsByHeaderTextAndReadsMissingOptionalOnesAsEmpty) {
  auto conn = open_db();
  const std::string text =
      "CatID,Explanations,SubCategory,Category\r\n"
      "AIRBlow,\"Blows,\r\nover two lines\",BLOW,AIR\r\n"
      "WATRFizz,short\r\n";  // too short for SubCategory and Category: skipped
  init(conn, text);
  auto stmt = conn.prepare("SELECT category, subcategory, explanation, cat_short, synonyms_zh FROM ucs_categories");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->step().value_or(false));
  EXPECT_EQ(stmt->column_text(0), "AIR");
  EXPECT_EQ(stmt->column_text(1), "BLOW");
  EXPECT_EQ(stmt->column_text(2), "Blows,\r\nover two lines");
  EXPECT_EQ(stmt->column_text(3), "");
  EXPECT_EQ(stmt->column_text(4), "");
  EXPECT_FALSE(stmt->step().value_or(true));
}

TEST_F(UcsSeedTest, TableWithoutARequiredColumnFailsBeforeWriting) {
  const std::pair<const char*, const char*> cases[] = {
      {"SubCategory,CatID\r\nBLOW,AIRBlow\r\n", "missing Category column"},
      {"Category,CatID\r\nAIR,AIRBlow\r\n", "missing SubCategory column"},
      {"Category,SubCategory,Cat ID\r\nAIR,BLOW,AIRBlow\r\n", "missing CatID column"},
      {"category,SubCategory,CatID\r\nAIR,BLOW,AIRBlow\r\n", "missing Category column"},
  };
  for (const auto& [text, error] : cases) {
    auto conn = open_db();
    Result<void> result;
    const std::string err = init(conn, std::string_view(text), &result);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), error);
    EXPECT_EQ(err, "");
    EXPECT_EQ(marker_rows(conn), 0);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM ucs_categories"), 0);
  }
}

TEST_F(UcsSeedTest, FailedInsertRollsBackAndKeepsTheFormerRows) {
  auto conn = open_db();
  init(conn, table_text({sample_entries()[0]}));
  exec(conn, "DELETE FROM schema_migrations");
  exec(conn,
       "CREATE TRIGGER refuse BEFORE INSERT ON ucs_categories WHEN NEW.cat_id = 'TOOLHand' "
       "BEGIN SELECT RAISE(ABORT, 'refused row'); END");
  Result<void> result;
  const std::string err = init(conn, table_text(sample_entries()), &result);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ::testing::StartsWith("failed to insert ucs row: "));
  EXPECT_THAT(result.error(), HasSubstr("refused row"));
  EXPECT_EQ(err, "");
  EXPECT_EQ(rows(conn), (std::vector<std::pair<std::string, int64_t>>{{"AIRBlow", 1}}));
  EXPECT_EQ(marker_rows(conn), 0);
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(UcsSeedTest, RebuildsTheFullTextTable) {
  auto conn = open_db();
  init(conn, table_text(sample_entries()));
  const std::pair<const char*, const char*> cases[] = {
      {"compressed", "AIRBlow"},               // English synonym
      {"\"气体\" AND \"嘶嘶声\"", "AIRHiss"},  // Chinese category and subcategory
      {"synonyms_zh : \"泄漏\"", "AIRHiss"},   // Chinese synonym, by column
      {"rake", "TOOLGrdn"},
      {"dirtmisc", "DIRTMisc"},  // CatID, any case
  };
  for (const auto& [query, cat_id] : cases) {
    auto stmt = conn.prepare("SELECT cat_id FROM ucs_categories_fts WHERE ucs_categories_fts MATCH ?1");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind(1, query).has_value());
    std::vector<std::string> found;
    while (stmt->step().value_or(false)) found.push_back(stmt->column_text(0));
    EXPECT_THAT(found, ElementsAre(cat_id)) << query;
  }
}

TEST_F(UcsSeedTest, WithoutABuiltInTableSeedsNothingAndLeavesTheMarkerOut) {
  auto conn = open_db();
  const std::string err = init(conn, std::nullopt);
  EXPECT_EQ(err,
            "[Quillmar][ucs] seeded 0 ucs categories\n"
            "[Quillmar][ucs] built-in UCS table missing from this build; seed not recorded\n");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM ucs_categories"), 0);
  EXPECT_EQ(marker_rows(conn), 0);
  // A later build that carries the table seeds the same database.
  EXPECT_EQ(init(conn, table_text(sample_entries())), "[Quillmar][ucs] seeded 7 ucs categories\n");
}

TEST_F(UcsSeedTest, EmptyTableTextCountsZeroRowsAndRecordsTheMarker) {
  auto conn = open_db();
  EXPECT_EQ(init(conn, std::string_view()), "[Quillmar][ucs] seeded 0 ucs categories\n");
  EXPECT_EQ(marker_rows(conn), 1);
}

TEST_F(UcsSeedTest, UnreadableMarkerSeedsThenFailsToRecord) {
  auto conn = open_db();
  exec(conn, "DROP TABLE schema_migrations");
  Result<void> result;
  const std::string err = init(conn, table_text(sample_entries()), &result);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ::testing::StartsWith("failed to record ucs migration: "));
  EXPECT_EQ(err, "[Quillmar][ucs] seeded 7 ucs categories\n");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM ucs_categories"), 7);
}

TEST_F(UcsSeedTest, SchemaFailureNamesTheStep) {
  auto conn = open_db();
  exec(conn, "CREATE VIEW idx_ucs_categories_category AS SELECT 1");
  Result<void> result;
  init(conn, table_text(sample_entries()), &result);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ::testing::StartsWith("failed to init ucs schema: "));
}

// ---------------------------------------------------------------------------------------
// Category tree with counts

class UcsListTest : public UcsSeedTest {
 protected:
  void SetUp() override {
    init(conn_, table_text(sample_entries()));
    create_counted_assets(conn_);
  }
  void add(const char* category, const char* subcategory, int times = 1, const char* deleted_at = nullptr,
           const char* status = "ok") {
    for (int i = 0; i < times; ++i) {
      auto stmt = conn_.prepare(
          "INSERT INTO assets (category, subcategory, deleted_at, parse_status) VALUES (?1, ?2, ?3, ?4)");
      ASSERT_TRUE(stmt.has_value());
      ASSERT_TRUE(stmt->bind_all(category ? std::optional<std::string>(category) : std::nullopt,
                                 subcategory ? std::optional<std::string>(subcategory) : std::nullopt,
                                 deleted_at ? std::optional<std::string>(deleted_at) : std::nullopt, status)
                      .has_value());
      ASSERT_TRUE(stmt->run().has_value());
    }
  }
  db::Connection conn_ = open_db();
};

TEST_F(UcsListTest, CountsEverySpellingUnderItsEntryInTableOrder) {
  add("AIR", "BLOW", 2);
  add("air", "blow");                  // grouped with the above by NOCASE
  add("气体", "吹");                   // Chinese names of the same entry
  add("Dirt & Sand", "Misc");          // other punctuation and case
  add("DIRT&SAND", "misc.");           // yet another spelling
  add("水", "气泡", 5);                // claimed by two entries: never counted
  add("AIR", "HISS", 1, "2024-01-01"); // deleted
  add("AIR", "HISS", 1, nullptr, "placeholder");
  add("AIR", nullptr);
  add("AIR", "");
  add("NOT UCS", "AT ALL");
  add("WATER", "FIZZ");

  auto groups = list_categories(conn_);
  ASSERT_TRUE(groups.has_value()) << groups.error();
  ASSERT_EQ(groups->size(), 4u);
  const auto& air = (*groups)[0];
  EXPECT_EQ(air.category, "AIR");
  EXPECT_EQ(air.category_zh, "气体");
  EXPECT_EQ(air.asset_count, 4);
  ASSERT_EQ(air.subcategories.size(), 2u);
  EXPECT_EQ(air.subcategories[0].cat_id, "AIRBlow");
  EXPECT_EQ(air.subcategories[0].asset_count, 4);
  EXPECT_EQ(air.subcategories[0].synonyms_zh, "压缩空气, 喷");
  EXPECT_EQ(air.subcategories[1].asset_count, 0);
  EXPECT_EQ((*groups)[1].category, "DIRT & SAND");
  EXPECT_EQ((*groups)[1].asset_count, 2);
  EXPECT_EQ((*groups)[2].category, "WATER");
  EXPECT_EQ((*groups)[2].asset_count, 1);
  EXPECT_EQ((*groups)[2].subcategories[0].asset_count, 0);
  EXPECT_EQ((*groups)[2].subcategories[1].asset_count, 1);
  EXPECT_EQ((*groups)[3].category, "TOOLS");
  EXPECT_EQ((*groups)[3].asset_count, 0);
}

TEST_F(UcsListTest, ReportsQueryFailures) {
  exec(conn_, "DROP TABLE assets");
  auto groups = list_categories(conn_);
  ASSERT_FALSE(groups.has_value());
  EXPECT_THAT(groups.error(), ::testing::StartsWith("failed to prepare ucs asset counts: "));
  exec(conn_, "DROP TABLE ucs_categories_fts");
  exec(conn_, "DROP TABLE ucs_categories");
  groups = list_categories(conn_);
  ASSERT_FALSE(groups.has_value());
  EXPECT_THAT(groups.error(), ::testing::StartsWith("failed to prepare ucs lookup index: "));
}

TEST(UcsLookupIndex, PairKeysIgnorePunctuationAndCase) {
  EXPECT_EQ(ucs_pair_key("Dirt & Sand", "misc."), ucs_pair_key("DIRT&SAND", "MISC"));
  EXPECT_EQ(ucs_pair_key("Dirt & Sand", "x").category, "DIRTSAND");
  EXPECT_EQ(ucs_pair_key("气体", "吹-2").subcategory, "吹2");
  EXPECT_EQ(ucs_pair_key("straße", "é_b").category, "STRASSE");  // full case mapping
  EXPECT_EQ(ucs_pair_key("straße", "é_b").subcategory, "ÉB");
}

TEST(UcsLookupIndex, PairClaimedByTwoEntriesNeverResolves) {
  UcsLookupIndex index;
  index.entries["a"].cat_id = "A";
  index.entries["b"].cat_id = "B";
  index.insert_category_pair_alias("水", "气泡", "a");
  index.insert_category_pair_alias("水", "气泡", "a");
  ASSERT_TRUE(index.lookup_category_pair("水", "气泡").has_value());
  index.insert_category_pair_alias("水", "气泡", "b");
  EXPECT_FALSE(index.lookup_category_pair("水", "气泡").has_value());
  index.insert_category_pair_alias("水", "气泡", "a");  // stays ambiguous
  EXPECT_FALSE(index.lookup_category_pair("水", "气泡").has_value());
  index.insert_category_pair_alias("", "BLOW", "a");  // half empty: ignored
  index.insert_category_pair_alias("&", "BLOW", "a");
  EXPECT_TRUE(index.pair_aliases.empty());
}

// ---------------------------------------------------------------------------------------
// JSON

TEST(UcsJson, KeepsKeyOrderAndRoundTrips) {
  UcsCategoryGroupDto group{"AIR", "气体", 3, {}};
  group.subcategories.push_back({"AIRBlow", "AIR", "BLOW", "AIR", "e", "s", "气体", "吹", "喷", 3});
  const std::string text = ucs_category_groups_to_json({group});
  EXPECT_EQ(text,
            R"([{"category":"AIR","category_zh":"气体","asset_count":3,"subcategories":[{"cat_id":"AIRBlow",)"
            R"("category":"AIR","subcategory":"BLOW","cat_short":"AIR","explanation":"e","synonyms":"s",)"
            R"("category_zh":"气体","subcategory_zh":"吹","synonyms_zh":"喷","asset_count":3}]}])");
  auto back = ucs_category_groups_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, std::vector<UcsCategoryGroupDto>{group});
}

TEST(UcsJson, NamesTheRecordInTypeErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([1])", "invalid type: integer `1`, expected struct UcsCategoryGroupDto"},
      {R"([{"category":"A","category_zh":"","asset_count":0,"subcategories":["x"]}])",
       "invalid type: string \"x\", expected struct UcsCategoryDto"},
      {R"([{"category":"A","category_zh":"","asset_count":0}])", "missing field `subcategories`"},
      {R"([{"category":1}])", "invalid type: integer `1`, expected a string"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, error] : cases) {
    auto result = ucs_category_groups_from_json(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), error);
  }
}

TEST(UcsJson, RecordsKeepEmptyListsNegativeCountsAndSkipUnknownKeys) {
  const UcsCategoryGroupDto empty{"AIR", "", -4, {}};
  const std::string text = ucs_category_groups_to_json({empty});
  EXPECT_EQ(text, R"([{"category":"AIR","category_zh":"","asset_count":-4,"subcategories":[]}])");
  auto back = ucs_category_groups_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, std::vector<UcsCategoryGroupDto>{empty});

  // A key added by a newer version is skipped with its value, even a repeated one.
  auto newer = ucs_category_group_from_json(
      R"({"category":"AIR","extra":{"a":1,"a":2},"category_zh":"气体","asset_count":2,"extra":[],"subcategories":[]})");
  ASSERT_TRUE(newer.has_value()) << newer.error();
  EXPECT_EQ(*newer, (UcsCategoryGroupDto{"AIR", "气体", 2, {}}));
}

TEST(UcsJson, ReadsTheValuesPositionallyFromAnArray) {
  auto category = ucs_category_from_json(R"(["AIRBlow","AIR","BLOW","AIR","e","s","气体","吹","喷",-1])");
  ASSERT_TRUE(category.has_value()) << category.error();
  EXPECT_EQ(*category, (UcsCategoryDto{"AIRBlow", "AIR", "BLOW", "AIR", "e", "s", "气体", "吹", "喷", -1}));

  auto group = ucs_category_group_from_json(
      R"(["AIR","气体",1,[["AIRBlow","AIR","BLOW","","","","","","",1]]])");
  ASSERT_TRUE(group.has_value()) << group.error();
  ASSERT_EQ(group->subcategories.size(), 1u);
  EXPECT_EQ(group->subcategories[0].cat_id, "AIRBlow");
}

TEST(UcsJson, RefusesMissingRepeatedAndMisshapenRecords) {
  const std::string category = R"("cat_id":"A","category":"B","subcategory":"C","cat_short":"","explanation":"",)"
                               R"("synonyms":"","category_zh":"","subcategory_zh":"","synonyms_zh":"")";
  const std::pair<std::string, std::string> cases[] = {
      {"{" + category + "}", "missing field `asset_count`"},
      {"{" + category + R"(,"asset_count":1,"category":"D"})", "duplicate field `category`"},
      {"{" + category + R"(,"asset_count":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"(["A","B","C"])", "invalid length 3, expected struct UcsCategoryDto with 10 elements"},
      {R"(["A","B","C","","","","","","",1,2])", "invalid length 11, expected struct UcsCategoryDto with 10 elements"},
      {R"(["A","B","C","","","","","","",null])", "invalid type: null, expected i64"},
      {R"("AIR")", "invalid type: string \"AIR\", expected struct UcsCategoryDto"},
      {R"({"cat_id":)", "invalid JSON"},
  };
  for (const auto& [text, error] : cases) {
    auto result = ucs_category_from_json(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), error) << text;
  }

  auto short_group = ucs_category_group_from_json(R"(["AIR","",0])");
  ASSERT_FALSE(short_group.has_value());
  EXPECT_EQ(short_group.error(), "invalid length 3, expected struct UcsCategoryGroupDto with 4 elements");

  // One bad subcategory fails the whole list.
  auto list = ucs_category_groups_from_json(
      R"([{"category":"A","category_zh":"","asset_count":0,"subcategories":[)" "{" + category +
      R"(,"asset_count":1,"asset_count":2}]}])");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "duplicate field `asset_count`");
}

TEST(UcsSearch, ATypedTextIsTrimmedAndLowerCased) {
  EXPECT_EQ(normalize_ucs_search_text("  Foot\u3000"), "foot");
  EXPECT_EQ(normalize_ucs_search_text("\u00C9CLAT"), "\u00E9clat");
  EXPECT_EQ(normalize_ucs_search_text(" \t "), "");
}

TEST(UcsSearch, ASubcategoryPassesByItsNamesOrItsCatId) {
  const UcsCategoryDto steps{"FEETHmn", "FOOTSTEPS", "HUMAN", "FEET", "", "", "脚步", "人类", "", 0};
  const UcsCategoryDto boots{"FEETBoot", "FOOTSTEPS", "FOOTSTEPS BOOTS", "FEET", "", "", "脚步", "靴子", "", 0};
  const auto passes = [](const UcsCategoryDto& record, std::string_view typed) {
    const std::string text = normalize_ucs_search_text(typed);
    return ucs_subcategory_matches_search(record, !text.empty(), text);
  };
  EXPECT_TRUE(passes(boots, "foot"));
  EXPECT_FALSE(passes(steps, "foot"));  // the category's own name is the sidebar's business
  EXPECT_TRUE(passes(steps, "人类"));
  EXPECT_TRUE(passes(steps, "hmn"));    // only in the CatID
  EXPECT_TRUE(passes(steps, "   "));    // blank: not searching
  EXPECT_FALSE(passes(steps, "boot"));
}

TEST(UcsSearch, JapaneseNamesAreSearchedWhateverTheLanguage) {
  const UcsCategoryDto blow{"AIRBlow", "AIR", "BLOW", "AIR", "", "", "气体", "吹", "", 0};
  const std::string text = normalize_ucs_search_text("吹く");
  EXPECT_TRUE(ucs_subcategory_matches_search(blow, true, text));
  UcsCategoryDto unknown = blow;
  unknown.category = "NOT A CATEGORY";
  EXPECT_FALSE(ucs_subcategory_matches_search(unknown, true, text));
}

// ---------------------------------------------------------------------------------------
// Display names and filter expansion

UcsDisplayTranslationIndex sample_index() {
  return build_display_translation_index_from(parse_csv_text(table_text(sample_entries())));
}

TEST(UcsDisplay, SelectsTheLanguageByItsTwoLetterPrefix) {
  const auto index = sample_index();
  const std::pair<const char*, const UcsDisplayTranslations*> cases[] = {
      {"ja", &index.ja},      {"ja_JP", &index.ja}, {"JA-jp", &index.ja}, {"zh", &index.zh},
      {"zh-Hans", &index.zh}, {"zh_TW", &index.zh}, {"ZH", &index.zh},    {"en", nullptr},
      {"", nullptr},          {"jpn", nullptr},     {"j", nullptr},       {"_zh", nullptr},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(display_translations_for_language(index, code), expected) << code;
}

TEST(UcsDisplay, FirstRecordWinsAndEmptyTranslationsAreSkipped) {
  const auto index = sample_index();
  EXPECT_EQ(index.ja.categories.at("AIR"), "空気");
  EXPECT_EQ(index.ja.subcategories.at("WATER").at("FIZZ"), "発泡");
  EXPECT_EQ(index.zh.categories.at("DIRT & SAND"), "沙土");
  EXPECT_FALSE(index.zh.subcategories.at("TOOLS").contains("GARDEN"));

  UcsDisplayTranslations t;
  insert_display_translation(t, "AIR", "BLOW", " 气体 ", "吹");
  insert_display_translation(t, "AIR", "BLOW", "空气", "风");
  insert_display_translation(t, "FOOD", "EAT", "  ", "");
  EXPECT_EQ(t.categories.at("AIR"), "气体");
  EXPECT_EQ(t.subcategories.at("AIR").at("BLOW"), "吹");
  EXPECT_FALSE(t.categories.contains("FOOD"));
  EXPECT_FALSE(t.subcategories.contains("FOOD"));
}

TEST(UcsDisplay, TableWithoutDisplayColumnsGivesAnEmptyIndex) {
  const auto index = build_display_translation_index_from(
      parse_csv_text("Category,SubCategory,Category_zh,SubCategory_zh\r\nAIR,BLOW,气体,吹\r\n"));
  EXPECT_TRUE(index.zh.categories.empty());
  EXPECT_TRUE(index.ja.subcategories.empty());
  EXPECT_TRUE(category_filter_aliases(index, "AIR", std::nullopt).empty());
}

using Pairs = std::vector<CategoryPair>;

TEST(UcsFilterAliases, ExpandsCategoriesAndSubcategoriesInBothLanguages) {
  const auto index = sample_index();
  const Pairs all_air = {{"AIR", "BLOW"}, {"气体", "吹"}, {"AIR", "HISS"}, {"气体", "嘶嘶声"}};
  EXPECT_EQ(category_filter_aliases(index, "air", std::nullopt), all_air);
  EXPECT_EQ(category_filter_aliases(index, " 气体 ", std::string("  ")), all_air);
  EXPECT_EQ(category_filter_aliases(index, "AIR", std::string("blow")), (Pairs{{"AIR", "BLOW"}, {"气体", "吹"}}));
  EXPECT_EQ(category_filter_aliases(index, "气体", std::string("嘶嘶声")),
            (Pairs{{"AIR", "HISS"}, {"气体", "嘶嘶声"}}));
  // Two entries share the Chinese pair: the pair appears once.
  EXPECT_EQ(category_filter_aliases(index, "water", std::nullopt),
            (Pairs{{"WATER", "BUBBLES"}, {"水", "气泡"}, {"WATER", "FIZZ"}}));
  // A subcategory without a Chinese name still belongs to its category.
  EXPECT_EQ(category_filter_aliases(index, "Tools", std::nullopt),
            (Pairs{{"TOOLS", "GARDEN"}, {"TOOLS", "HAND"}, {"工具", "手动"}}));
  EXPECT_EQ(category_filter_aliases(index, "TOOLS", std::string("garden")), (Pairs{{"TOOLS", "GARDEN"}}));
}

TEST(UcsFilterAliases, UnknownNamesGiveNoExpansion) {
  const auto index = sample_index();
  EXPECT_TRUE(category_filter_aliases(index, "", std::nullopt).empty());
  EXPECT_TRUE(category_filter_aliases(index, "  ", std::string("BLOW")).empty());
  EXPECT_TRUE(category_filter_aliases(index, "WIND", std::nullopt).empty());
  EXPECT_TRUE(category_filter_aliases(index, "AIR", std::string("SUCTION")).empty());
  EXPECT_TRUE(category_filter_aliases(index, "空気", std::nullopt).empty());  // Japanese takes no part
  EXPECT_TRUE(category_filter_aliases(index, "DIRT&SAND", std::nullopt).empty());
}

TEST(UcsFilterAliases, PushUniqueKeepsTheFirstOfEqualPairs) {
  Pairs pairs;
  std::set<CategoryPair> seen;
  push_unique_filter_pair(pairs, seen, "A", "B");
  push_unique_filter_pair(pairs, seen, "A", "b");
  push_unique_filter_pair(pairs, seen, "A", "B");
  EXPECT_EQ(pairs, (Pairs{{"A", "B"}, {"A", "b"}}));
}

// ---------------------------------------------------------------------------------------
// The table this build carries

// Every build embeds the table from the source tree: a build without it shows an empty
// category page and seeds no library.
TEST_F(UcsSeedTest, BuiltInTableSeeds753EntriesIn82Categories) {
  ASSERT_TRUE(builtin_table()) << "this build embeds no UCS table";
  const auto records = parse_csv();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], header_names());

  auto conn = open_db();
  Result<void> result;
  const std::string err = [&] {
    ::testing::internal::CaptureStderr();
    result = ucs::init_schema(conn);
    return ::testing::internal::GetCapturedStderr();
  }();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(err, "[Quillmar][ucs] seeded 753 ucs categories\n");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM ucs_categories"), 753);
  EXPECT_EQ(count(conn, "SELECT COUNT(DISTINCT category) FROM ucs_categories"), 82);
  EXPECT_EQ(count(conn, "SELECT MIN(sort_index) FROM ucs_categories"), 1);
  EXPECT_EQ(count(conn, "SELECT MAX(sort_index) FROM ucs_categories"), 753);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM ucs_categories WHERE length(cat_id) NOT BETWEEN 2 AND 11"), 0);

  create_counted_assets(conn);
  auto groups = list_categories(conn);
  ASSERT_TRUE(groups.has_value()) << groups.error();
  EXPECT_EQ(groups->size(), 82u);

  EXPECT_EQ(display_category_translation("ja_JP", "USER INTERFACE"), "ユーザーインターフォース");
  EXPECT_EQ(display_subcategory_translation("ja", "USER INTERFACE", "BEEP"), "ビープ音");
  EXPECT_EQ(display_category_translation("zh", "AIR"), "气体");
  EXPECT_EQ(display_category_translation("en", "AIR"), std::nullopt);
  EXPECT_EQ(category_filter_aliases("air", std::string("blow")), (Pairs{{"AIR", "BLOW"}, {"气体", "吹"}}));
  EXPECT_EQ(category_filter_aliases("气体", std::nullopt).size(), 10u);
}

}  // namespace
}  // namespace quillmar::ucs
