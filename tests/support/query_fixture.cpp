/*
 * Builds a library of sounds whose values follow from an index, and keeps the same values in
 * memory, so tests can work out the right answer to a query without asking the library. `create`
 * generates the rows, writes them as parsed files, stores ratings, favourites, marks and plays,
 * hides a few rows and at last reads the ids back. The later steps find their rows by path, so the
 * writing has to come first. `expected_ids` then filters and sorts the list in memory, which
 * leaves the hidden rows out.
 */
#include "tests/support/query_fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "core/catalogue/asset_batch.h"
#include "core/annotations/asset_marks.h"
#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::testing {

namespace {

namespace fs = std::filesystem;

struct Stem {
  std::string_view name;
  std::string_view word;  // one keyword of the stem
};

// Besides plain names there are Chinese and mixed ones, and texts that mean something to SQLite: %
// and _ are LIKE wildcards, quotes delimit strings and names, and NEAR is a full-text operator.
constexpr std::array<Stem, 15> kStems = {{
    {"Forest Birds Morning", "birds"},
    {"City Traffic Night", "traffic"},
    {"Gunshot Pistol Close", "gunshot"},
    {"Sword Clash Metal", "sword"},
    {"Footsteps Gravel Walk", "footsteps"},
    {"Door Creak Wooden", "door"},
    {"Explosion Distant Boom", "explosion"},
    {"Wind Howling Cold", "wind"},
    {"雨声 屋顶 滴答", "雨声"},
    {"鸟叫 森林 清晨", "鸟叫"},
    {"雷声 远处", "雷声"},
    {"Rain 雨 Heavy", "rain"},
    {"Thunder 雷 Roll", "thunder"},
    {"100% Wet_Mix", "wet"},
    {"O'Brien \"Quote\" NEAR Test", "quote"},
}};

// "WeaponsExtra" begins like "Weapons/Guns" but does not lie under "Weapons", so a folder filter
// that compares bare prefixes shows up. `listed_rows` counts these folders with a literal 8, which
// must follow a change here.
constexpr std::array<std::string_view, 8> kFolders = {
    "Ambience/Forest", "Ambience/City", "Weapons/Guns", "Weapons/Swords",
    "WeaponsExtra",    "Foley/Footsteps", "雨声/屋顶",   "Mixed 混合",
};

struct Taxonomy {
  std::string_view category;
  std::string_view subcategory;
};
constexpr std::array<Taxonomy, 5> kTaxonomy = {{
    {"AMBIENCE", "FOREST"},
    {"WEAPONS", "GUN"},
    {"FOOTSTEPS", "GRAVEL"},
    {"RAIN", "GENERAL"},
    {"WEATHER", "THUNDER"},
}};

constexpr std::array<std::string_view, 3> kLibraries = {"BOOM Library", "Pro Sound Effects", "中文音效库"};
// Runs in step with `kFiletypes`: a listed sound takes both at i % 4, so the two orders must
// agree.
constexpr std::array<std::string_view, 4> kExtensions = {"wav", "flac", "mp3", "aif"};
constexpr std::array<std::string_view, 4> kFiletypes = {"WAV", "FLAC", "MP3", "AIFF"};
constexpr std::array<int64_t, 3> kSampleRates = {44100, 48000, 96000};
constexpr std::array<std::string_view, 3> kMoods = {"calm", "tense", "bright"};

// Days run from 01 to 28, and group 28 starts again at 01. The fixed width makes the text sort as
// the time does, which the default order relies on.
std::string imported_at_for(int group) { return fmt::format("2024-03-{:02} 12:00:00", 1 + group % 28); }

// The parts of the asset and the reader fields that describe it.
std::pair<QueryFixtureAsset, db::ParsedAssetOwned> make_asset(const std::string& root, int i,
                                                               const std::string& filename, int folder_index,
                                                               const std::string& imported_at) {
  QueryFixtureAsset a;
  // 7 and 15 share no factor, so 15 sounds in a row use each stem once, and i / 15 shifts the next
  // round by one: i = 0, 1, 2 pick stems 0, 7, 14, and i = 15 picks 106 % 15 = 1. `listed_rows`
  // repeats the formula for the file name, and both must stay equal.
  const Stem& stem = kStems[static_cast<size_t>(i * 7 + i / 15) % kStems.size()];
  a.folder = root + "/" + std::string(kFolders[static_cast<size_t>(folder_index)]);
  a.filename = filename;
  a.path = a.folder + "/" + filename;
  a.imported_at = imported_at;
  a.filetype = std::string(kFiletypes[static_cast<size_t>(i) % kFiletypes.size()]);
  a.sample_rate = kSampleRates[static_cast<size_t>(i) % kSampleRates.size()];
  // Indexes divisible by ten get six channels; of the others, odd ones get two and even ones one.
  a.channels = i % 10 == 0 ? 6 : 1 + i % 2;
  // From 500 ms at i = 0 to 27500 ms at i = 36, then from the start again.
  a.duration_ms = 500 + (i % 37) * 750;
  a.library = std::string(kLibraries[static_cast<size_t>(i) % kLibraries.size()]);
  // Indexes 0, 13, 26 and so on have no category, and the two fields are left out below.
  if (i % 13 != 0) {
    const Taxonomy& t = kTaxonomy[static_cast<size_t>(i) % kTaxonomy.size()];
    a.category = std::string(t.category);
    a.subcategory = std::string(t.subcategory);
  }
  a.description = fmt::format("{} recorded take {}", stem.name, i);
  a.keywords = fmt::format("kw{}, {}", i % 4, stem.word);
  // "Outdoor" belongs to remainders 1 and 3; remainder 2 has no tags, so it gets no SuperTag
  // field.
  switch (i % 4) {
    case 0: a.tags = {"Favourite Pack", "收藏"}; break;
    case 1: a.tags = {"Outdoor"}; break;
    case 3: a.tags = {"Outdoor", "Loud"}; break;
    default: break;
  }
  // Indexes 0, 5 and 10 are red, 3 and 13 green, and 1, 2 and 4 have no mark.
  if (i % 5 == 0) a.mark_color = "#ff0000";
  else if (i % 10 == 3) a.mark_color = "#00aa00";
  // i is even here, so half of it steps through the moods: 0, 2, 4 and 6 give calm, tense, bright
  // and calm.
  if (i % 2 == 0) a.mood = std::string(kMoods[static_cast<size_t>(i / 2) % kMoods.size()]);
  a.favorite = i % 7 == 0;
  a.rating = i % 6;
  // Plays exist at multiples of 11: index 0 gets 1, index 11 gets 1 + 2 = 3 and index 22 gets 1 +
  // 1 = 2.
  a.play_count = i % 11 == 0 ? 1 + i % 3 : 0;

  // From here the values go out again as the text fields of a parsed file. Import time, rating,
  // favourite, mark and plays are not among them; `store_side_data` sets those.
  db::ParsedAssetOwned parsed;
  parsed.path = a.path;
  auto add = [&](std::string key, std::string value) { parsed.fields.emplace_back(std::move(key), std::move(value)); };
  add("AudioFiletype", a.filetype);
  add("SampleRate", std::to_string(a.sample_rate));
  add("Channels", std::to_string(a.channels));
  add("BitDepth", i % 2 == 0 ? "24" : "16");
  // Seconds with three decimals: 1250 ms becomes "1.250", and 2000 ms becomes "2.000" thanks to
  // the zero fill.
  add("Duration", fmt::format("{}.{:03}", a.duration_ms / 1000, a.duration_ms % 1000));
  add("Library", *a.library);
  if (a.category) add("Category", *a.category);
  if (a.subcategory) add("SubCategory", *a.subcategory);
  add("Description", a.description);
  add("Keywords", a.keywords);
  add("FXName", std::string(stem.name));
  if (!a.tags.empty()) {
    std::string list;
    for (const auto& tag : a.tags) list += (list.empty() ? "" : ", ") + tag;
    add("SuperTag", list);
  }
  if (a.mood) add("Mood", *a.mood);
  parsed.file_size = 1000 + i;
  parsed.file_mtime = 1700000000 + i;
  return {std::move(a), std::move(parsed)};
}

Result<void> run_sql(const db::AppDb& db, const std::string& sql, const std::vector<std::string>& params = {}) {
  return db.with_connection([&](const db::Connection& conn) -> Result<void> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return err(stmt.error());
    // SQLite counts parameters from 1, so params[0] is ?1. Numbers are passed as text too.
    for (size_t k = 0; k < params.size(); ++k) {
      if (auto bound = stmt->bind(static_cast<int>(k + 1), params[k]); !bound) return err(bound.error());
    }
    return stmt->run();
  });
}

// Rows no answer may ever show.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kHiddenRows = {{
    {"Hidden Deleted A.wav", "deleted"},
    {"Hidden Deleted B.wav", "deleted"},
    {"Hidden Placeholder A.wav", "placeholder"},
    {"Hidden Placeholder B.wav", "placeholder"},
}};

// The two lists run in step: the same index is the same sound.
struct FixtureRows {
  std::vector<QueryFixtureAsset> assets;
  std::vector<db::ParsedAssetOwned> parsed;
};

// The `count` listed sounds, then one file name in every folder, imported together: only
// the path orders those.
FixtureRows listed_rows(const std::string& root, int count) {
  FixtureRows rows;
  auto add = [&](std::pair<QueryFixtureAsset, db::ParsedAssetOwned> made) {
    rows.assets.push_back(std::move(made.first));
    rows.parsed.push_back(std::move(made.second));
  };
  for (int i = 0; i < count; ++i) {
    const Stem& stem = kStems[static_cast<size_t>(i * 7 + i / 15) % kStems.size()];
    // Twelve neighbours share an import time, so among them the default order has to fall back on
    // the file name.
    add(make_asset(root, i, fmt::format("{} {:03}.{}", stem.name, i, kExtensions[i % 4]), i % 8,
                   imported_at_for(i / 12)));
  }
  // Group 9 is also the time of sounds 108 to 119 when `count` goes that far. The file type still
  // follows the index, not the .wav ending.
  for (int k = 0; k < 8; ++k) add(make_asset(root, count + k, "Duplicate Name.wav", k, imported_at_for(9)));
  return rows;
}

// Each listed row's import time, rating, favourite, mark and plays.
Result<void> store_side_data(const db::AppDb& db, const std::vector<QueryFixtureAsset>& assets) {
  for (const auto& a : assets) {
    // An UPDATE that matches no path is no error in SQLite, so a missing row would pass here;
    // `read_ids` is the step that reports one.
    if (auto done = run_sql(db, "UPDATE assets SET imported_at = ?1, rating = ?2 WHERE path = ?3",
                            {a.imported_at, std::to_string(a.rating), a.path});
        !done) {
      return err("set fixture import time: " + done.error());
    }
    if (a.favorite) {
      if (auto done = db::set_asset_favorite(db, a.path, true); !done) return err(done.error());
    }
    if (a.mark_color) {
      if (auto done = db::set_asset_mark_color(db, a.path, *a.mark_color); !done) return err(done.error());
    }
    for (int64_t k = 0; k < a.play_count; ++k) {
      if (auto done = db::record_asset_playback(db, a.path); !done) return err(done.error());
    }
  }
  return ok();
}

// The hidden rows deleted or left placeholders, their folders' counts following.
Result<void> hide_rows(const db::AppDb& db, const std::vector<std::string>& paths) {
  for (size_t k = 0; k < kHiddenRows.size(); ++k) {
    // paths[k] belongs to kHiddenRows[k], as `create` fills the list in the table's order; the
    // same index then decides how the row is hidden.
    const std::string& path = paths[k];
    // Hidden rows are favourites and marked, so filters on those must still skip them.
    if (auto done = db::set_asset_favorite(db, path, true); !done) return err(done.error());
    if (auto done = db::set_asset_mark_color(db, path, "#ff0000"); !done) return err(done.error());
    const std::string sql = kHiddenRows[k].second == "deleted"
                                ? "UPDATE assets SET deleted_at = datetime('now') WHERE path = ?1"
                                : "UPDATE assets SET parse_status = 'placeholder' WHERE path = ?1";
    if (auto done = run_sql(db, sql, {path}); !done) return err("hide fixture asset: " + done.error());
    // Paths are built as folder, slash and file name, so the text before the last slash is the
    // folder again.
    const std::string folder = path.substr(0, path.rfind('/'));
    auto adjusted = db.with_connection(
        [&](const db::Connection& conn) { return db::adjust_asset_directory_count(conn, folder, -1); });
    if (!adjusted) return err("adjust fixture folder count: " + adjusted.error());
  }
  return ok();
}

// The rows' ids as stored.
Result<void> read_ids(const db::AppDb& db, std::vector<QueryFixtureAsset>& assets) {
  return db.with_connection([&](const db::Connection& conn) -> Result<void> {
    auto stmt = conn.prepare("SELECT id FROM assets WHERE path = ?1");
    if (!stmt) return err(stmt.error());
    for (auto& a : assets) {
      // One statement serves all the assets; SQLite refuses a new binding on a statement that was
      // stepped and not reset.
      stmt->reset();
      if (auto bound = stmt->bind(1, a.path); !bound) return err(bound.error());
      auto row = stmt->step();
      if (!row) return err(row.error());
      if (!*row) return err("fixture asset missing: " + a.path);
      a.id = stmt->column_text(0);
    }
    return ok();
  });
}

}  // namespace

// Newest import first, hence the turned comparison, then file name and then path. The "Duplicate
// Name.wav" rows tie on the first two and are ordered by their folders. `expected_ids` sorts with
// this, so it has to stay the order the library lists in by default.
bool query_fixture_default_order_less(const QueryFixtureAsset& a, const QueryFixtureAsset& b) {
  if (a.imported_at != b.imported_at) return a.imported_at > b.imported_at;
  if (const auto c = db::sqlite_nocase_cmp(a.filename, b.filename); c != 0) return c < 0;
  return db::sqlite_nocase_cmp(a.path, b.path) < 0;
}

Result<std::unique_ptr<QueryFixture>> QueryFixture::create(QueryFixtureOptions options) {
  std::unique_ptr<QueryFixture> f(new QueryFixture());
  // A count of -1 gives no listed sounds and 5000 gives 1000, whose last index, 999, still fits
  // the three digits of the file name. The eight duplicates and the hidden rows come on top.
  const int count = std::clamp(options.asset_count, 0, 1000);
  f->root_ = (f->home_.home() / "Sounds").string();
  for (const auto folder : kFolders) f->folders_.push_back(f->root_ + "/" + std::string(folder));
  // In a folder of its own, as the program keeps it: an export goes beside that folder
  // (into the home), never into the folder that holds the home.
  f->db_path_ = f->home_.home() / "Library" / "library.db";
  std::filesystem::create_directories(f->db_path_.parent_path());
  auto opened = db::AppDb::open_at(f->db_path_);
  if (!opened) return err("open fixture library: " + opened.error());
  f->db_ = *opened;

  FixtureRows rows = listed_rows(f->root_, count);
  std::vector<db::ParsedAssetOwned> hidden_inputs;
  for (size_t k = 0; k < kHiddenRows.size(); ++k) {
    // Uses indexes 0, 7, 14 and 21 in the first four folders. Only the path of the asset is kept:
    // these rows do not enter `assets_`, so `find` and `expected_ids` do not know them.
    auto [asset, input] = make_asset(f->root_, static_cast<int>(k) * 7, std::string(kHiddenRows[k].first),
                                     static_cast<int>(k), imported_at_for(static_cast<int>(k)));
    f->hidden_paths_.push_back(asset.path);
    hidden_inputs.push_back(std::move(input));
  }
  // The hidden rows are written just like the listed ones and become hidden only in `hide_rows`.
  for (const auto* batch : {&rows.parsed, &hidden_inputs}) {
    const auto written = db::upsert_parsed_assets_batch_with_optional_locators(
        *f->db_, std::span<const db::ParsedAssetOwned>(*batch), {});
    // The batch reports on each row by itself, so one failed row is enough to stop the creation.
    for (const auto& result : written.results) {
      if (!result) return err("write fixture asset: " + result.error());
    }
  }
  if (auto stored = store_side_data(*f->db_, rows.assets); !stored) return err(stored.error());
  if (auto hidden = hide_rows(*f->db_, f->hidden_paths_); !hidden) return err(hidden.error());
  // Fills in the ids in place, so it has to run before the list moves into the fixture.
  if (auto ids = read_ids(*f->db_, rows.assets); !ids) return err(ids.error());
  f->assets_ = std::move(rows.assets);
  return f;
}

// The pointer leads into `assets_` and is good only while the fixture lives; an unknown path gives
// null.
const QueryFixtureAsset* QueryFixture::find(const std::string& path) const {
  for (const auto& a : assets_) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::vector<std::string> QueryFixture::expected_ids(const std::function<bool(const QueryFixtureAsset&)>& keep) const {
  // Pointers, so the sort neither copies the assets nor changes the order of `assets_`.
  std::vector<const QueryFixtureAsset*> kept;
  for (const auto& a : assets_) {
    if (keep(a)) kept.push_back(&a);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const QueryFixtureAsset* a, const QueryFixtureAsset* b) {
                     return query_fixture_default_order_less(*a, *b);
                   });
  std::vector<std::string> ids;
  for (const auto* a : kept) ids.push_back(a->id);
  return ids;
}

std::vector<std::string> QueryFixture::expected_ids() const {
  return expected_ids([](const QueryFixtureAsset&) { return true; });
}

// Changes made here do not reach `assets_`, so `expected_ids` goes on answering for the library as
// it was created.
Result<void> QueryFixture::exec(const std::string& sql) const { return run_sql(*db_, sql); }

// Keeps the order of the rows, so the result compares directly with `expected_ids`, order
// included.
std::vector<std::string> row_ids(const std::vector<db::AssetRowDto>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

}  // namespace quillmar::testing
