/*
 * Checks two kinds of asset page against a real fixture library: project pages, which mix
 * catalogue assets with placeholder rows for recorded transfers, and legacy pages, which walk
 * assets without a root by rowid. Project tests record transfers in SetUp, request pages through
 * one helper and compare the rows with the fixture's own list of expected ids. The placeholder
 * builder is tested alone first, since its ids and paths decide how transfers show up in those
 * pages. Cancellation rests on a global query generation: a page is given the generation it
 * belongs to and fails once that number has moved on.
 */
#include "core/query/project_asset_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/catalogue/asset_batch.h"
#include "core/query/asset_list_pages.h"
#include "core/query/asset_query.h"
#include "core/annotations/projects.h"
#include "tests/support/query_fixture.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::QueryFixture;
using testing::QueryFixtureAsset;
using Clock = std::chrono::steady_clock;

// Order and duplicates are kept, because the callers check positions and row counts.
std::vector<std::string> paths_of(const std::vector<AssetRowDto>& rows) {
  std::vector<std::string> paths;
  for (const auto& row : rows) paths.push_back(row.path);
  return paths;
}

// ---------------------------------------------------------------------------------------
// Placeholder rows

TEST(ProjectRecordPlaceholder, Fields) {
  // The blanks around the imported path are deliberate: the row shows the trimmed path, while the
  // id is derived from the recorded text.
  const ProjectImportAssetRecord record{.project_id = "/proj/one",
                                        .source = "/gone/kick.wav",
                                        .imported = " /proj/one/Audio/kick copy.wav ",
                                        .time = "2024-05-01 10:00:00"};
  const auto row = project_record_placeholder_asset_row(record);
  ASSERT_TRUE(row);
  // The hash takes project, source and imported path in this order and untrimmed, so trimming them
  // first would change the id of the row.
  EXPECT_EQ(row->id, "project-record-" + stable_parts_hash({"/proj/one", "/gone/kick.wav",
                                                             " /proj/one/Audio/kick copy.wav "}));
  EXPECT_EQ(row->path, "/proj/one/Audio/kick copy.wav");
  EXPECT_EQ(row->filename, "kick copy.wav");
  EXPECT_EQ(row->imported_at, "2024-05-01 10:00:00");
  EXPECT_EQ(row->parse_status, "project-record");
  EXPECT_EQ(row->library, "Project Record");
  EXPECT_EQ(row->description, "项目记录尚未匹配到当前数据库素材。");
  EXPECT_FALSE(row->category);
  EXPECT_FALSE(row->is_favorite);
  EXPECT_EQ(row->play_count, 0);
  EXPECT_TRUE(row->metadata_fields.empty());
}

TEST(ProjectRecordPlaceholder, PathChoiceAndFallbacks) {
  struct Case {
    const char* name;
    std::string source, imported, time;
    // An empty path means that no row is expected; the other two are then empty as well.
    std::optional<std::string> path, filename, imported_at;
  };
  // The imported path is preferred and the source is used when it is blank after trimming. The
  // file name falls back to the whole path when no usable name can be taken from it, as with
  // "/proj/dir/" or bytes that are not valid text. A blank time becomes the start of 1970, so
  // imported_at is filled in every row.
  const std::vector<Case> cases = {
      {"source when imported is blank", " /gone/a.wav ", "  ", "", "/gone/a.wav", "a.wav", "1970-01-01T00:00:00Z"},
      {"no file name part", "", "name-only", " ", "name-only", "name-only", "1970-01-01T00:00:00Z"},
      {"trailing separator", "", "/proj/dir/", "t", "/proj/dir/", "/proj/dir/", "t"},
      {"invalid text name", "", "/proj/\xff\xfe.wav", "t", "/proj/\xff\xfe.wav", "/proj/\xff\xfe.wav", "t"},
      {"both blank", " ", "", "t", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto row = project_record_placeholder_asset_row(
        {.project_id = "p", .source = c.source, .imported = c.imported, .time = c.time});
    // Stops at a mismatch, so the expected values below are read just for cases that define them.
    ASSERT_EQ(row.has_value(), c.path.has_value()) << c.name;
    if (!row) continue;
    EXPECT_EQ(row->path, *c.path) << c.name;
    EXPECT_EQ(row->filename, *c.filename) << c.name;
    EXPECT_EQ(row->imported_at, *c.imported_at) << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// Project pages over the fixture library

class ProjectAssetPages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = QueryFixture::create();
    ASSERT_TRUE(created) << created.error();
    fixture_ = std::move(*created);
    // Values inherited from the surrounding environment could change the route or the time limit
    // of the queries.
    for (const char* name : {"QUILLMAR_ASSET_QUERY_BACKEND", "QUILLMAR_ASSET_QUERY_TIMEOUT_MS"}) env().unset(name);
    const auto& assets = fixture_->assets();
    // These point into the fixture's own asset list. Tests compare them by address with the assets
    // handed to their predicates, so copies would not match, and the fixture must outlive them.
    source_ = &assets[10];
    copy_ = &assets[20];
    // One: a source and its imported copy, both in the catalogue; the same source again
    // with a copy the catalogue does not know; a transfer from a deleted source.
    record("/proj/one", source_->path, copy_->path, "2024-04-01 09:00:00");
    record("/proj/one", source_->path, "/proj/one/Audio/unknown copy.wav", "2024-04-02 09:00:00");
    // The source is an asset hidden from the catalogue, which is why this transfer yields a
    // placeholder and the two before it do not.
    record("/proj/one", fixture_->hidden_paths()[0], "/proj/one/Audio/shared.wav", "2024-05-01 10:00:00");
    // Two: another project received a file under the same imported path, one transfer
    // has no paths at all, and one only a source path.
    record("/proj/two", "/gone/other.wav", "/proj/one/Audio/shared.wav", "2024-05-02 10:00:00");
    record("/proj/two", "", "", "2024-05-03 10:00:00");
    record("/proj/two", "/gone/lonely.wav", "", "2024-05-04 10:00:00");
  }

  void record(const std::string& project, const std::string& source, const std::string& imported,
              const std::string& time) {
    ProjectImportEntry entry;
    entry.source = source;
    entry.imported = imported;
    // Name and directory receive the same string, and tests pass that string as the project id
    // when they request a page.
    entry.name = project;
    entry.project_dir = project;
    entry.time = time;
    auto done = record_project_import(*fixture_->db(), entry);
    // A failed ASSERT leaves just this helper, not the test that called it; the failure is still
    // recorded.
    ASSERT_TRUE(done) << done.error();
  }

  testing::ScopedEnv& env() { return fixture_->home().env(); }

  Result<AssetQueryResultDto> page(std::vector<std::string> projects, AssetQueryPageDto request = {},
                                   const AssetQueryTuning& tuning = {}) {
    // The generation is read at the moment of the call, so the request starts out current. It can
    // become stale only if something advances the generation while the page is being built, which
    // the cancellation test does through the tuning.
    return list_project_assets_at_generation(*fixture_->db(), normalize_asset_query_page(std::move(request)),
                                             projects, asset_query_generation(), tuning);
  }

  std::unique_ptr<QueryFixture> fixture_;
  const QueryFixtureAsset* source_ = nullptr;
  const QueryFixtureAsset* copy_ = nullptr;
};

TEST_F(ProjectAssetPages, SourcesCopiesAndPlaceholdersInDefaultOrder) {
  auto one = page({"/proj/one"});
  ASSERT_TRUE(one) << one.error();
  // The deleted source gives a placeholder (newest transfer first), then the two assets
  // in the default order; the unknown copy of a found source adds nothing.
  ASSERT_EQ(one->rows.size(), 3u);
  EXPECT_EQ(one->rows[0].path, "/proj/one/Audio/shared.wav");
  EXPECT_EQ(one->rows[0].parse_status, "project-record");
  EXPECT_EQ(one->rows[0].imported_at, "2024-05-01 10:00:00");
  // The predicate picks the assets by address, and expected_ids supplies the order that the page
  // has to match.
  const auto assets = fixture_->expected_ids(
      [&](const QueryFixtureAsset& a) { return &a == source_ || &a == copy_; });
  const auto ids = testing::row_ids(one->rows);
  // The first id belongs to the placeholder, which has no counterpart among the fixture assets, so
  // the comparison starts at the second.
  EXPECT_THAT(std::vector<std::string>(ids.begin() + 1, ids.end()), ElementsAreArray(assets));
  EXPECT_FALSE(one->has_more);
  EXPECT_FALSE(one->next_cursor);
  // The total is left out even though the rows were found; the log line checked in another test
  // reports total_skipped=true.
  EXPECT_FALSE(one->total);
  ASSERT_TRUE(one->diagnostics);
  EXPECT_EQ(one->diagnostics->backend, "project_sql");
  EXPECT_FALSE(one->diagnostics->fallback_reason);
  EXPECT_EQ(one->diagnostics->used_fts, false);
}

// Two projects with six transfers come down to four rows. The pathless transfer gives nothing, the
// two that share an imported path give one placeholder, the source-only one gives another, and the
// remaining two lead to the same pair of assets.
TEST_F(ProjectAssetPages, SharedImportedPathGivesOnePlaceholder) {
  // The blank entry between the projects is ignored; it neither fails the request nor widens it.
  auto both = page({"/proj/one", " ", "/proj/two"});
  ASSERT_TRUE(both) << both.error();
  const auto paths = paths_of(both->rows);
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0], "/gone/lonely.wav");
  // The shared path comes second because its newest transfer dates from 2 May, before the lonely
  // one of 4 May.
  EXPECT_EQ(paths[1], "/proj/one/Audio/shared.wav");
  const auto ids = testing::row_ids(both->rows);
  EXPECT_THAT(std::vector<std::string>(ids.begin() + 2, ids.end()),
              ElementsAreArray(fixture_->expected_ids(
                  [&](const QueryFixtureAsset& a) { return &a == source_ || &a == copy_; })));
  // Placeholders of the same transfer set are stable across calls.
  auto again = page({"/proj/two", "/proj/one"});
  ASSERT_TRUE(again) << again.error();
  // Placeholder ids include the project, so equal ids here also mean that the transfer chosen for
  // the shared path does not depend on the order in which the projects are named.
  EXPECT_EQ(testing::row_ids(again->rows), testing::row_ids(both->rows));
}

TEST_F(ProjectAssetPages, PagingByOffset) {
  const std::vector<std::string> projects = {"/proj/one", "/proj/two"};
  auto all = page(projects);
  ASSERT_TRUE(all) << all.error();
  const auto all_ids = testing::row_ids(all->rows);
  ASSERT_EQ(all_ids.size(), 4u);
  auto first = page(projects, {.limit = 2});
  ASSERT_TRUE(first) << first.error();
  // Four rows in pages of two: offset 0 gives rows 0 and 1 with more to come, offset 2 gives rows
  // 2 and 3 and ends the list. Each page is a slice of the full result, placeholders included.
  EXPECT_EQ(testing::row_ids(first->rows), std::vector<std::string>(all_ids.begin(), all_ids.begin() + 2));
  EXPECT_TRUE(first->has_more);
  // Project pages continue by offset; a cursor would send the next request to the
  // general list, which has no placeholders.
  EXPECT_FALSE(first->next_cursor);
  auto rest = page(projects, {.limit = 2, .offset = 2});
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(testing::row_ids(rest->rows), std::vector<std::string>(all_ids.begin() + 2, all_ids.end()));
  EXPECT_FALSE(rest->has_more);
  EXPECT_FALSE(rest->next_cursor);
}

TEST_F(ProjectAssetPages, MetadataFieldsAndUserSortsGoToSql) {
  auto with_fields = page({"/proj/one"}, {.include_metadata_fields = true});
  ASSERT_TRUE(with_fields) << with_fields.error();
  EXPECT_EQ(with_fields->diagnostics->backend, "project_sql");
  // A request the index cannot serve carries its reason, whereas an index that is merely still
  // warming leaves fallback_reason empty on project pages.
  EXPECT_EQ(with_fields->diagnostics->fallback_reason, "include_metadata_fields");
  for (const auto& row : with_fields->rows) {
    const QueryFixtureAsset* a = fixture_->find(row.path);
    // A placeholder path is not in the fixture, so the lookup returns null and the row must have
    // no fields.
    if (!a) {
      EXPECT_TRUE(row.metadata_fields.empty());
      continue;
    }
    EXPECT_FALSE(row.metadata_fields.empty()) << row.path;
  }

  // The direction is given in capitals and must still sort downwards.
  auto rated = page({"/proj/one"}, {.sort = AssetQuerySortDto{.key = "Rating", .direction = "DESC"}});
  ASSERT_TRUE(rated) << rated.error();
  EXPECT_EQ(rated->diagnostics->fallback_reason, "sort_override");
  ASSERT_EQ(rated->rows.size(), 3u);
  // Neighbours may have equal ratings, so the order is checked as not rising. The placeholder
  // takes part in the sort instead of staying in front.
  for (size_t k = 1; k < rated->rows.size(); ++k) EXPECT_GE(rated->rows[k - 1].rating, rated->rows[k].rating);
}

TEST_F(ProjectAssetPages, MetadataSortLoadsTheFields) {
  // Sorting by a metadata field orders by its value; the fields are not handed out
  // unless asked for.
  const std::vector<std::string> projects = {"/proj/one"};
  auto by_mood = page(projects, {.sort = AssetQuerySortDto{.key = "Mood", .direction = "asc"}});
  ASSERT_TRUE(by_mood) << by_mood.error();
  ASSERT_EQ(by_mood->rows.size(), 3u);
  std::vector<std::string> moods;
  for (const auto& row : by_mood->rows) {
    const QueryFixtureAsset* a = fixture_->find(row.path);
    // A row without a mood, the placeholder among them, counts as an empty string and therefore
    // has to come first in ascending order.
    moods.push_back(a && a->mood ? *a->mood : "");
  }
  EXPECT_TRUE(std::is_sorted(moods.begin(), moods.end())) << ::testing::PrintToString(moods);
}

TEST_F(ProjectAssetPages, IndexRouteFallsBackToSql) {
  for (const char* mode : {"auto", "memory"}) {
    env().set("QUILLMAR_ASSET_QUERY_BACKEND", mode);
    ::testing::internal::CaptureStderr();
    auto answered = page({"/proj/one"});
    // The capture is closed before the ASSERT below, which could otherwise leave the test with
    // stderr still redirected.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->diagnostics->backend, "project_sql") << mode;
    EXPECT_FALSE(answered->diagnostics->fallback_reason) << mode;
    EXPECT_THAT(log, HasSubstr("[Quillmar][db] list_project_assets asset_memory_index fallback: "
                               "asset memory index is still warming"))
        << mode;
    EXPECT_THAT(log, HasSubstr("[Quillmar][db] list_project_assets rows=3 total_skipped=true has_more=false"));
  }
  // A large database in memory mode never asks the index.
  AssetQueryTuning tuning;
  // The mode is still "memory" from the last pass of the loop, and the size limit applies in that
  // mode. Reversing the modes in the loop would leave "auto", where a large file does not stop the
  // index from being asked.
  tuning.large_database_bytes = 1;
  ::testing::internal::CaptureStderr();
  auto large = page({"/proj/one"}, {}, tuning);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(large->diagnostics->backend, "project_sql");
  EXPECT_THAT(log, Not(HasSubstr("asset_memory_index fallback")));
}

TEST_F(ProjectAssetPages, ListDriverHandsProjectScopesOver) {
  const AssetQueryScopeDto scope{.project_ids = std::vector<std::string>{"/proj/one"}};
  auto routed = list_assets(*fixture_->db(), {}, {}, scope);
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_EQ(routed->diagnostics->backend, "project_sql");
  EXPECT_EQ(routed->rows.size(), 3u);
  // With a condition besides the projects, SQL lists the catalogue assets of the
  // projects only: no placeholders.
  AssetQueryScopeDto narrowed = scope;
  // Even a minimum of 0 counts as a condition. It keeps both assets, so the one visible difference
  // is the missing placeholder: two rows instead of three, and the backend is "sql" instead of
  // "project_sql".
  narrowed.rating_min = 0;
  auto listed = list_assets(*fixture_->db(), {}, {}, narrowed);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->diagnostics->backend, "sql");
  EXPECT_THAT(testing::row_ids(listed->rows), ElementsAreArray(fixture_->expected_ids([&](const QueryFixtureAsset& a) {
                return &a == source_ || &a == copy_;
              })));
}

TEST_F(ProjectAssetPages, Cancellation) {
  // Reading the number and then advancing it makes the request outdated before it starts, so it
  // has to fail without any change during the call.
  const uint64_t stale = asset_query_generation();
  advance_asset_query_generation();
  auto before = list_project_assets_at_generation(*fixture_->db(), normalize_asset_query_page({}), {"/proj/one"},
                                                  stale);
  EXPECT_EQ(before.error(), "已取消旧查询，正在加载“list_project_assets”。");

  // Many transfers, and the generation moves once the page is under way.
  for (int k = 0; k < 300; ++k) {
    // Each transfer pairs a different asset with its own imported path, so the rows cannot
    // collapse into a few. The fixture must hold at least 300 assets.
    record("/proj/many", fixture_->assets()[static_cast<size_t>(k)].path, "/proj/many/Audio/" + std::to_string(k),
           "2024-06-01 10:00:00");
  }
  // The count is shared through a pointer, so copies of the clock callable continue the same
  // sequence.
  auto calls = std::make_shared<int>(0);
  AssetQueryTuning tuning;
  tuning.now = [calls] {
    // The first clock reading passes and the second advances the generation, once. By then page()
    // has already read its number, so the request turns stale while it runs.
    if ((*calls)++ == 1) advance_asset_query_generation();
    return Clock::now();
  };
  auto during = page({"/proj/many"}, {}, tuning);
  EXPECT_EQ(during.error(), "已取消旧查询，正在加载“list_project_assets”。");
}

TEST_F(ProjectAssetPages, UnknownProjectsGiveAnEmptyPage) {
  auto none = page({"/proj/none", "  "});
  ASSERT_TRUE(none) << none.error();
  EXPECT_THAT(none->rows, IsEmpty());
  EXPECT_FALSE(none->has_more);
  // A list with nothing but blanks still means a project request: it gives no rows, not the whole
  // catalogue.
  auto blank = page({" "});
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_THAT(blank->rows, IsEmpty());
}

// ---------------------------------------------------------------------------------------
// Legacy pages

class LegacyAssetPages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = QueryFixture::create({.asset_count = 40});
    ASSERT_TRUE(created) << created.error();
    fixture_ = std::move(*created);
  }
  std::unique_ptr<QueryFixture> fixture_;
};

TEST_F(LegacyAssetPages, WalksVisibleAssetsWithoutRootsByRowid) {
  const auto& assets = fixture_->assets();
  // Two assets already have a portable root.
  for (const auto* a : {&assets[3], &assets[4]}) {
    // The root is written with plain SQL on the fixture's connection. An error in preparing or
    // binding is passed back and fails the test, since an unmarked asset would only show up later
    // as an unexpected row.
    auto done = fixture_->db()->with_connection([&](const Connection& conn) -> Result<void> {
      auto stmt = conn.prepare("UPDATE assets SET root_uuid = 'root-1' WHERE path = ?1");
      if (!stmt) return err(stmt.error());
      if (auto bound = stmt->bind(1, a->path); !bound) return bound;
      return stmt->run();
    });
    ASSERT_TRUE(done) << done.error();
  }
  std::set<std::string> want;
  for (const auto& a : assets) {
    if (&a != &assets[3] && &a != &assets[4]) want.insert(a.path);
  }

  std::vector<LegacyAssetPageRow> walked;
  int64_t after = 0;
  // If 38 assets are left, pages of 7 take six calls, and a seventh returns the empty page that
  // ends the walk. The bound keeps the test finite should the position fail to advance.
  for (int guard = 0; guard < 100; ++guard) {
    auto rows = list_legacy_assets_page(*fixture_->db(), after, 7);
    ASSERT_TRUE(rows) << rows.error();
    if (rows->empty()) break;
    EXPECT_LE(rows->size(), 7u);
    walked.insert(walked.end(), rows->begin(), rows->end());
    // The last rowid of a page is an exclusive lower bound for the next one, so no row is read
    // twice.
    after = rows->back().rowid;
  }
  std::set<std::string> got;
  for (size_t k = 0; k < walked.size(); ++k) {
    if (k > 0) {
      // Rowids must rise strictly, also across the boundary between two pages.
      EXPECT_LT(walked[k - 1].rowid, walked[k].rowid);
    }
    const QueryFixtureAsset* a = fixture_->find(walked[k].path);
    ASSERT_NE(a, nullptr) << walked[k].path;
    EXPECT_EQ(walked[k].id, a->id);
    got.insert(walked[k].path);
  }
  EXPECT_EQ(got, want);
  // The sets alone would hide a path that was returned twice; equal counts rule that out.
  EXPECT_EQ(walked.size(), want.size());
}

// Sizes of 0 and -9 are raised to one row, so a walk with a bad size still moves forward. A size
// of 5000 is accepted and returns the whole small library.
TEST_F(LegacyAssetPages, PageSizeIsClamped) {
  auto one = list_legacy_assets_page(*fixture_->db(), 0, 0);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->size(), 1u);
  auto negative = list_legacy_assets_page(*fixture_->db(), 0, -9);
  ASSERT_TRUE(negative) << negative.error();
  EXPECT_EQ(negative->size(), 1u);
  auto all = list_legacy_assets_page(*fixture_->db(), 0, 5000);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), fixture_->assets().size());
}

}  // namespace
}  // namespace quillmar::db
