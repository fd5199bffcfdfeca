/*
 * Exercises the choice between the in-memory asset index and SQL, first piece by piece and then as
 * a whole. Small tables feed the single decisions: why a query cannot use the index, which
 * environment switches are on, whether an index is to be expected for a database file, and what
 * page stands in while it warms. The last test sends requests through route_through_memory_index
 * with no index built and compares the reason, the warming flag and the log. Settings come from
 * environment variables, so a test sets them before the call that depends on them.
 */
#include "core/query/memory_index_seam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ScopedEnv;
using testing::ScopedHome;

TEST(AssetMemoryQueryFallbackReason, Table) {
  struct Case {
    const char* name;
    AssetQueryScopeDto scope;
    AssetQueryPageDto page;
    bool metadata;
    std::optional<std::string> want;
  };
  // Keys are passed on exactly as written, blanks and case included, because the table checks how
  // they are matched.
  auto sorted = [](std::string key, bool metadata = false) {
    return AssetQueryPageDto{.sort = AssetQuerySortDto{.key = std::move(key), .direction = "asc"},
                             .include_metadata_fields = metadata};
  };
  // One path that is not blank is enough for project_scope; a list holding just " " counts as no
  // project.
  const AssetQueryScopeDto projects{.project_ids = std::vector<std::string>{"/p"}};
  // Blanks and case are ignored for the default key, so " Default " needs no fallback, while
  // "Rating" passes and "rating" does not. The sort is judged before the metadata flag: FileSize
  // with metadata fields requested reports sort_override, though either one would force SQL here.
  const std::vector<Case> cases = {
      {"plain", {}, {}, false, std::nullopt},
      {"default key", {}, sorted(" Default "), false, std::nullopt},
      {"index column", {}, sorted("Rating"), false, std::nullopt},
      {"sql-only column", {}, sorted("Artist"), true, "sort_override"},
      {"case-sensitive key", {}, sorted("rating"), false, "sort_override"},
      {"metadata key without metadata", {}, sorted("Mood"), false, "sort_override"},
      {"metadata key with metadata", {}, sorted("Mood"), true, std::nullopt},
      {"metadata fields without metadata", {}, {.include_metadata_fields = true}, false, "include_metadata_fields"},
      {"metadata fields with metadata", {}, {.include_metadata_fields = true}, true, std::nullopt},
      {"sort wins over metadata", {}, sorted("FileSize", true), false, "sort_override"},
      {"projects", projects, {}, false, "project_scope"},
      {"blank project", {.project_ids = std::vector<std::string>{" "}}, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_memory_query_fallback_reason(c.scope, c.page, c.metadata), c.want) << c.name;
  }
}

// The two switches have opposite defaults. Metadata stays off unless a recognised word turns it
// on, so "yes" changes nothing; first-page SQL stays on unless a recognised word turns it off, so
// an empty value, "no" and "2" change nothing. Blanks around the word and its case do not matter.
TEST(AssetMemoryIndexSettings, MetadataAndWarmingSwitches) {
  ScopedEnv env;
  env.unset("QUILLMAR_ASSET_MEMORY_INDEX_METADATA");
  EXPECT_FALSE(asset_memory_index_metadata_enabled());
  for (const char* on : {"1", " ON ", "true"}) {
    env.set("QUILLMAR_ASSET_MEMORY_INDEX_METADATA", on);
    EXPECT_TRUE(asset_memory_index_metadata_enabled()) << on;
  }
  env.set("QUILLMAR_ASSET_MEMORY_INDEX_METADATA", "yes");
  EXPECT_FALSE(asset_memory_index_metadata_enabled());

  env.unset("QUILLMAR_ASSET_WARMING_FIRST_PAGE_SQL");
  EXPECT_TRUE(asset_warming_first_page_sql_enabled());
  for (const char* off : {"false", " OFF", "0"}) {
    env.set("QUILLMAR_ASSET_WARMING_FIRST_PAGE_SQL", off);
    EXPECT_FALSE(asset_warming_first_page_sql_enabled()) << off;
  }
  for (const char* on : {"", "no", "2"}) {
    env.set("QUILLMAR_ASSET_WARMING_FIRST_PAGE_SQL", on);
    EXPECT_TRUE(asset_warming_first_page_sql_enabled()) << on;
  }
}

TEST(AssetMemoryIndexExpected, ByModeAndFileSize) {
  ScopedHome home;
  const auto file = home.home() / "lib.db";
  // The 64 bytes put the file right on the limit used below: a size equal to the limit already
  // counts as large (64 against 64), a size one byte under it does not (64 against 65).
  testing::write_file(file, std::string(64, 'x'));
  // Auto mode does not apply the size limit: 64 bytes against a limit of 1 still expects an index.
  EXPECT_TRUE(asset_memory_index_expected(AssetQueryBackendMode::Auto, file, 1));
  EXPECT_FALSE(asset_memory_index_expected(AssetQueryBackendMode::Sql, file));
  EXPECT_TRUE(asset_memory_index_expected(AssetQueryBackendMode::Memory, file));
  EXPECT_FALSE(asset_memory_index_expected(AssetQueryBackendMode::Memory, file, 64));
  EXPECT_TRUE(asset_memory_index_expected(AssetQueryBackendMode::Memory, file, 65));
  // Unreadable metadata is not large.
  EXPECT_TRUE(asset_memory_index_expected(AssetQueryBackendMode::Memory, home.home() / "missing.db", 1));
  EXPECT_TRUE(asset_memory_index_expected(AssetQueryBackendMode::Memory, ":memory:", 1));
  EXPECT_TRUE(is_in_memory_path(":memory:"));
  // The whole string has to match; a path that merely ends in the special name is an ordinary
  // file.
  EXPECT_FALSE(is_in_memory_path("./:memory:"));
}

TEST(AssetQueryIndexWarmingResult, EmptyPageWithWarmingDiagnostics) {
  const auto page = asset_query_index_warming_result(Clock::now(), "index_unavailable");
  EXPECT_TRUE(page.rows.empty());
  EXPECT_FALSE(page.total);
  EXPECT_FALSE(page.next_cursor);
  EXPECT_FALSE(page.has_more);
  ASSERT_TRUE(page.diagnostics);
  EXPECT_EQ(page.diagnostics->backend, "index_warming");
  EXPECT_EQ(page.diagnostics->fallback_reason, "index_unavailable");
  EXPECT_EQ(page.diagnostics->used_fts, false);
  EXPECT_FALSE(page.diagnostics->index_version);
}

// Without a built index every route ends in SQL; which reason, whether SQL runs as while
// warming, and whether the index was asked at all.
TEST(RouteThroughMemoryIndex, WithoutIndexSqlWithReasonWarmingAndLog) {
  ScopedHome home;
  home.env().unset("QUILLMAR_ASSET_MEMORY_INDEX_METADATA");
  home.env().set("QUILLMAR_ASSET_QUERY_BACKEND", "sql");
  const auto file = home.home() / "lib.db";
  auto db = AppDb::open_at(file);
  ASSERT_TRUE(db) << db.error();
  constexpr uint64_t kNeverLarge = UINT64_MAX;
  // A limit of one byte makes a non-empty file large, while no real file reaches UINT64_MAX.
  constexpr uint64_t kAlwaysLarge = 1;
  struct Case {
    const char* name;
    const char* mode;
    std::filesystem::path database;
    AssetQueryPageDto page;
    // A reason the caller already has for using SQL. It is reported ahead of those derived from
    // the page: the text search case also requests metadata fields, yet text_search comes back.
    std::optional<std::string> sql_only_reason;
    uint64_t large_bytes;
    std::optional<std::string> reason;
    bool warming;
    bool asked;
  };
  const AssetQueryPageDto metadata{.include_metadata_fields = true};
  const AssetQueryPageDto by_artist{.sort = AssetQuerySortDto{.key = "Artist", .direction = "asc"}};
  const AssetQueryPageDto by_mood{.sort = AssetQuerySortDto{.key = "Mood", .direction = "asc"}};
  // Warming and asked are separate answers. Metadata fields in auto mode are warming although the
  // index is not asked, and the in-memory database is asked but is not warming. File size matters
  // in memory mode alone: with the one-byte limit auto still warms, while memory does neither.
  const std::vector<Case> cases = {
      {"sql backend", "sql", file, {}, std::nullopt, kNeverLarge, "index_unavailable", false, false},
      {"auto backend", "auto", file, {}, std::nullopt, kAlwaysLarge, "index_unavailable", true, true},
      {"memory backend", "memory", file, {}, std::nullopt, kNeverLarge, "index_unavailable", true, true},
      {"memory backend, large file", "memory", file, {}, std::nullopt, kAlwaysLarge, "index_unavailable", false, false},
      {"in-memory database", "auto", ":memory:", {}, std::nullopt, kNeverLarge, "index_unavailable", false, true},
      {"metadata fields", "auto", file, metadata, std::nullopt, kNeverLarge, "include_metadata_fields", true, false},
      {"metadata fields, sql backend", "sql", file, metadata, std::nullopt, kNeverLarge, "include_metadata_fields",
       false, false},
      {"sql-only sort", "auto", file, by_artist, std::nullopt, kNeverLarge, "sort_override", false, false},
      {"metadata sort", "auto", file, by_mood, std::nullopt, kNeverLarge, "sort_override", false, false},
      {"text search", "auto", file, metadata, "text_search", kNeverLarge, "text_search", false, false},
  };
  for (const auto& c : cases) {
    home.env().set("QUILLMAR_ASSET_QUERY_BACKEND", c.mode);
    ::testing::internal::CaptureStderr();
    const auto route = route_through_memory_index(**db, c.database, std::nullopt, {}, {}, c.page, "list_assets",
                                                  Clock::now(), c.large_bytes, c.sql_only_reason);
    EXPECT_FALSE(route.answer) << c.name;
    // Taking the log ends the capture. The check above is an EXPECT so that a failure still gets
    // here; leaving the loop earlier would keep the capture open.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(route.fallback_reason, c.reason) << c.name;
    EXPECT_EQ(route.warming, c.warming) << c.name;
    // Comparing the search result with the flag checks both directions: the message must be absent
    // when the index was not to be asked.
    EXPECT_EQ(log.find("[Quillmar][db] list_assets asset_memory_index fallback: asset memory index is still warming") !=
                  std::string::npos,
              c.asked)
        << c.name;
  }
}

}  // namespace
}  // namespace quillmar::db
