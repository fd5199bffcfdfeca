/*
 * Pins down how an asset list is ordered and paged, first as SQL text and then as results. The
 * early tests compare the ORDER BY text, metadata join, keyset condition and LIMIT clause built
 * from a sort or page request with exact strings and bound values. The fixture at the end fills a
 * small library, runs the built SQL on it, and sorts the same rows in memory. Both must give the
 * same ids, so a change to an ordering rule on one side has to be made on the other too.
 */
#include "core/query/asset_order.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/query/asset_memory_match.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Leaving kv empty makes the key itself choose the order; a kv names the metadata field to sort by
// instead, unless the key is one of the default ones.
AssetQuerySortDto sort_by(std::string key, std::string direction = "asc", std::optional<std::string> kv = {}) {
  return AssetQuerySortDto{.key = std::move(key), .direction = std::move(direction), .kv = std::move(kv)};
}

TEST(AssetSortKeys, TellTheDefaultOrderApart) {
  // Default keys are matched after trimming and without regard to case, and trimming covers the
  // ideographic space U+3000 as well as ASCII blanks. Only the ends are trimmed, so "art work" is
  // not "artwork", and "defaults" shows that a prefix is not enough.
  const std::pair<const char*, bool> cases[] = {
      {"", true},          {"  ", true},         {"default", true},   {"DEFAULT", true},  {" Artwork\t", true},
      {"WAVEFORM", true},  {"\u3000waveform", true}, {"defaults", false}, {"art work", false}, {"Filename", false},
      {"filename", false},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(is_default_asset_sort(key), expected) << key;
  // A request with no sort at all counts as the default order, just like a blank key.
  EXPECT_TRUE(is_default_asset_sort(std::optional<AssetQuerySortDto>()));
  EXPECT_FALSE(is_default_asset_sort(std::optional<AssetQuerySortDto>(sort_by("Rating"))));
}

TEST(AssetSortKeys, DescendingOnlyForTheFourLettersDesc) {
  // Case is ignored here but blanks are not trimmed, unlike the sort key: "Desc " falls back to
  // ascending, as does any other unknown text.
  const std::pair<const char*, bool> cases[] = {
      {"desc", true}, {"DESC", true}, {"Desc", true}, {"Desc ", false}, {" desc", false},
      {"descending", false}, {"asc", false}, {"", false},
  };
  for (const auto& [direction, expected] : cases) EXPECT_EQ(is_descending_asset_sort(direction), expected) << direction;
}

TEST(AssetOrderBy, DefaultOrderIgnoresTheDirection) {
  // The direction is fixed because the keyset cursor condition is written for exactly this order:
  // newest import first, then names and paths ascending. The third call below also passes a kv,
  // which a default key ignores.
  const std::string expected =
      "ORDER BY imported_at DESC, filename COLLATE NOCASE ASC, path COLLATE NOCASE ASC, assets.id ASC";
  EXPECT_EQ(build_asset_order_by(std::nullopt), (AssetOrderBy{.order_by = expected}));
  EXPECT_EQ(build_asset_order_by(sort_by(" artwork ", "desc")), (AssetOrderBy{.order_by = expected}));
  EXPECT_EQ(build_asset_order_by(sort_by("Waveform", "desc", "Composer")), (AssetOrderBy{.order_by = expected}));
}

TEST(AssetOrderBy, EachColumnKeyHasItsOrderByText) {
  // Ties stay ascending whichever way the main column runs, and the closing assets.id makes the
  // order total, so equal rows cannot swap places between runs. Filename and FilePath do not use
  // this tail: they compare naturally and each falls back to the other.
  const std::string tail = ", filename COLLATE NOCASE ASC, path COLLATE NOCASE ASC, assets.id ASC";
  const std::pair<const char*, std::string> cases[] = {
      {"Filename", "ORDER BY filename COLLATE NATURALNOCASE DESC, path COLLATE NATURALNOCASE ASC, assets.id ASC"},
      {"FilePath", "ORDER BY path COLLATE NATURALNOCASE DESC, filename COLLATE NATURALNOCASE ASC, assets.id ASC"},
      {"Duration", "ORDER BY duration_ms DESC" + tail},
      {"Imported", "ORDER BY imported_at DESC" + tail},
      {"ImportedAt", "ORDER BY imported_at DESC" + tail},
      {"Category", "ORDER BY category COLLATE NOCASE DESC" + tail},
      {"Subcategory", "ORDER BY subcategory COLLATE NOCASE DESC" + tail},
      {"SuperTag", "ORDER BY super_tag COLLATE NOCASE DESC" + tail},
      {"Keywords", "ORDER BY keywords COLLATE NOCASE DESC" + tail},
      {"Description", "ORDER BY description COLLATE NOCASE DESC" + tail},
      {"Library", "ORDER BY library COLLATE NOCASE DESC" + tail},
      {"Artist", "ORDER BY artist COLLATE NOCASE DESC" + tail},
      {"Publisher", "ORDER BY publisher COLLATE NOCASE DESC" + tail},
      {"FXName", "ORDER BY fx_name COLLATE NOCASE DESC" + tail},
      {"Tag", "ORDER BY mark_color COLLATE NOCASE DESC" + tail},
      {"MarkColor", "ORDER BY mark_color COLLATE NOCASE DESC" + tail},
      {"FileSize", "ORDER BY file_size DESC" + tail},
      {"BitDepth", "ORDER BY bit_depth DESC" + tail},
      {"SampleRate", "ORDER BY sample_rate DESC" + tail},
      {"Channels", "ORDER BY channels DESC" + tail},
      {"Rating", "ORDER BY rating DESC" + tail},
      {"PlayCount", "ORDER BY COALESCE(asset_playback_stats.play_count, assets.play_count, 0) DESC" + tail},
      {"LastPlayedAt", "ORDER BY COALESCE(asset_playback_stats.last_played_at, assets.last_played_at) DESC" + tail},
  };
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(build_asset_order_by(sort_by(key, "DESC")), (AssetOrderBy{.order_by = expected})) << key;
  }
  // The untrimmed direction rule reaches the SQL text: a trailing blank turns the request into an
  // ascending one.
  EXPECT_EQ(build_asset_order_by(sort_by("Rating", "Desc ")).order_by, "ORDER BY rating ASC" + tail);
}

TEST(AssetOrderBy, AnyOtherKeySortsByTheMetadataFieldOfThatName) {
  // Column keys are case-sensitive, so "filename" is not the Filename column but a metadata field
  // that happens to have that name. Changing a column key's spelling would therefore silently
  // switch its order to a metadata lookup rather than raise an error.
  const AssetOrderBy lower = build_asset_order_by(sort_by("filename", "desc"));
  EXPECT_EQ(lower.order_by,
            "ORDER BY sort_amv.value COLLATE NOCASE DESC, filename COLLATE NOCASE ASC, path COLLATE NOCASE ASC, "
            "assets.id ASC");
  ASSERT_TRUE(lower.join);
  // The exact length guards the whole join text, whitespace included, so any edit to it must
  // update this number.
  EXPECT_EQ(lower.join->size(), 219u);
  // The marker is not yet a usable SQL parameter; resolve_asset_sort_join has to replace it before
  // the statement is prepared.
  EXPECT_THAT(*lower.join, HasSubstr("sort_mk.name = ?<SORT_KV_PARAM>"));
  EXPECT_EQ(lower.sort_value, std::optional<std::string>("filename"));
  // The metadata key wins over the sort key; user text is only ever a bound value.
  const AssetOrderBy named = build_asset_order_by(sort_by("Custom'; DROP TABLE assets;--", "asc", "Composer"));
  EXPECT_EQ(named.sort_value, std::optional<std::string>("Composer"));
  EXPECT_THAT(named.order_by + *named.join, Not(HasSubstr("DROP")));
}

TEST(AssetSortJoin, BindsTheValueAtTheNextPosition) {
  const AssetOrderBy order = build_asset_order_by(sort_by("Composer"));
  // Three values are already bound, so the sort value is appended as the fourth and the marker
  // becomes ?4. The number comes from the list's size, which means the list must hold everything
  // bound before the join when it is resolved.
  std::vector<std::string> params = {"a", "b", "c"};
  const std::string join = resolve_asset_sort_join(params, order.join, order.sort_value);
  EXPECT_THAT(params, ElementsAre("a", "b", "c", "Composer"));
  EXPECT_THAT(join, HasSubstr("sort_mk.name = ?4\n"));
  EXPECT_THAT(join, Not(HasSubstr("SORT_KV_PARAM")));

  std::vector<std::string> none;
  // Without a join the value is dropped instead of bound, since an extra parameter would have no
  // place in the statement.
  EXPECT_EQ(resolve_asset_sort_join(none, std::nullopt, "dropped"), "");
  EXPECT_TRUE(none.empty());
  // Without a value the text comes back with its markers intact and nothing is bound. The list is
  // thus still empty for the next call, where the value takes position 1 and both markers share
  // it.
  EXPECT_EQ(resolve_asset_sort_join(none, "JOIN x ON ?<SORT_KV_PARAM> = ?<SORT_KV_PARAM>", std::nullopt),
            "JOIN x ON ?<SORT_KV_PARAM> = ?<SORT_KV_PARAM>");
  EXPECT_EQ(resolve_asset_sort_join(none, "JOIN x ON ?<SORT_KV_PARAM> = ?<SORT_KV_PARAM>", "v"), "JOIN x ON ?1 = ?1");
}

// ---------------------------------------------------------------------------------------
// Cursors and pages

AssetRowDto named_row(std::string imported_at, std::string filename, std::string path) {
  // Only the three texts that make up a cursor are set; the rest of the row keeps its defaults.
  AssetRowDto row;
  row.imported_at = std::move(imported_at);
  row.filename = std::move(filename);
  row.path = std::move(path);
  return row;
}

TEST(AssetCursor, NextCursorComesFromTheLastRowWhenMoreFollow) {
  std::vector<AssetRowDto> rows;
  for (int i = 1; i <= 50; ++i) rows.push_back(named_row("t" + std::to_string(i), "f" + std::to_string(i), "p"));
  // A cursor needs both a further page and a last row to start from, so either one missing gives
  // none. With 50 rows and more to follow, it is taken from row 50.
  EXPECT_FALSE(next_default_asset_cursor(rows, false));
  EXPECT_FALSE(next_default_asset_cursor({}, true));
  EXPECT_EQ(next_default_asset_cursor(rows, true),
            (std::optional<AssetQueryCursorDto>(AssetQueryCursorDto{"t50", "f50", "p"})));
}

TEST(AssetCursor, NormalisingTrimsAndDropsACursorWithABlankText) {
  EXPECT_EQ(normalize_asset_query_cursor({" 2024 ", "\tkick.wav", "/a/kick.wav\u3000"}),
            (std::optional<AssetQueryCursorDto>(AssetQueryCursorDto{"2024", "kick.wav", "/a/kick.wav"})));
  // One blank text discards the whole cursor, because the keyset condition needs all three to
  // describe a position.
  EXPECT_FALSE(normalize_asset_query_cursor({"2024", "kick.wav", "  "}));
  EXPECT_FALSE(normalize_asset_query_cursor({"", "kick.wav", "/a"}));
  EXPECT_FALSE(normalize_asset_query_cursor({"2024", "", "/a"}));
}

TEST(AssetCursor, KeysetConditionBindsTheThreeTextsAfterTheOthers) {
  std::string sql = "WHERE x = ?1";
  std::vector<std::string> params = {"x"};
  // One parameter is already in use, so the three texts take ?2 to ?4, and they are trimmed before
  // binding. The condition mirrors the default order: imported_at runs descending, hence "<",
  // while filename and path run ascending, hence ">". Each OR branch repeats the earlier columns
  // as equal, reusing their numbers, and the last comparison is strict so the cursor row itself is
  // not returned again.
  ASSERT_TRUE(append_default_asset_cursor_filter(sql, params, AssetQueryCursorDto{" 2024 ", "kick.wav", "/a/k.wav"}));
  EXPECT_THAT(params, ElementsAre("x", "2024", "kick.wav", "/a/k.wav"));
  EXPECT_EQ(sql,
            "WHERE x = ?1 AND (\n"
            "        imported_at < ?2\n"
            "        OR (imported_at = ?2 AND filename COLLATE NOCASE > ?3)\n"
            "        OR (imported_at = ?2 AND filename COLLATE NOCASE = ?3 AND path COLLATE NOCASE > ?4)\n"
            "      )");

  // A missing or blank cursor must leave both the SQL and the parameters alone, so the caller can
  // go on with the same statement. The list still holds the four values from the first call.
  std::string untouched = "WHERE 1";
  EXPECT_FALSE(append_default_asset_cursor_filter(untouched, params, std::nullopt));
  EXPECT_FALSE(append_default_asset_cursor_filter(untouched, params, AssetQueryCursorDto{"2024", "k", " "}));
  EXPECT_EQ(untouched, "WHERE 1");
  EXPECT_EQ(params.size(), 4u);
}

TEST(AssetPageClause, LimitAndOffsetAsAnonymousParameters) {
  struct Case {
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
    bool keyset;
    const char* clause;
    std::vector<std::string> values;
  };
  // No limit, or one below 1, means no clause at all, and the offset is then ignored. A negative
  // offset becomes 0. With a keyset the offset is left out even when given, since the cursor
  // already marks the start and skipping 40 more rows would lose them.
  const Case cases[] = {
      {std::nullopt, 10, false, "", {}},
      {0, 10, false, "", {}},
      {-5, 10, false, "", {}},
      {501, std::nullopt, false, " LIMIT ? OFFSET ?", {"501", "0"}},
      {501, -3, false, " LIMIT ? OFFSET ?", {"501", "0"}},
      {501, 40, false, " LIMIT ? OFFSET ?", {"501", "40"}},
      {501, 40, true, " LIMIT ?", {"501"}},
  };
  for (const auto& c : cases) {
    std::string sql = "SELECT 1";
    // The values are returned rather than added to a list, in the order of their question marks,
    // so they must be bound after the numbered parameters.
    const auto values = append_page(sql, AssetQueryPageDto{.limit = c.limit, .offset = c.offset}, c.keyset);
    EXPECT_EQ(sql, std::string("SELECT 1") + c.clause);
    EXPECT_EQ(values, c.values);
  }
}

TEST(AssetPageNormalisation, ClampsTheLimitAndFetchesOneMore) {
  struct Case {
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
    int64_t normal_limit;
    int64_t normal_offset;
    int64_t fetch;
  };
  // A missing limit becomes 500 and others are clamped to 1 through 2000, so 0 gives 1 and 5000
  // gives 2000. The fetch limit is one higher: a row beyond the page shows that more follow, so
  // 500 asks for 501.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 500, 0, 501},
      {0, -4, 1, 0, 2},
      {-9, 7, 1, 7, 2},
      {1, 0, 1, 0, 2},
      {2000, 3, 2000, 3, 2001},
      {5000, std::nullopt, 2000, 0, 2001},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(), 1, 0, 2},
  };
  for (const auto& c : cases) {
    const AssetQueryPageDto page = normalize_asset_query_page({.limit = c.limit, .offset = c.offset});
    EXPECT_EQ(page.limit, std::optional<int64_t>(c.normal_limit));
    EXPECT_EQ(page.offset, std::optional<int64_t>(c.normal_offset));
    EXPECT_EQ(asset_page_fetch_limit(*page.limit), c.fetch);
  }
  // Adding one to the largest value would overflow, so the fetch limit stays there.
  EXPECT_EQ(asset_page_fetch_limit(std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max());

  // Normalising a page also normalises its cursor, while the sort and the metadata flag pass
  // through unchanged. A cursor with a blank filename is dropped from the page, as the last check
  // shows.
  const AssetQueryPageDto kept = normalize_asset_query_page(
      {.cursor = AssetQueryCursorDto{" t ", "f", "p"}, .sort = sort_by("Rating"), .include_metadata_fields = true});
  EXPECT_EQ(kept.cursor, (std::optional<AssetQueryCursorDto>(AssetQueryCursorDto{"t", "f", "p"})));
  EXPECT_EQ(kept.sort, std::optional<AssetQuerySortDto>(sort_by("Rating")));
  EXPECT_TRUE(kept.include_metadata_fields);
  EXPECT_FALSE(normalize_asset_query_page({.cursor = AssetQueryCursorDto{"t", "", "p"}}).cursor);
}

// ---------------------------------------------------------------------------------------
// The in-memory comparator against SQL

class AssetSortAgreementTest : public quillmar::testing::LibraryTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, and a fatal failure in it ends this one before any SQL is run.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    // The rows are chosen for ties, nulls and mixed case. Playback stats and metadata values refer
    // to local_id, not id: asset 2 is 'b', whose play count is 9 from the stats rather than 0 from
    // its own row. 'b' has no Composer value, so it tests the missing metadata case, and 'gone' is
    // marked deleted to prove that both sides leave it out.
    exec(R"sql(
      INSERT INTO metadata_keys (id, name) VALUES (1, 'Composer');
      INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, sample_rate,
                          bit_depth, channels, rating, play_count, last_played_at, library, category, subcategory,
                          description, keywords, super_tag, mark_color)
      VALUES
        ('a', 1, '/L/file10.wav', 'file10.wav', '2024-03', 'x', 'ok', 48000, 24, 2, 3, 1, '2024-05-01',
         'Drums', 'drums', 'KICK', 'loud', 'k1', 'T', 'Red'),
        ('b', 2, '/L/file2.wav', 'file2.wav', '2024-01', 'x', 'ok', NULL, 16, 1, 5, 0, NULL,
         'drums', 'Drums', 'snare', 'Soft', 'k2', NULL, 'blue'),
        ('c', 3, '/L/File1.wav', 'File1.wav', '2024-03', 'x', 'ok', 44100, NULL, 6, 3, 7, '2023-01-01',
         'Ambience', 'AMBIENCE', 'Forest', NULL, 'k3', 't', NULL),
        ('d', 4, '/M/file2.wav', 'file2.wav', '2024-02', 'x', 'ok', 48000, 24, NULL, 0, 2, '2024-05-01',
         NULL, 'Zoo', 'apes', 'loud', NULL, 'T', 'Red'),
        ('e', 5, '/L/sub/a.wav', 'a.wav', '2024-02', 'x', 'ok', NULL, 32, 2, 1, 2, NULL,
         'Foley', 'drums', 'kick', 'middle', 'k0', 'Weather', 'green'),
        ('gone', 6, '/L/gone.wav', 'gone.wav', '2025-01', 'x', 'ok', 1, 1, 1, 1, 1, NULL,
         'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z');
      UPDATE assets SET deleted_at = '2025-02' WHERE id = 'gone';
      INSERT INTO asset_playback_stats (asset_id, play_count, last_played_at) VALUES (2, 9, '2024-06-01');
      INSERT INTO asset_metadata_values (asset_id, key_id, value) VALUES
        (1, 1, 'abc'), (3, 1, 'ABD'), (4, 1, 'Bach'), (5, 1, 'abc');
    )sql");
  }

  // The ids in the order the SQL statement of `sort` gives.
  std::vector<std::string> sql_order(const AssetQuerySortDto& sort) {
    const AssetOrderBy order = build_asset_order_by(sort);
    std::vector<std::string> params;
    const std::string join = resolve_asset_sort_join(params, order.join, order.sort_value);
    // The sort join has to stand between the row joins and WHERE. Its value is the only parameter,
    // so it is ?1 when present, and the list is empty for plain columns.
    const std::string sql = "SELECT " + std::string(ASSET_ROW_SELECT_COLUMNS) + " FROM assets " +
                            std::string(ASSET_ROW_JOINS) + " " + join +
                            " WHERE parse_status != 'placeholder' AND deleted_at IS NULL " + order.order_by;
    auto ids = db().with_connection([&](const Connection& conn) -> Result<std::vector<std::string>> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return err(stmt.error());
      // SQLite numbers parameters from 1, hence the shift from the vector index.
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto bound = stmt->bind(static_cast<int>(i + 1), params[i]); !bound) return err(bound.error());
      }
      std::vector<std::string> out;
      for (;;) {
        auto more = stmt->step();
        if (!more) return err(more.error());
        if (!*more) return out;
        auto row = map_asset_row(*stmt);
        if (!row) return err(row.error());
        out.push_back(row->id);
      }
    });
    // An SQL error is reported here and yields an empty list, so the caller's comparison still
    // runs.
    EXPECT_TRUE(ids) << ids.error();
    return ids.value_or(std::vector<std::string>{});
  }

  // The visible rows with their metadata fields, in the memory default order.
  std::vector<std::pair<AssetRowDto, std::vector<AssetMetadataFieldDto>>> memory_rows() {
    std::vector<std::pair<AssetRowDto, std::vector<AssetMetadataFieldDto>>> rows;
    auto done = db().with_connection([&](const Connection& conn) -> Result<void> {
      auto stmt = conn.prepare("SELECT " + std::string(ASSET_ROW_SELECT_COLUMNS) + " FROM assets " +
                               std::string(ASSET_ROW_JOINS) +
                               " WHERE parse_status != 'placeholder' AND deleted_at IS NULL");
      if (!stmt) return err(stmt.error());
      for (;;) {
        auto more = stmt->step();
        if (!more) return err(more.error());
        if (!*more) break;
        auto row = map_asset_row(*stmt);
        if (!row) return err(row.error());
        rows.emplace_back(std::move(*row), std::vector<AssetMetadataFieldDto>{});
      }
      // Fields are read in a second pass, once the row statement has been stepped to its end. The
      // query goes through assets because the row is looked up by its text id while the values are
      // keyed by local_id.
      for (auto& [row, fields] : rows) {
        auto values = conn.prepare(
            "SELECT metadata_keys.name, asset_metadata_values.value FROM asset_metadata_values "
            "JOIN metadata_keys ON metadata_keys.id = asset_metadata_values.key_id "
            "JOIN assets ON assets.local_id = asset_metadata_values.asset_id WHERE assets.id = ?1");
        if (!values) return err(values.error());
        if (auto bound = values->bind(1, row.id); !bound) return err(bound.error());
        for (;;) {
          auto more = values->step();
          if (!more) return err(more.error());
          if (!*more) break;
          fields.push_back({values->column_text(0), values->column_text(1)});
        }
      }
      return ok();
    });
    EXPECT_TRUE(done) << done.error();
    // Rows arrive without an ORDER BY, so this gives the later sort a defined starting order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return asset_memory_default_order(a.first, b.first) < 0; });
    return rows;
  }

  std::vector<std::string> memory_order(const AssetQuerySortDto& sort) {
    auto rows = memory_rows();
    const bool descending = is_descending_asset_sort(sort.direction);
    // Being stable, this sort keeps the starting order for rows the comparator calls equal. The
    // comparator still has to match SQL's tie-breaks: by Category ascending, 'e', 'a' and 'b' are
    // all "drums" and must come out by filename as a.wav, file10.wav, file2.wav.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      return compare_assets_by_user_sort(a.first, a.second, b.first, b.second, sort, descending) < 0;
    });
    std::vector<std::string> ids;
    for (const auto& [row, fields] : rows) ids.push_back(row.id);
    return ids;
  }
};

TEST_F(AssetSortAgreementTest, MemoryComparatorFollowsTheSqlOrderOfEveryServedKey) {
  const char* keys[] = {"Filename", "FilePath",  "Imported",    "ImportedAt",  "LastPlayedAt", "SampleRate",
                        "BitDepth", "Channels",  "Rating",      "PlayCount",   "Library",      "Category",
                        "Subcategory", "Description", "Keywords", "SuperTag", "Tag",          "MarkColor",
                        "Composer"};
  // Both directions are run because reversing the whole list would be wrong: ties stay ascending.
  // By Composer, 'e' and 'a' share "abc", and 'e' comes first either way, while 'b', with no
  // value, moves from first in ascending to last in descending order.
  for (const char* key : keys) {
    for (const char* direction : {"asc", "DESC"}) {
      const AssetQuerySortDto sort = sort_by(key, direction);
      EXPECT_EQ(memory_order(sort), sql_order(sort)) << key << " " << direction;
    }
  }
  // The key is no known field, so the two sides agree on Composer's order only if both let kv win.
  const AssetQuerySortDto by_kv = sort_by("Custom", "desc", "Composer");
  EXPECT_EQ(memory_order(by_kv), sql_order(by_kv));
}

// Spelling out the ids catches a mistake that both sides share, which comparing them with each
// other cannot. Case is ignored as well: a.wav, File1.wav, the two file2.wav with /L before /M,
// then file10.wav. Plain NOCASE would put file10.wav ahead of file2.wav.
TEST_F(AssetSortAgreementTest, NamesSortNaturally) {
  // file2 before file10; equal names fall back to the path.
  EXPECT_THAT(sql_order(sort_by("Filename")), ElementsAre("e", "c", "b", "d", "a"));
  EXPECT_THAT(memory_order(sort_by("Filename")), ElementsAre("e", "c", "b", "d", "a"));
}

}  // namespace
}  // namespace quillmar::db
