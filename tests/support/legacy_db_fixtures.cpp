/*
 * Creates an old-format library and fills it with rows computed from a running number. Filling
 * takes the first number from the asset count, prepares its statements once, adds the projects,
 * writes the assets in batches and finally rebuilds the full-text index. Remainders of the number
 * pick an asset's theme, tags, plays, extra fields and imports, and the expected totals are
 * counted along the way. The totals cover one call only; an error returns none, though batches
 * already committed stay in the database.
 */
#include "tests/support/legacy_db_fixtures.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::testing {

namespace {

using db::Connection;
using db::Null;
using db::Statement;
using db::Transaction;

// `assets` has a text key but keeps SQLite's implicit rowid, through which the full-text table
// finds its content. No trigger keeps the two in step, so new assets cannot be found by search
// until the index is rebuilt.
constexpr std::string_view kOldestShape = R"sql(
CREATE TABLE assets (
  id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, filename TEXT NOT NULL, ext TEXT, audio_filetype TEXT,
  duration TEXT, duration_ms INTEGER, sample_rate INTEGER, bit_depth INTEGER, channels INTEGER,
  total_frames INTEGER, library TEXT, category TEXT, subcategory TEXT, description TEXT, keywords TEXT,
  artist TEXT, publisher TEXT, url TEXT, artwork_len INTEGER NOT NULL DEFAULT 0, imported_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, file_size INTEGER, file_mtime INTEGER, parse_status TEXT NOT NULL, parse_error TEXT,
  super_tag TEXT, play_count INTEGER NOT NULL DEFAULT 0, last_played_at TEXT);
CREATE TABLE asset_metadata_fields (asset_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,
  PRIMARY KEY(asset_id, key));
CREATE VIRTUAL TABLE assets_fts USING fts5(filename, path, library, content='assets', content_rowid='rowid');
CREATE TABLE vst_plugins (id TEXT PRIMARY KEY, name TEXT, path TEXT, status TEXT);
CREATE INDEX idx_vst_plugins_status ON vst_plugins(status);
CREATE INDEX idx_vst_plugins_path ON vst_plugins(path);
CREATE INDEX idx_vst_plugins_name ON vst_plugins(name);
CREATE TABLE folder_watch_config (id INTEGER PRIMARY KEY CHECK (id = 1), enabled INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL);
CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, project_dir TEXT NOT NULL,
  session_path TEXT NOT NULL DEFAULT '', audio_dir TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE project_imports (project_id TEXT NOT NULL, source TEXT NOT NULL, imported TEXT NOT NULL,
  time TEXT NOT NULL, PRIMARY KEY(project_id, source, imported),
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE);
CREATE TABLE import_runs (id TEXT PRIMARY KEY, source TEXT NOT NULL, requested_paths INTEGER NOT NULL DEFAULT 0,
  discovered INTEGER NOT NULL DEFAULT 0, processed INTEGER NOT NULL DEFAULT 0, imported INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0, failure_item_count INTEGER NOT NULL DEFAULT 0, scan_ms INTEGER NOT NULL DEFAULT 0,
  processing_ms INTEGER NOT NULL DEFAULT 0, total_ms INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE import_run_failures (run_id TEXT NOT NULL, ordinal INTEGER NOT NULL, path TEXT NOT NULL,
  error TEXT NOT NULL, PRIMARY KEY(run_id, ordinal));
CREATE INDEX idx_assets_path_nocase ON assets(path COLLATE NOCASE);
CREATE TABLE database_maintenance_tasks (task TEXT PRIMARY KEY, status TEXT NOT NULL,
  processed INTEGER NOT NULL DEFAULT 0, total INTEGER, message TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL);
)sql";

// Sounds that belong together: UCS-like category, a name, its Chinese wording, search
// words and the tags a user would give them.
struct Theme {
  std::string_view category;
  std::string_view subcategory;
  std::string_view name;
  std::string_view chinese_name;
  std::string_view chinese_category;
  std::string_view keywords;
  std::array<std::string_view, 4> tags;
};

// Picked by n % 8. Eight is a multiple of the four tag patterns, so a theme always meets the same
// pattern: DOORS and GUNS assets never get tags, while FOOTSTEPS and FIRE assets use all four.
constexpr std::array<Theme, 8> kThemes = {{
    {"DOORS", "WOOD", "Door Slam", "木门重重关上", "门", "door slam wood close", {"foley", "door", "wood", "interior"}},
    {"RAIN", "HEAVY", "Heavy Rain", "暴雨打在屋顶", "雨", "rain heavy storm roof", {"ambience", "rain", "weather", "屋顶"}},
    {"WIND", "GUSTS", "Wind Gust", "阵风吹过树林", "风", "wind gust trees howl", {"ambience", "wind", "exterior", "nature"}},
    {"FOOTSTEPS", "CONCRETE", "Footsteps Concrete", "水泥地上的脚步声", "脚步", "steps walk heel concrete",
     {"foley", "footsteps", "shoes", "城市"}},
    {"GUNS", "PISTOL", "Pistol Shot", "手枪近距离射击", "枪械", "gun pistol shot 9mm",
     {"weapons", "gunshot", "close", "loud"}},
    {"AMBIENCE", "CITY", "City Traffic", "城市街道车流", "环境", "city traffic street cars",
     {"ambience", "city", "traffic", "night"}},
    {"WATER", "SPLASH", "Water Splash", "石头落水溅起水花", "水", "water splash drop pond",
     {"water", "splash", "nature", "small"}},
    {"FIRE", "CRACKLE", "Fire Crackle", "篝火噼啪作响", "火", "fire crackle campfire burn",
     {"fire", "crackle", "warm", "loop"}},
}};

constexpr std::array<std::string_view, 5> kLibraries = {"Foley Essentials", "Urban Atmospheres", "声音素材库",
                                                        "Field Recordings 2019", "Weapons Pro"};

struct Project {
  std::string_view id;
  std::string_view name;
  std::string_view dir;
};

constexpr std::array<Project, 3> kProjects = {{{"legacy-project-1", "Feature Film", "/Projects/Feature Film"},
                                               {"legacy-project-2", "广告片", "/Projects/广告片"},
                                               {"legacy-project-3", "Game Trailer", "/Projects/Game Trailer"}}};

// Super-tag texts as users typed them, with repeats and blank pieces, and how many
// distinct tags each stands for. Slot 0 of every four assets has none.
struct TagPattern {
  std::string_view format;  // {0}..{3}: the theme's tags
  // Has to change together with `format`: "{1}, ,{2}, {1}" has four pieces, one blank and one
  // repeated, which leaves 2. This holds only while the four tags of a theme differ from one
  // another.
  int64_t distinct;
};
constexpr std::array<std::optional<TagPattern>, 4> kTagPatterns = {{
    std::nullopt,
    TagPattern{"{0}, {1}", 2},
    TagPattern{"{1}, ,{2}, {1}", 2},
    TagPattern{"{0},{1}, {2} ,{3}", 4},
}};

// A time stamp in 2021 spread over the year by `n`.
std::string timestamp(int64_t n, int64_t offset_seconds) {
  // 2,419,200 seconds are 28 days, so every month has 28 days here and no invalid date can arise.
  // Asset 1 gives "2021-01-01 00:05:17" with offset 0 and "2021-01-24 03:38:37" with offset
  // 2,000,000. After twelve such months, from n = 91,579 at offset 0, the month wraps to January
  // while the year stays, so near that point a play time can be earlier than the import time.
  const int64_t t = n * 317 + offset_seconds;
  return fmt::format("2021-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", 1 + (t / 2'419'200) % 12, 1 + (t / 86'400) % 28,
                     (t / 3600) % 24, (t / 60) % 60, t % 60);
}

// Binds the arguments, runs the statement and makes it ready for the next row.
template <typename... Args>
Result<void> run_with(Statement& stmt, const Args&... args) {
  // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset has to
  // come before the binding.
  stmt.reset();
  if (auto bound = stmt.bind_all(args...); !bound) return bound;
  return stmt.run();
}

struct Statements {
  Statement asset;
  Statement field;
  Statement import;
};

Result<Statements> prepare_statements(const Connection& conn) {
  Statements out;
  // ?17 fills both imported_at and updated_at, so 22 bound values serve 23 columns. The arguments
  // in `add_asset` must follow this numbering.
  auto asset = conn.prepare(
      "INSERT INTO assets (id, path, filename, ext, audio_filetype, duration, duration_ms, sample_rate, bit_depth, "
      "channels, total_frames, library, category, subcategory, description, keywords, artist, publisher, "
      "imported_at, updated_at, file_size, file_mtime, parse_status, super_tag, play_count, last_played_at) "
      "VALUES (?1, ?2, ?3, 'wav', 'WAV', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?17, ?18, "
      "?19, 'ok', ?20, ?21, ?22)");
  if (!asset) return err(asset.error());
  auto field = conn.prepare("INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES (?1, ?2, ?3)");
  if (!field) return err(field.error());
  auto import = conn.prepare("INSERT INTO project_imports (project_id, source, imported, time) VALUES (?1, ?2, ?3, ?4)");
  if (!import) return err(import.error());
  out.asset = std::move(*asset);
  out.field = std::move(*field);
  out.import = std::move(*import);
  return out;
}

// Writes asset number `n` with its metadata fields and project imports.
Result<void> add_asset(Statements& stmts, int64_t n, LegacyLibraryCounts& counts) {
  // The theme changes with each asset and the library after every eight, so the pairs repeat after
  // 40 assets. Asset 13 gets theme 5, AMBIENCE, and library 1, "Urban Atmospheres".
  const Theme& theme = kThemes[static_cast<size_t>(n % kThemes.size())];
  const std::string_view library = kLibraries[static_cast<size_t>((n / kThemes.size()) % kLibraries.size())];
  const std::string id = fmt::format("legacy-{:07d}", n);
  // The number in the name keeps `path` unique, as the table demands.
  const std::string filename = n % 7 == 0 ? fmt::format("{}_{:06d}.wav", theme.chinese_name, n)
                                          : fmt::format("{}_{}_{:06d}.wav", theme.category, theme.subcategory, n);
  const std::string path = fmt::format("/Volumes/SFX/{}/{}/{}", library, theme.category, filename);
  // Lengths run from 400 to 45,399 ms. Asset 1 has 8,319 ms at 48,000 Hz, 24 bits and 2 channels,
  // which gives 399,312 frames, the text "00:00:08.319" and a file size of 399,312 * 2 * 24 / 8 +
  // 44 = 2,395,916.
  const int64_t duration_ms = 400 + (n * 7'919) % 45'000;
  const int64_t sample_rate = n % 3 == 0 ? 96'000 : 48'000;
  const int64_t bit_depth = n % 4 == 0 ? 16 : 24;
  const int64_t channels = n % 2 + 1;
  const int64_t frames = duration_ms * sample_rate / 1000;
  const std::string duration = fmt::format("00:{:02d}:{:02d}.{:03d}", duration_ms / 60'000, (duration_ms / 1000) % 60,
                                           duration_ms % 1000);
  const std::string take = fmt::format("{} {}", theme.name, n % 12 + 1);
  const std::string description = fmt::format("{}, take {}. {}", theme.name, n % 12 + 1, theme.chinese_name);
  const std::string artist = fmt::format("Recordist {}", n % 40);

  std::optional<std::string> super_tag;
  if (const auto& pattern = kTagPatterns[static_cast<size_t>(n % kTagPatterns.size())]) {
    // The pattern is known only at run time, so fmt cannot check it while compiling and needs
    // `fmt::runtime`. Asset 2 turns the WIND tags into "wind, ,exterior, wind", counted as 2.
    super_tag = fmt::format(fmt::runtime(pattern->format), theme.tags[0], theme.tags[1], theme.tags[2], theme.tags[3]);
    counts.tags += pattern->distinct;
  }
  // Every fifth asset was played; a few others have only a play time, from before the
  // counter existed. Both kinds make a statistics row.
  int64_t play_count = 0;
  std::optional<std::string> last_played_at;
  // Asset 5 gets 1 + 5 % 13 = 6 plays. Numbers with n % 35 == 1, such as 1, 36 and 71, are never
  // multiples of five, so the two branches do not compete.
  if (n % 5 == 0) {
    play_count = 1 + n % 13;
    last_played_at = timestamp(n, 3'000'000);
  } else if (n % 35 == 1) {
    last_played_at = timestamp(n, 2'000'000);
  }
  if (play_count > 0 || last_played_at) ++counts.play_statistics;

  if (auto added = run_with(stmts.asset, id, path, filename, duration, duration_ms, sample_rate, bit_depth, channels,
                            frames, library, theme.category, theme.subcategory, description, theme.keywords, artist,
                            library, timestamp(n, 0), frames * channels * bit_depth / 8 + 44,
                            int64_t{1'600'000'000} + n * 61, super_tag, play_count, last_played_at);
      !added) {
    return err(fmt::format("failed to insert legacy asset {}: {}", id, added.error()));
  }
  ++counts.assets;

  // Keys must differ within an asset because (asset_id, key) is the primary key, hence either "FX
  // Name" or "FXName". The conditions below add to these seven: asset 13 also gets TrackTitle,
  // Description_zh and Category_zh, ten rows in total.
  std::vector<std::pair<std::string_view, std::string>> fields = {
      {n % 9 == 0 ? "FX Name" : "FXName", take},
      {"Description", description},
      {"Category", std::string(theme.category)},
      {"SubCategory", std::string(theme.subcategory)},
      {"Library", std::string(library)},
      {"Originator", artist},
      {"BWDescription", fmt::format("{} recorded at {} Hz", theme.name, sample_rate)},
  };
  if (n % 2 == 0) fields.emplace_back("Keywords", std::string(theme.keywords));
  if (n % 3 == 0) fields.emplace_back("UserComments", "Recorded with a shotgun microphone");
  if (n % 4 == 1) fields.emplace_back("TrackTitle", take);
  // Old Chinese keys, moved to their "_tr" names by the upgrade.
  if (n % 6 == 1) fields.emplace_back("Description_zh", std::string(theme.chinese_name));
  if (n % 10 == 3) fields.emplace_back("Category_zh", std::string(theme.chinese_category));
  if (n % 50 == 7) {
    fields.emplace_back("Lyrics", fmt::format("la la {}", n));
    ++counts.lyrics_assets;
  }
  for (const auto& [key, value] : fields) {
    if (auto added = run_with(stmts.field, id, key, value); !added) {
      return err(fmt::format("failed to insert legacy metadata field {} of {}: {}", key, id, added.error()));
    }
  }
  // Taken from the final size of the list, so a field added above is counted without a change
  // here.
  counts.metadata_values += static_cast<int64_t>(fields.size());

  // Every twentieth file went into a project; every two hundredth project also imported
  // a file that is gone since.
  if (n % 20 == 0) {
    const Project& project = kProjects[static_cast<size_t>((n / 20) % kProjects.size())];
    const std::string time = timestamp(n, 1'000'000);
    // The source is the same string as the asset's path, and that match is what
    // `project_imports_with_source` counts.
    if (auto added = run_with(stmts.import, project.id, path, fmt::format("{}/Audio Files/{}", project.dir, filename),
                              time);
        !added) {
      return err(fmt::format("failed to insert legacy project import: {}", added.error()));
    }
    ++counts.project_imports;
    ++counts.project_imports_with_source;
    // Asset 200 writes two rows but raises the source count once, so assets 1 to 200 give 11
    // imports, 10 of them with a source.
    if (n % 200 == 0) {
      const std::string gone = fmt::format("/Volumes/Old Drive/missing_{:06d}.wav", n);
      if (auto added = run_with(stmts.import, project.id, gone,
                                fmt::format("{}/Audio Files/missing_{:06d}.wav", project.dir, n), time);
          !added) {
        return err(fmt::format("failed to insert legacy project import: {}", added.error()));
      }
      ++counts.project_imports;
    }
  }
  return ok();
}

}  // namespace

// The statements have no IF NOT EXISTS, so a second call on the same database fails.
Result<void> create_oldest_library_shape(const db::Connection& conn) { return conn.exec(kOldestShape); }

Result<LegacyLibraryCounts> fill_oldest_library(const db::Connection& conn, int64_t asset_count, int64_t batch_size) {
  // With a batch size of zero, `start` would never advance and the loop below would not end.
  batch_size = std::max<int64_t>(batch_size, 1);
  // Numbers continue after the assets already there, so a second fill adds new rows.
  auto existing = conn.query_i64("SELECT COUNT(*) FROM assets");
  if (!existing) return err(existing.error());
  // Relies on the existing assets being numbered from 1 without gaps: after a fill of 1,000 the
  // next starts at 1,001. Were lower-numbered rows deleted in between, new numbers would meet ids
  // still in use and the insert would fail.
  const int64_t first = existing->value_or(0) + 1;

  auto stmts = prepare_statements(conn);
  if (!stmts) return err(stmts.error());
  {
    // Projects go in before the assets because `project_imports` refers to them by foreign key. OR
    // IGNORE lets a second fill pass over those already there.
    auto project = conn.prepare(
        "INSERT OR IGNORE INTO projects (id, name, project_dir, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, '2020-12-01 00:00:00', '2020-12-01 00:00:00')");
    if (!project) return err(project.error());
    for (const Project& p : kProjects) {
      if (auto added = run_with(*project, p.id, p.name, p.dir); !added) return err(added.error());
    }
  }

  LegacyLibraryCounts counts;
  for (int64_t start = first; start < first + asset_count; start += batch_size) {
    auto tx = Transaction::begin(conn);
    if (!tx) return err(tx.error());
    // The last batch may be short: on an empty library, 2,500 assets in batches of 1,000 have the
    // exclusive ends 1,001, 2,001 and 2,501. An asset count of zero skips the loop, but the
    // projects are still added and the index rebuilt.
    const int64_t end = std::min(start + batch_size, first + asset_count);
    for (int64_t n = start; n < end; ++n) {
      if (auto added = add_asset(*stmts, n, counts); !added) return err(added.error());
    }
    if (auto committed = tx->commit(); !committed) return err(committed.error());
  }
  // Older versions kept this index filled by their own writes.
  if (auto rebuilt = conn.exec("INSERT INTO assets_fts(assets_fts) VALUES('rebuild')"); !rebuilt) {
    return err(rebuilt.error());
  }
  return counts;
}

}  // namespace quillmar::testing
