// The in-memory asset index against the SQL route on one generated library: every page
// of a table of requests must come back the same from both, plus the build, freshness
// and prewarm rules.
#include "core/query/asset_memory_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/annotations/asset_marks.h"
#include "core/db/app_db.h"
#include "core/db/query_settings.h"
#include "core/db/schema_inspection.h"
#include "core/query/asset_list_pages.h"
#include "core/query/asset_memory_prewarm.h"
#include "core/query/asset_memory_query.h"
#include "core/query/asset_search_pages.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ScopedHome;

constexpr std::string_view kLibraryRoot = "/lib";

// A library of `count` visible assets written with SQL: English, Chinese, Japanese and
// accented names, names that differ only in letter case or by number width, folders
// whose names extend one another and contain a backslash, libraries and categories with
// NULL and empty values, tags, favourites, colours (and empty colours), ratings,
// durations (some NULL), playback statistics (some without a time), artworks (one
// missing), projects, and hidden rows. imported_at repeats in groups, so ties abound.
Result<void> write_generated_library(const AppDb& db, int count) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto tx = Transaction::begin(conn);
    if (!tx) return err(tx.error());
    static constexpr std::array<std::string_view, 12> kStems = {
        "Rain", "rain", "Door Slam", "雨声", "门 关闭", "風の音", "Éclat", "éclat", "file2", "file10", "Whoosh", "Impact"};
    static constexpr std::array<std::string_view, 6> kFolders = {"Weather", "Weather Extra", "Foley/Doors",
                                                                 "Foley\\Mixed", "中文/环境", "Weather/Rain"};
    static constexpr std::array<std::optional<std::string_view>, 5> kLibraries = {"Foley", "FOLEY", "Ölfass", "",
                                                                                  std::nullopt};
    static constexpr std::array<std::optional<std::string_view>, 4> kCategories = {"AMBIENCE", "DOORS", "WEATHER",
                                                                                   std::nullopt};
    static constexpr std::array<std::optional<std::string_view>, 4> kColors = {"red", "blue", "", std::nullopt};
    auto insert = conn.prepare(
        "INSERT INTO assets (id, local_id, path, filename, audio_filetype, duration, duration_ms, sample_rate, "
        "bit_depth, channels, library, category, subcategory, description, keywords, super_tag, mark_color, rating, "
        "play_count, last_played_at, is_favorite, imported_at, updated_at, parse_status, deleted_at, artwork_id, "
        "fx_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
        "?21, ?22, ?22, ?23, ?24, ?25, ?26)");
    if (!insert) return err(insert.error());
    const int hidden = 40;
    for (int i = 0; i < count + hidden; ++i) {
      const auto stem = kStems[static_cast<size_t>(i) % kStems.size()];
      const auto folder = kFolders[static_cast<size_t>(i / 7) % kFolders.size()];
      const std::string filename = fmt::format("{} {}.{}", stem, i % 997, i % 3 == 0 ? "wav" : "flac");
      // Names that differ only in case meet in one folder: "Rain 1.wav" and "rain 1.wav".
      const std::string path = fmt::format("{}/{}/{}/{}", kLibraryRoot, folder, i % 13, filename);
      const auto library = kLibraries[static_cast<size_t>(i) % kLibraries.size()];
      const auto category = kCategories[static_cast<size_t>(i / 3) % kCategories.size()];
      const auto color = kColors[static_cast<size_t>(i / 5) % kColors.size()];
      const std::optional<int64_t> duration_ms = i % 17 == 0 ? std::nullopt : std::optional<int64_t>(500 + (i * 37) % 9000);
      const bool is_hidden = i >= count;
      std::optional<std::string> artwork;
      if (i % 29 == 0) artwork = std::to_string(1 + i % 3);  // artwork 3 does not exist
      auto done = insert->run_with(
          fmt::format("asset-{:06}", (i * 7919) % 1000003), int64_t{i + 1}, path, filename,
          i % 3 == 0 ? "WAV" : (i % 3 == 1 ? "flac" : "FLAC"), duration_ms ? std::to_string(*duration_ms) : "",
          duration_ms, int64_t{i % 4 == 0 ? 96000 : 48000}, int64_t{24}, int64_t{1 + i % 3}, library, category,
          category ? std::optional<std::string>(fmt::format("SUB{}", i % 4)) : std::nullopt,
          fmt::format("desc {}", i), "kw", i % 11 == 0 ? std::optional<std::string>("Hero") : std::nullopt, color,
          int64_t{i % 6}, int64_t{i % 5}, i % 9 == 0 ? std::optional<std::string>("2024-01-01T00:00:00Z") : std::nullopt,
          int64_t{i % 7 == 0 ? 1 : 0}, fmt::format("2024-05-{:02}T10:00:00Z", 1 + (i / 50) % 28),
          is_hidden && i % 2 == 0 ? "placeholder" : "ok",
          is_hidden && i % 2 == 1 ? std::optional<std::string>("2024-06-01") : std::nullopt, artwork,
          fmt::format("fx {}", i % 10));
      if (!done) return err(done.error());
    }
    for (const auto* sql : {
             "INSERT INTO artwork_cache (id, hash, data) VALUES (1, 'hash-one', x'00'), (2, 'hash-two', x'00')",
             "INSERT INTO asset_tags (asset_id, tag) SELECT local_id, 'Hero' FROM assets WHERE local_id % 11 = 1",
             "INSERT INTO asset_tags (asset_id, tag) SELECT local_id, '雨' FROM assets WHERE local_id % 13 = 1",
             "INSERT INTO asset_playback_stats (asset_id, play_count, last_played_at) SELECT local_id, 7, "
             "CASE WHEN local_id % 2 = 0 THEN NULL ELSE '2025-02-02T00:00:00Z' END FROM assets WHERE local_id % 19 = 0",
             "INSERT INTO projects (id, name, project_dir, created_at, updated_at) VALUES ('p1', 'One', '/p1', 'x', 'x')",
             "INSERT INTO project_imports (project_id, source, imported, time, source_asset_id, imported_asset_id) "
             "SELECT 'p1', path, '/p1/' || filename, imported_at, local_id, NULL FROM assets WHERE local_id % 97 = 0",
             "INSERT INTO project_imports (project_id, source, imported, time) VALUES ('p1', '/gone/a.wav', "
             "'/p1/a.wav', '2024-07-01')",
         }) {
      if (auto done = conn.exec(sql); !done) return err(done.error());
    }
    return tx->commit();
  });
}

struct Library {
  std::unique_ptr<ScopedHome> home;
  std::shared_ptr<AppDb> db;
};

Library& generated_library() {
  static Library library = [] {
    Library made;
    made.home = std::make_unique<ScopedHome>();
    made.home->env().set("QUILLMAR_ASSET_QUERY_BACKEND", "sql");
    auto db = AppDb::open_at(made.home->home() / "library.db");
    if (!db) throw std::runtime_error(db.error());
    made.db = *db;
    if (auto written = write_generated_library(*made.db, 20000); !written) throw std::runtime_error(written.error());
    return made;
  }();
  return library;
}

Result<AssetMemoryIndex> build_index(const AppDb& db, AssetMemoryBuildMode mode, std::size_t processors = 4,
                                     uint64_t target = 3000) {
  const auto path = db.current_path();
  auto conn = open_configured_read_connection(path, "test", MmapPolicy::Off);
  if (!conn) return err(conn.error());
  auto version = read_meta_i64(*conn, "assets_version");
  if (!version) return err(version.error());
  return build_asset_memory_index_with_mode(path, mode, *conn, target, Clock::now(), *version,
                                            AssetMemoryBuildTuning{.processors = processors});
}

void install(const AppDb& db, AssetMemoryIndex index) {
  std::lock_guard lock(db.memory_index()->mutex);
  db.memory_index()->index = std::make_shared<AssetMemoryIndex>(std::move(index));
}

// A file library of `count` generated assets in `home`, opened with the SQL backend.
std::shared_ptr<AppDb> small_library(ScopedHome& home, int count) {
  home.env().set("QUILLMAR_ASSET_QUERY_BACKEND", "sql");
  auto db = AppDb::open_at(home.home() / "a.db");
  if (!db) throw std::runtime_error(db.error());
  if (auto written = write_generated_library(**db, count); !written) throw std::runtime_error(written.error());
  return *db;
}

// Moves the catalogue version on, as any catalogue write does.
void bump_assets_version(const AppDb& db) {
  ASSERT_TRUE(db.with_connection([](const Connection& conn) {
    return conn.exec("UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version'");
  }));
}

struct Request {
  std::string name;
  std::optional<AssetFilterDto> filter{};  // a search without text when present
  AdvancedAssetFilterDto advanced{};
  AssetQueryScopeDto scope{};
  AssetQueryPageDto page{};
};

Result<AssetQueryResultDto> ask(const AppDb& db, const Request& request, std::string_view backend) {
  testing::ScopedEnv env;
  env.set("QUILLMAR_ASSET_QUERY_BACKEND", std::string(backend));
  if (request.filter) {
    return search_assets_at_generation(db, "", *request.filter, request.advanced, request.page, request.scope,
                                       asset_query_generation());
  }
  return list_assets_at_generation(db, request.page, request.advanced, request.scope, asset_query_generation());
}

std::vector<Request> request_table() {
  std::vector<Request> table;
  const AssetQueryPageDto first{.limit = 50};
  auto scoped = [&](std::string name, AssetQueryScopeDto scope) {
    table.push_back({.name = std::move(name), .scope = std::move(scope), .page = first});
  };
  table.push_back({.name = "first page", .page = first});
  table.push_back({.name = "limit 1", .page = {.limit = 1}});
  table.push_back({.name = "limit 2000", .page = {.limit = 2000}});
  table.push_back({.name = "offset 1000", .page = {.limit = 100, .offset = 1000}});
  table.push_back({.name = "offset past the end", .page = {.limit = 10, .offset = 30000}});
  scoped("favourites only", {.favorite_only = true});
  scoped("marked only", {.marked_only = true});
  scoped("empty history", {.history_paths = std::vector<std::string>{}});
  scoped("blank history", {.history_paths = std::vector<std::string>{" ", ""}});
  scoped("history", {.history_paths = std::vector<std::string>{
                         fmt::format("{}/Weather/0/Rain 0.wav", kLibraryRoot), fmt::format(" {}/Weather/12/Rain 12.wav ", kLibraryRoot),
                         "/missing.wav"}});
  scoped("colour red", {.mark_color = "red"});
  scoped("colour RED in another case", {.mark_color = "RED"});
  scoped("rating 3..4", {.rating_min = 3, .rating_max = 4});
  scoped("rating min 9 is 5", {.rating_min = 9});
  scoped("negative rating ignored", {.rating_min = -1});
  scoped("folder", {.directory_paths = std::vector<std::string>{fmt::format("{}/Weather", kLibraryRoot)}});
  scoped("folder twice and a sibling", {.directory_paths = std::vector<std::string>{
                                            fmt::format("{}/Weather/", kLibraryRoot), fmt::format("{}/Weather", kLibraryRoot),
                                            fmt::format("{}/Weather Extra", kLibraryRoot)}});
  scoped("folder with backslash", {.directory_paths = std::vector<std::string>{fmt::format("{}/Foley", kLibraryRoot)}});
  scoped("CJK folder", {.group_directory_paths = std::vector<std::string>{fmt::format("{}/中文", kLibraryRoot)}});
  scoped("super tag", {.super_tags = std::vector<std::string>{"Hero"}});
  scoped("two super tags", {.super_tags = std::vector<std::string>{"Hero", "雨"}});
  scoped("artwork", {.artwork_hash = "hash-one"});
  scoped("tagged only", {.tagged_only = true});
  scoped("tagged only false restricts nothing", {.tagged_only = false});
  scoped("tagged only in a folder",
         {.directory_paths = std::vector<std::string>{fmt::format("{}/Weather", kLibraryRoot)}, .tagged_only = true});
  scoped("favourite red 5", {.mark_color = "red", .rating_min = 5, .favorite_only = true});
  auto advanced = [&](std::string name, AdvancedAssetFilterDto filter) {
    table.push_back({.name = std::move(name), .advanced = std::move(filter), .page = first});
  };
  advanced("file type", {.filetype = " flac "});
  advanced("sample rate and channels", {.sample_rate_min = 90000, .channels = 2});
  advanced("duration bounds", {.duration_min = 1.0004, .duration_max = 3.0});
  advanced("duration maximum", {.duration_max = 1.0004});
  auto quick = [&](std::string name, AssetFilterDto filter) {
    table.push_back({.name = std::move(name), .filter = std::move(filter), .page = first});
  };
  quick("library Foley any case", {.library = "foley"});
  quick("library Ölfass", {.library = "Ölfass"});
  quick("category and subcategory", {.category = "weather", .subcategory = "sub2"});
  quick("subcategory only", {.subcategory = "SUB1"});
  static constexpr std::array<std::string_view, 18> kSortKeys = {
      "Tag",        "Rating",   "Library",  "Filename",   "FilePath",    "Imported",
      "Category",   "SuperTag", "BitDepth", "Channels",   "Keywords",    "PlayCount",
      "MarkColor",  "ImportedAt", "SampleRate", "Subcategory", "Description", "LastPlayedAt"};
  for (const auto key : kSortKeys) {
    for (const char* direction : {"asc", "DESC"}) {
      table.push_back({.name = fmt::format("sort {} {}", key, direction),
                       .page = {.limit = 60,
                                .offset = 120,
                                .sort = AssetQuerySortDto{.key = std::string(key), .direction = direction}}});
    }
  }
  table.push_back({.name = "sort by name in a folder",
                   .scope = {.directory_paths = std::vector<std::string>{fmt::format("{}/Weather", kLibraryRoot)}},
                   .page = {.limit = 40, .sort = AssetQuerySortDto{.key = "Filename", .direction = "desc"}}});
  return table;
}

void expect_same_page(const AssetQueryResultDto& sql, const AssetQueryResultDto& memory, const std::string& name) {
  EXPECT_EQ(memory.rows, sql.rows) << name;
  EXPECT_EQ(memory.has_more, sql.has_more) << name;
  EXPECT_EQ(memory.next_cursor, sql.next_cursor) << name;
  ASSERT_TRUE(memory.diagnostics) << name;
  EXPECT_EQ(memory.diagnostics->backend, "memory_index") << name;
}

class AssetMemoryIndexDifferential : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Library& library = generated_library();
    auto index = build_index(*library.db, AssetMemoryBuildMode::Concurrent);
    ASSERT_TRUE(index) << index.error();
    install(*library.db, std::move(*index));
  }
  const AppDb& db() { return *generated_library().db; }
};

TEST_F(AssetMemoryIndexDifferential, EveryRequestOfTheTableAnswersAsSql) {
  for (const auto& request : request_table()) {
    auto sql = ask(db(), request, "sql");
    ASSERT_TRUE(sql) << request.name << ": " << sql.error();
    auto memory = ask(db(), request, "memory");
    ASSERT_TRUE(memory) << request.name << ": " << memory.error();
    expect_same_page(*sql, *memory, request.name);
  }
}

// Following the cursor page after page through ties, names equal but for case and the
// empty-history and folder scopes: each backend's cursor serves the other too.
TEST_F(AssetMemoryIndexDifferential, CursorWalksMatchAcrossBackends) {
  for (const auto& scope : {AssetQueryScopeDto{}, AssetQueryScopeDto{.directory_paths = std::vector<std::string>{
                                                                          fmt::format("{}/Weather", kLibraryRoot)}}}) {
    std::optional<AssetQueryCursorDto> cursor;
    for (int page = 0; page < 12; ++page) {
      const Request request{.name = fmt::format("page {}", page), .scope = scope, .page = {.limit = 37, .cursor = cursor}};
      auto sql = ask(db(), request, page % 2 == 0 ? "sql" : "memory");
      auto memory = ask(db(), request, page % 2 == 0 ? "memory" : "sql");
      ASSERT_TRUE(sql && memory);
      EXPECT_EQ(sql->rows, memory->rows) << request.name;
      EXPECT_EQ(sql->next_cursor, memory->next_cursor) << request.name;
      ASSERT_TRUE(sql->next_cursor) << request.name;
      cursor = sql->next_cursor;
    }
  }
}

// Two paths that differ only in letter case, with the same name and import time, at a
// page boundary: each row comes exactly once.
TEST_F(AssetMemoryIndexDifferential, WholeLibraryOnceByCursorOnEitherBackend) {
  for (const char* backend : {"sql", "memory"}) {
    std::set<std::string> seen;
    std::optional<AssetQueryCursorDto> cursor;
    size_t pages = 0;
    do {
      auto page = ask(db(), {.name = "walk", .page = {.limit = 2000, .cursor = cursor}}, backend);
      ASSERT_TRUE(page) << page.error();
      for (const auto& row : page->rows) EXPECT_TRUE(seen.insert(row.id).second) << backend << " " << row.path;
      cursor = page->next_cursor;
      ++pages;
    } while (cursor && pages < 20);
    EXPECT_EQ(seen.size(), 20000u) << backend;
  }
}

// The paths of the visible assets that carry at least one tag, read straight from the tables.
std::set<std::string> tagged_visible_paths(const AppDb& db) {
  auto paths = db.with_read_connection("tagged", [](const Connection& conn) -> Result<std::set<std::string>> {
    auto stmt = conn.prepare(
        "SELECT DISTINCT assets.path FROM assets JOIN asset_tags ON asset_tags.asset_id = assets.local_id "
        "WHERE assets.deleted_at IS NULL AND IFNULL(assets.parse_status, '') != 'placeholder'");
    if (!stmt) return err(stmt.error());
    std::set<std::string> out;
    for (;;) {
      auto more = stmt->step();
      if (!more) return err(more.error());
      if (!*more) return out;
      out.insert(stmt->column_text(0));
    }
  });
  EXPECT_TRUE(paths) << paths.error();
  return paths ? *paths : std::set<std::string>{};
}

// The tagged-assets condition on either route: the walk holds exactly the tagged sounds.
TEST_F(AssetMemoryIndexDifferential, TaggedOnlyListsExactlyTheTaggedAssets) {
  const std::set<std::string> expected = tagged_visible_paths(db());
  ASSERT_GT(expected.size(), 100u);
  ASSERT_LT(expected.size(), 20000u);
  for (const char* backend : {"sql", "memory"}) {
    std::set<std::string> seen;
    std::optional<AssetQueryCursorDto> cursor;
    size_t pages = 0;
    do {
      auto page = ask(db(), {.name = "tagged", .scope = {.tagged_only = true}, .page = {.limit = 500, .cursor = cursor}},
                      backend);
      ASSERT_TRUE(page) << page.error();
      ASSERT_TRUE(page->diagnostics);
      if (std::string_view(backend) == "memory") {
        EXPECT_EQ(page->diagnostics->backend, "memory_index");
      }
      for (const auto& row : page->rows) EXPECT_TRUE(seen.insert(row.path).second) << backend << " " << row.path;
      cursor = page->next_cursor;
      ++pages;
    } while (cursor && pages < 40);
    EXPECT_EQ(seen, expected) << backend;
  }
}

// Requests the index leaves to SQL, and searches with text, which it never answers.
TEST_F(AssetMemoryIndexDifferential, RequestsLeftToSql) {
  struct Case {
    std::string name;
    std::optional<std::string> text;
    Request request;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"excluded words", std::nullopt,
       {.name = "", .advanced = {.exclude_keywords = "rain"}, .page = {.limit = 20}}, "exclude_keywords"},
      {"metadata fields", std::nullopt, {.name = "", .page = {.limit = 20, .include_metadata_fields = true}},
       "include_metadata_fields"},
      {"metadata sort", std::nullopt,
       {.name = "", .page = {.limit = 20, .sort = AssetQuerySortDto{.key = "Mood", .direction = "asc"}}},
       "sort_override"},
      {"duration sort", std::nullopt,
       {.name = "", .page = {.limit = 20, .sort = AssetQuerySortDto{.key = "Duration", .direction = "asc"}}},
       "sort_override"},
      {"word", "rain", {.name = "", .page = {.limit = 20}}, "text_search"},
      {"plural", "doors", {.name = "", .page = {.limit = 20}}, "text_search"},
      {"CJK", "雨声", {.name = "", .page = {.limit = 20}}, "text_search"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("QUILLMAR_ASSET_QUERY_BACKEND", "memory");
    auto page = c.text ? search_assets_at_generation(db(), *c.text, {}, c.request.advanced, c.request.page,
                                                     c.request.scope, asset_query_generation())
                       : list_assets_at_generation(db(), c.request.page, c.request.advanced, c.request.scope,
                                                   asset_query_generation());
    ASSERT_TRUE(page) << c.name << ": " << page.error();
    ASSERT_TRUE(page->diagnostics);
    EXPECT_NE(page->diagnostics->backend, "memory_index") << c.name;
    EXPECT_EQ(page->diagnostics->fallback_reason, c.reason) << c.name;
  }
}

TEST_F(AssetMemoryIndexDifferential, ProjectPagesMatchSql) {
  const AssetQueryScopeDto projects{.project_ids = std::vector<std::string>{"p1", " "}};
  for (const auto& page : {AssetQueryPageDto{.limit = 50}, AssetQueryPageDto{.limit = 50, .offset = 150}}) {
    auto sql = ask(db(), {.name = "project", .scope = projects, .page = page}, "sql");
    auto memory = ask(db(), {.name = "project", .scope = projects, .page = page}, "memory");
    ASSERT_TRUE(sql && memory);
    EXPECT_EQ(memory->rows, sql->rows);
    EXPECT_EQ(memory->has_more, sql->has_more);
    ASSERT_TRUE(memory->diagnostics);
    EXPECT_EQ(memory->diagnostics->backend, "project_memory_index");
  }
}

TEST_F(AssetMemoryIndexDifferential, ConcurrentBuildEqualsSerialBuild) {
  auto concurrent = build_index(db(), AssetMemoryBuildMode::Concurrent, 8, 1500);
  auto serial = build_index(db(), AssetMemoryBuildMode::Serial);
  auto one_reader = build_index(db(), AssetMemoryBuildMode::Concurrent, 1);
  ASSERT_TRUE(concurrent && serial && one_reader);
  EXPECT_EQ(concurrent->rows.size(), 20000u);
  EXPECT_TRUE(concurrent->rows == serial->rows);
  EXPECT_TRUE(concurrent->rows == one_reader->rows);
  EXPECT_EQ(concurrent->project_records, serial->project_records);
  const auto& a = concurrent->lookup;
  const auto& b = serial->lookup;
  EXPECT_TRUE(a.by_id == b.by_id && a.by_path == b.by_path && a.by_directory == b.by_directory &&
              a.by_tag == b.by_tag && a.by_library == b.by_library && a.by_category == b.by_category &&
              a.by_filetype == b.by_filetype && a.by_mark_color == b.by_mark_color &&
              a.by_artwork_hash == b.by_artwork_hash && a.favorite_rows == b.favorite_rows &&
              a.marked_rows == b.marked_rows);
  // Folders are keyed by every ancestor but the root.
  EXPECT_TRUE(a.by_directory.contains(std::string(kLibraryRoot)));
  EXPECT_FALSE(a.by_directory.contains("/"));
  // Foley and FOLEY share a key; Ölfass keeps its capital.
  EXPECT_TRUE(a.by_library.contains("foley"));
  EXPECT_TRUE(a.by_library.contains("Ölfass"));
}

TEST(AssetMemoryRowidRanges, SlicesTouchAndEndAtTheTop) {
  EXPECT_EQ(asset_memory_rowid_ranges(1, 10, 3), (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {4, 6}, {7, 10}}));
  EXPECT_EQ(asset_memory_rowid_ranges(5, 5, 2), (std::vector<std::pair<int64_t, int64_t>>{{5, 5}, {5, 5}}));
  EXPECT_EQ(asset_memory_slice_count(50000, 50000, 8), 1u);
  EXPECT_EQ(asset_memory_slice_count(50001, 50000, 8), 2u);
  EXPECT_EQ(asset_memory_slice_count(300000, 50000, 8), 6u);
  EXPECT_EQ(asset_memory_slice_count(300000, 50000, 1), 1u);
}

// A write marks the index stale: the next page comes from SQL until a rebuild is
// installed; an index of another database never answers.
TEST(AssetMemoryIndexFreshness, WritesAndSwitches) {
  ScopedHome home;
  auto db = std::optional(small_library(home, 300));
  auto index = build_index(**db, AssetMemoryBuildMode::Concurrent);
  ASSERT_TRUE(index);
  install(**db, std::move(*index));
  home.env().set("QUILLMAR_ASSET_QUERY_BACKEND", "memory");
  auto backend = [&] {
    auto page = list_assets_at_generation(**db, {.limit = 5}, {}, {}, asset_query_generation());
    return page && page->diagnostics ? page->diagnostics->backend : std::string("error");
  };
  EXPECT_EQ(backend(), "memory_index");
  (*db)->invalidate_asset_memory_index();
  EXPECT_EQ(backend(), "sql");
  auto status = asset_memory_index_status(**db);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (AssetMemoryIndexStatus{.version = status->version, .rows = 300, .ready = false, .stale = true}));

  // A rebuild after a change the version counter sees.
  ASSERT_TRUE((*db)->with_connection([](const Connection& conn) {
    return conn.exec("UPDATE assets SET is_favorite = 1 - is_favorite WHERE local_id = 1");
  }));
  auto rebuilt = build_index(**db, AssetMemoryBuildMode::Concurrent);
  ASSERT_TRUE(rebuilt);
  install(**db, std::move(*rebuilt));
  EXPECT_EQ(backend(), "memory_index");
  // A write that only bumps the version, without an explicit invalidation.
  bump_assets_version(**db);
  EXPECT_EQ(backend(), "sql");

  // Another database in the same handle: the old index is never asked for its rows.
  auto rebuilt_again = build_index(**db, AssetMemoryBuildMode::Concurrent);
  ASSERT_TRUE(rebuilt_again);
  install(**db, std::move(*rebuilt_again));
  EXPECT_EQ(backend(), "memory_index");
  auto other = open_startup_database_connection(home.home() / "b.db");
  ASSERT_TRUE(other);
  (*db)->replace_current_database(home.home() / "b.db", std::move(*other), nullptr);
  auto page = list_assets_at_generation(**db, {.limit = 5}, {}, {}, asset_query_generation());
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->rows.empty());
  EXPECT_NE(page->diagnostics->backend, "memory_index");
}

// A colour mark or a playback patches its one row: the index stays fresh and answers as
// SQL does, a page still reading the index keeps its own copy, the recent list follows
// the patched copy, and a stale index is not patched.
TEST(AssetMemoryRowPatch, ColourAndPlaybackKeepTheIndexAnsweringAsSql) {
  ScopedHome home;
  auto db = small_library(home, 300);
  ensure_asset_memory_index_hooks();
  ASSERT_TRUE(prewarm_asset_memory_index_once(db->current_path(), db->memory_index(), "open",
                                              database_switch_generation().load()));
  auto reader = db->memory_index()->index;
  ASSERT_TRUE(reader);
  const std::string path(reader->rows[7].path());
  const auto old_color = reader->rows[7].mark_color().value_or("");
  const std::vector<Request> requests = {
      {.name = "new colour", .scope = {.mark_color = "green"}, .page = {.limit = 20}},
      {.name = "old colour", .scope = {.mark_color = std::string(old_color)}, .page = {.limit = 500}},
      {.name = "marked", .scope = {.marked_only = true}, .page = {.limit = 500}},
      {.name = "by colour", .page = {.limit = 30, .sort = AssetQuerySortDto{.key = "MarkColor", .direction = "desc"}}},
      {.name = "by plays", .page = {.limit = 30, .sort = AssetQuerySortDto{.key = "PlayCount", .direction = "desc"}}},
      {.name = "by last play",
       .page = {.limit = 30, .sort = AssetQuerySortDto{.key = "LastPlayedAt", .direction = "desc"}}},
  };
  auto expect_as_sql = [&](const std::string& when) {
    for (const auto& request : requests) {
      auto sql = ask(*db, request, "sql");
      auto memory = ask(*db, request, "memory");
      ASSERT_TRUE(sql && memory) << when << " " << request.name;
      expect_same_page(*sql, *memory, when + " " + request.name);
    }
  };

  ASSERT_TRUE(set_asset_mark_color(*db, path, "green"));
  ASSERT_TRUE(record_asset_playback(*db, path));
  ASSERT_TRUE(record_asset_playback(*db, path));
  const AssetMemoryIndex* patched = db->memory_index()->index.get();
  EXPECT_NE(patched, reader.get());
  EXPECT_EQ(recent_asset_memory_index(db->current_path()).get(), patched);
  EXPECT_EQ(reader->rows[7].mark_color().value_or(""), old_color);
  EXPECT_EQ(patched->rows[7].mark_color(), "green");
  EXPECT_EQ(patched->freshness(), StaleReason::Fresh);
  expect_as_sql("after colour and plays");

  // Nobody reads: patched where it lies. The empty text clears the mark.
  reader.reset();
  ASSERT_TRUE(set_asset_mark_color(*db, path, ""));
  EXPECT_EQ(db->memory_index()->index.get(), patched);
  EXPECT_FALSE(patched->rows[7].mark_color());
  expect_as_sql("after clearing");

  db->invalidate_asset_memory_index();
  EXPECT_FALSE(db->update_asset_memory_row(path, {.mark_color = std::optional<std::string>("red")}, "test"));
  EXPECT_FALSE(patched->rows[7].mark_color());
  clear_recent_asset_memory_indexes();
}

TEST(AssetMemoryPrewarm, RecentListKeepsTwoNewestOfDifferentDatabases) {
  clear_recent_asset_memory_indexes();
  auto remember = [](const char* path) {
    auto index = std::make_shared<AssetMemoryIndex>();
    index->database_path = path;
    ASSERT_TRUE(remember_recent_asset_memory_index(index));
  };
  remember("/a.db");
  remember("/b.db");
  remember("/a.db");
  EXPECT_EQ(recent_asset_memory_index_paths(), (std::vector<std::filesystem::path>{"/b.db", "/a.db"}));
  remember("/c.db");
  EXPECT_EQ(recent_asset_memory_index_paths(), (std::vector<std::filesystem::path>{"/a.db", "/c.db"}));
  clear_recent_asset_memory_indexes();
}

TEST(AssetMemoryPrewarm, ReadAdviceRanges) {
  const uint64_t five_gib = 5ULL << 30;
  EXPECT_EQ(read_advice_ranges(five_gib), (std::vector<std::pair<uint64_t, uint64_t>>{
                                              {0, 2147483647}, {2147483647, 2147483647}, {4294967294, 1073741826}}));
  EXPECT_TRUE(read_advice_ranges(0).empty());
  EXPECT_TRUE(prime_file_for_sequential_read("/nonexistent/file.db").empty());
}

TEST(AssetMemoryPrewarm, IoThrottleSetting) {
  struct Case {
    const char* setting;
    const char* reason;
    bool logged_foreground;
  };
  for (const Case& c : {Case{" off ", "set_asset_favorite", false}, Case{"OFF", "open", true},
                        Case{nullptr, "post_switch", true}, Case{"force", "open", false}}) {
    testing::ScopedEnv env;
    if (c.setting) {
      env.set("QUILLMAR_ASSET_PREWARM_IO_THROTTLE", c.setting);
    } else {
      env.unset("QUILLMAR_ASSET_PREWARM_IO_THROTTLE");
    }
    ::testing::internal::CaptureStderr();
    throttle_current_thread_disk_io(c.reason);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("applied=false (foreground)") != std::string::npos, c.logged_foreground) << c.setting;
  }
}

// Runs of the prewarm on a file library: install, nothing to do, stale attempts with
// cold start and give-up, and a switch that cancels.
TEST(AssetMemoryPrewarm, RunsInstallSkipRetryAndGiveUp) {
  ScopedHome home;
  auto db = std::optional(small_library(home, 200));
  const auto path = (*db)->current_path();
  const auto slot = (*db)->memory_index();
  auto bump = [&] { bump_assets_version(**db); };
  // Writes during the first build: a cold start installs it all the same, stale.
  set_asset_memory_prewarm_tuning({.after_build = [&](int attempt) {
    if (attempt == 1) bump();
  }});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(prewarm_asset_memory_index_once(path, slot, "set_asset_favorite", database_switch_generation().load()));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cold_start=true"), std::string::npos);
  ASSERT_TRUE(slot->index);
  EXPECT_EQ(slot->index->rows.size(), 200u);
  // Built at the version before the write: pages come from SQL.
  home.env().set("QUILLMAR_ASSET_QUERY_BACKEND", "memory");
  auto page = list_assets_at_generation(**db, {.limit = 5}, {}, {}, asset_query_generation());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->diagnostics->backend, "sql");

  // A rebuild at the current version, then a run with nothing to do.
  set_asset_memory_prewarm_tuning({});
  ASSERT_TRUE(prewarm_asset_memory_index_once(path, slot, "post_switch", database_switch_generation().load()));
  const auto installed = slot->index;
  EXPECT_EQ(installed->freshness(), StaleReason::Fresh);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(prewarm_asset_memory_index_once(path, slot, "open", database_switch_generation().load()));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slot->index, installed);
  EXPECT_EQ(log.find("rebuild start"), std::string::npos);

  // Writes that never stop: six stale attempts, then the run gives up.
  bump();
  set_asset_memory_prewarm_tuning({.after_build = [&](int) { bump(); }});
  ::testing::internal::CaptureStderr();
  auto run = prewarm_asset_memory_index_once(path, slot, "rename_asset_tag", database_switch_generation().load());
  log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), ASSET_MEMORY_PREWARM_EXHAUSTED);
  EXPECT_NE(log.find("attempt=6 "), std::string::npos);
  EXPECT_NE(log.find("gave_up reason=rename_asset_tag attempts=6"), std::string::npos);
  EXPECT_EQ(slot->index, installed);

  // A request of an older switch generation is dropped before anything is read.
  set_asset_memory_prewarm_tuning({});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(prewarm_asset_memory_index_once(path, slot, "open", database_switch_generation().load() + 1));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("stage=before_open"), std::string::npos);
  clear_recent_asset_memory_indexes();
}

// The scheduled route: writes in a burst lead to one background build that installs a
// fresh index.
TEST(AssetMemoryPrewarm, ScheduledBurstBuildsOnce) {
  ScopedHome home;
  auto db = std::optional(small_library(home, 100));
  home.env().set("QUILLMAR_ASSET_QUERY_BACKEND", "auto");
  std::atomic<int> builds{0};
  set_asset_memory_prewarm_tuning({.sleep = [](std::chrono::milliseconds) {},
                                   .after_build = [&](int) { ++builds; }});
  ensure_asset_memory_index_hooks();
  for (int k = 0; k < 10; ++k) (*db)->schedule_asset_memory_index_prewarm("set_asset_supertags");
  ASSERT_TRUE(wait_for_asset_memory_index_prewarm_idle(std::chrono::seconds(30)));
  EXPECT_GE(builds.load(), 1);
  EXPECT_LE(builds.load(), 2);  // a request that lands after the worker took its copy runs once more
  auto page = list_assets_at_generation(**db, {.limit = 5}, {}, {}, asset_query_generation());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->diagnostics->backend, "memory_index");
  set_asset_memory_prewarm_tuning({});
  clear_recent_asset_memory_indexes();
}

}  // namespace
}  // namespace quillmar::db
