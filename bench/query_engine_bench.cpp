// The asset query engine on a large library: list and search pages against the raw
// full-text floor.
//
// Builds (or reuses) a library of N synthetic assets (default 1,000,000) with the full
// schema (AppDb::open_at), writing the rows directly with SQL in big transactions on the
// write connection. English and some Chinese names, descriptions and keywords; themed
// categories; a few thousand folders; durations; imports spread over about three years.
//
// Build modes (--build=):
//   triggers  the rows go in through the schema's triggers, which keep assets_fts
//             current row by row (the default);
//   rebuild   the full-text triggers are dropped, the rows written, assets_fts
//             repopulated in one pass ('delete-all', then segment_cjk of every column of
//             the visible rows) and the triggers recreated by the schema procedure.
//
// Then, on the warm cache (one untimed run first), each query runs --reps times
// (default 30) and the table shows p50 and p95 in milliseconds:
//   - first list page (500 rows) in the default order, by file name, by duration, by
//     artist, by file size (the last three always sorted by SQL);
//   - first search page (500 rows) for a common word, a rare word, a CJK term and a
//     three-word phrase; beside each, the floor: the engine's own MATCH expression in
//     `SELECT rowid FROM assets_fts WHERE assets_fts MATCH ? LIMIT 500` on a read
//     connection, and the ratio engine/floor of the medians;
//   - one folder listed (the list scoped to one folder);
//   - then the in-memory index: its build time and the growth of resident memory per
//     asset, the list pages again answered from it and the searches again on the memory
//     backend's own connections ("[memory]" rows); beside the
//     build, its floor: the build's row statement run bare over the same rowid slices
//     on the build's own reader connections, on one thread and on as many as the build
//     uses. Both run with the memory backend set, as in the product (the library file
//     is then not memory-mapped).
//
//   build/bench/query_engine_bench [--rows=N] [--reps=N] [--batch=N] [--build=triggers|rebuild]
//                                  [--keep] [--reuse] [--memory-only] [--index-only] [--search-only]
//                                  2>/dev/null
//
// --memory-only leaves out the SQL rows: the index's build, its list pages and the searches
// on the memory backend's connections (the memory route as the product serves it).
// --search-only runs only the search rows. Every search row is also timed with its
// ranking never split into parts, and the two pages compared.
// --index-only runs only the index build, --reps times, each beside its floor (the bare
// scan on as many threads); the build's phases go to standard error.
//
// Without --keep the library is built in a scratch folder and removed at exit. With
// --keep (or its alias --reuse) it lives in "$TMPDIR/quillmar-query-engine-bench/"
// (default /tmp), named by its row count, and is reused by the next run when a previous
// build of it finished. HOME and the XDG folders point into a scratch folder, so the
// program's logs stay out of the real ones. The engine's diagnostic lines go to standard
// error.
#include <fmt/format.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/app_db.h"
#include "core/db/query_settings.h"
#include "core/query/asset_list_pages.h"
#include "core/query/asset_memory_index.h"
#include "core/query/asset_memory_prewarm.h"
#include "core/query/asset_order.h"
#include "core/query/asset_query.h"
#include "core/query/asset_search_pages.h"
#include "core/db/connection.h"
#include "core/query/filter_clauses.h"
#include "core/query/fts_query.h"
#include "core/db/migrations.h"
#include "core/db/schema.h"
#include "core/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
using quillmar::bench::extension_of;
using quillmar::bench::kAdjectives;
using quillmar::bench::kFiletypes;
using quillmar::bench::kLibraries;
using quillmar::bench::kPlaces;
using quillmar::bench::kSampleRates;
using quillmar::bench::pick;
using quillmar::bench::Theme;
using quillmar::db::AppDb;
using quillmar::db::Connection;
using Clock = std::chrono::steady_clock;

constexpr int64_t kDefaultRows = 1'000'000;
constexpr int64_t kDefaultBatch = 50'000;
constexpr int kDefaultReps = 30;
constexpr int64_t kPageRows = 500;

[[noreturn]] void fail(std::string_view what, const std::string& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.c_str());
  std::fprintf(stdout, "FAILED %.*s: %s\n", static_cast<int>(what.size()), what.data(), error.c_str());
  std::exit(1);
}

template <typename T>
T need(quillmar::Result<T> result, std::string_view what) {
  if (!result) fail(what, result.error());
  return std::move(*result);
}

void need(const quillmar::Result<void>& result, std::string_view what) {
  if (!result) fail(what, result.error());
}

// ---------------------------------------------------------------------------------------
// The synthetic library

constexpr Theme kThemes[] = {
    {"WEATHER", "THUNDER", "Thunder", "雷声", {"Clap", "Rumble", "Crack", "Roll"}, {"雷暴", "天气", "闪电"}},
    {"WEATHER", "RAIN", "Rain", "雨声", {"Heavy", "Light", "On Roof", "On Window"}, {"下雨", "天气", "水滴"}},
    {"WEATHER", "WIND", "Wind", "风声", {"Gust", "Howl", "Whistle", "Breeze"}, {"大风", "天气", "呼啸"}},
    {"DOORS", "WOOD", "Door", "木门", {"Slam", "Creak", "Open", "Close"}, {"开门", "关门", "门把手"}},
    {"DOORS", "METAL", "Gate", "铁门", {"Slam", "Latch", "Rattle", "Squeak"}, {"金属", "门闩", "关门"}},
    {"FOOTSTEPS", "GRAVEL", "Footsteps", "脚步声", {"Walk", "Run", "Shuffle", "Stop"}, {"走路", "碎石", "脚步"}},
    {"FOOTSTEPS", "WOOD", "Footsteps", "脚步声", {"Walk", "Run", "Creak", "Heel"}, {"走路", "木地板", "脚步"}},
    {"VEHICLES", "CAR", "Car", "汽车", {"Pass By", "Start", "Idle", "Skid"}, {"引擎", "交通", "轮胎"}},
    {"VEHICLES", "TRAIN", "Train", "火车", {"Pass By", "Horn", "Brake", "Interior"}, {"铁轨", "交通", "车厢"}},
    {"ANIMALS", "BIRD", "Bird", "鸟叫", {"Chirp", "Song", "Flutter", "Call"}, {"森林", "清晨", "鸟类"}},
    {"ANIMALS", "DOG", "Dog", "狗叫", {"Bark", "Growl", "Whine", "Pant"}, {"宠物", "动物", "犬"}},
    {"WATER", "STREAM", "Stream", "溪流", {"Babble", "Flow", "Trickle", "Splash"}, {"流水", "自然", "河流"}},
    {"WATER", "SURF", "Waves", "海浪", {"Crash", "Lap", "Wash", "Roar"}, {"海边", "自然", "浪花"}},
    {"GLASS", "BREAK", "Glass", "玻璃", {"Shatter", "Crash", "Clink", "Debris"}, {"破碎", "碎片", "撞击"}},
    {"EXPLOSIONS", "DEBRIS", "Explosion", "爆炸", {"Big", "Distant", "Boom", "Tail"}, {"火焰", "冲击", "碎片"}},
    {"AMBIENCE", "CITY", "City", "城市", {"Traffic", "Crowd", "Night", "Market"}, {"人群", "街道", "环境"}},
    {"AMBIENCE", "FOREST", "Forest", "森林", {"Morning", "Night", "Insects", "Leaves"}, {"自然", "环境", "树叶"}},
    {"FOLEY", "CLOTH", "Cloth", "布料", {"Rustle", "Flap", "Tear", "Swish"}, {"衣服", "摩擦", "拟音"}},
    {"FOLEY", "PAPER", "Paper", "纸张", {"Crumple", "Tear", "Flip", "Fold"}, {"书本", "拟音", "翻页"}},
    {"UI", "CLICK", "Button", "按钮", {"Click", "Hover", "Confirm", "Error"}, {"界面", "提示音", "点击"}},
    {"MACHINES", "MOTOR", "Motor", "马达", {"Whir", "Hum", "Start", "Stop"}, {"机器", "电机", "工业"}},
    {"WEAPONS", "GUN", "Gunshot", "枪声", {"Single", "Burst", "Reload", "Echo"}, {"武器", "射击", "弹壳"}},
    {"HUMAN", "CROWD", "Crowd", "人群", {"Cheer", "Murmur", "Applause", "Laugh"}, {"观众", "鼓掌", "欢呼"}},
    {"MAGIC", "SPELL", "Spell", "魔法", {"Cast", "Shimmer", "Whoosh", "Impact"}, {"法术", "奇幻", "能量"}},
};
constexpr size_t kThemeCount = std::size(kThemes);

constexpr size_t kLibraryCount = std::size(kLibraries);
// Folders per (library, theme): the library has 6 x 24 x 20 = 2,880 of them.
constexpr int64_t kTakesPerTheme = 20;
constexpr int64_t kFolderCount = static_cast<int64_t>(kLibraryCount * kThemeCount) * kTakesPerTheme;
// One row in this many carries the rare word in its description.
constexpr int64_t kRareEvery = 20'000;
constexpr std::string_view kRareWord = "theremin";

struct Folder {
  std::string path;
  const Theme* theme = nullptr;
  std::string_view library;
};

Folder folder_of(int64_t folder) {
  const auto take = folder % kTakesPerTheme;
  const auto theme_index = static_cast<size_t>(folder / kTakesPerTheme) % kThemeCount;
  const auto library_index = static_cast<size_t>(folder / kTakesPerTheme / static_cast<int64_t>(kThemeCount));
  const Theme& theme = kThemes[theme_index];
  Folder out;
  out.theme = &theme;
  out.library = kLibraries[library_index % kLibraryCount];
  out.path = fmt::format("/media/sfx/{}/{}/{}/Take {:02}", out.library, theme.category, theme.subcategory, take + 1);
  return out;
}

// "YYYY-MM-DD HH:MM:SS" in UTC, as datetime('now') writes it.
std::string sql_datetime(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

struct SyntheticAsset {
  std::string id, path, filename, ext, audio_filetype, duration, library, category, subcategory, description,
      keywords, fx_name, imported_at;
  std::optional<std::string> filename_tr, description_tr, keywords_tr;
  int64_t duration_ms = 0, sample_rate = 0, bit_depth = 0, channels = 0, file_size = 0, file_mtime = 0;
};

// Row n (0-based) of `rows`: folders are filled one after another, as imports go, so
// a folder's files share their theme and their import time is close together.
SyntheticAsset make_asset(std::mt19937_64& rng, int64_t n, int64_t rows, const Folder& folder) {
  const Theme& theme = *folder.theme;
  const std::string_view action = pick(rng, theme.actions);
  const std::string_view adjective = pick(rng, kAdjectives);
  // About one row in five is catalogued in Chinese; half the rest carry a translation.
  const bool chinese = folder.library == "声音素材库" || std::uniform_int_distribution<int>(0, 9)(rng) == 0;

  SyntheticAsset a;
  a.id = fmt::format("{:08x}-bench-4000-8000-{:012x}", static_cast<uint32_t>(rng()), n + 1);
  a.audio_filetype = pick(rng, kFiletypes);
  a.ext = extension_of(a.audio_filetype);
  a.fx_name = fmt::format("{} {} {}", theme.noun, action, adjective);
  a.filename = chinese ? fmt::format("{}_{}_{:07}.{}", theme.noun_zh, pick(rng, theme.keywords_zh), n + 1, a.ext)
                       : fmt::format("{}_{} {} {}_{:07}.{}", theme.category, theme.noun, action, adjective, n + 1, a.ext);
  a.path = fmt::format("{}/{}", folder.path, a.filename);
  a.library = folder.library;
  a.category = theme.category;
  a.subcategory = theme.subcategory;
  std::string english = fmt::format("{} {} {}, {} {}", adjective, theme.noun, action, pick(rng, kAdjectives),
                                    pick(rng, kPlaces));
  if (n % kRareEvery == kRareEvery / 2) english += fmt::format(", {} drone underneath", kRareWord);
  const std::string zh =
      fmt::format("{}{}，{}", theme.noun_zh, pick(rng, theme.keywords_zh), pick(rng, theme.keywords_zh));
  a.description = chinese ? zh : english;
  a.keywords = chinese ? fmt::format("{},{},{}", theme.keywords_zh[0], theme.keywords_zh[1], theme.keywords_zh[2])
                       : fmt::format("{},{},{},{}", theme.noun, action, theme.subcategory, adjective);
  if (chinese) {
    a.filename_tr = fmt::format("{} {} {}", theme.noun, action, n + 1);
    a.description_tr = english;
    a.keywords_tr = fmt::format("{},{}", theme.noun, action);
  } else if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
    a.description_tr = zh;
    a.keywords_tr = fmt::format("{},{}", theme.noun_zh, theme.keywords_zh[1]);
  }
  // Mostly short effects, some long ambiences.
  a.duration_ms = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                      ? std::uniform_int_distribution<int64_t>(30'000, 600'000)(rng)
                      : std::uniform_int_distribution<int64_t>(150, 30'000)(rng);
  a.duration = fmt::format("{}:{:02}.{:03}", a.duration_ms / 60'000, a.duration_ms / 1000 % 60, a.duration_ms % 1000);
  a.sample_rate = pick(rng, kSampleRates);
  a.bit_depth = a.audio_filetype == "MP3" ? 16 : 24;
  a.channels = std::uniform_int_distribution<int64_t>(1, 2)(rng);
  a.file_size = a.duration_ms * a.sample_rate / 1000 * a.channels * a.bit_depth / 8;
  // Imports spread over about three years, oldest first.
  constexpr int64_t kFirstImport = 1'609'459'200;  // 2021-01-01
  constexpr int64_t kSpanSeconds = 3 * 365 * 86'400;
  const int64_t imported = kFirstImport + n * kSpanSeconds / std::max<int64_t>(rows, 1);
  a.imported_at = sql_datetime(imported);
  a.file_mtime = imported - std::uniform_int_distribution<int64_t>(0, 86'400 * 30)(rng);
  return a;
}

constexpr std::string_view kInsertSql =
    "INSERT INTO assets (id, local_id, path, filename, ext, audio_filetype, duration, duration_ms, sample_rate, "
    "bit_depth, channels, library, category, subcategory, description, keywords, fx_name, filename_tr, "
    "description_tr, keywords_tr, file_size, file_mtime, parse_status, imported_at, updated_at) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, 'ok', ?23, ?23)";

// The one-pass repopulation of the full-text index: every entry dropped, then one entry
// of segment_cjk values per visible row.
std::string fts_repopulation_sql() {
  std::string columns;
  std::string values;
  for (const auto column : quillmar::db::ASSETS_FTS_COLUMNS) {
    columns += fmt::format(", {}", column);
    values += fmt::format(", segment_cjk({})", column);
  }
  return fmt::format("INSERT INTO assets_fts (rowid{}) SELECT rowid{} FROM assets WHERE {}", columns, values,
                     quillmar::db::VISIBLE_ASSET_FTS_CONDITION);
}

struct BuildFigures {
  bool reused = false;
  double insert_seconds = 0;
  double fts_seconds = 0;    // rebuild mode: the repopulation
  double schema_seconds = 0; // rebuild mode: the schema procedure that recreates the triggers
  double total_seconds = 0;
  int64_t db_bytes = 0;
};

enum class BuildMode { Triggers, Rebuild };

BuildFigures build_library(const AppDb& db, int64_t rows, int64_t batch, BuildMode mode) {
  BuildFigures figures;
  const auto started = Clock::now();
  std::mt19937_64 rng(20240601);
  const int64_t per_folder = std::max<int64_t>(1, (rows + kFolderCount - 1) / kFolderCount);
  std::map<std::string, int64_t> folder_counts;

  need(db.with_connection([&](const Connection& conn) -> quillmar::Result<void> {
         // The bench's own throwaway file: no need to survive a power cut while it is built.
         if (auto r = conn.exec("PRAGMA synchronous = OFF"); !r) return r;
         // A page cache of 1 GiB while building: the many indexes of `assets` stay in memory.
         auto cache_size = conn.query_i64("PRAGMA cache_size");
         if (!cache_size) return quillmar::err(cache_size.error());
         if (auto r = conn.exec("PRAGMA cache_size = -1048576"); !r) return r;
         if (mode == BuildMode::Rebuild) {
           if (auto r = conn.exec("DROP TRIGGER IF EXISTS assets_fts_ai; DROP TRIGGER IF EXISTS assets_fts_ad; "
                                  "DROP TRIGGER IF EXISTS assets_fts_au;");
               !r)
             return r;
         }
         auto insert = conn.prepare(kInsertSql);
         if (!insert) return quillmar::err(insert.error());
         std::vector<SyntheticAsset> assets;
         for (int64_t first = 0; first < rows; first += batch) {
           const int64_t last = std::min(rows, first + batch);
           // Generated before the transaction so only the database work holds it.
           assets.clear();
           for (int64_t n = first; n < last; ++n) {
             const Folder folder = folder_of(std::min(n / per_folder, kFolderCount - 1));
             ++folder_counts[folder.path];
             assets.push_back(make_asset(rng, n, rows, folder));
           }
           auto tx = quillmar::db::Transaction::begin(conn, "BEGIN IMMEDIATE");
           if (!tx) return quillmar::err(tx.error());
           for (int64_t n = first; n < last; ++n) {
             const SyntheticAsset& a = assets[static_cast<size_t>(n - first)];
             if (auto r = insert->bind_all(a.id, n + 1, a.path, a.filename, a.ext, a.audio_filetype, a.duration,
                                           a.duration_ms, a.sample_rate, a.bit_depth, a.channels, a.library,
                                           a.category, a.subcategory, a.description, a.keywords, a.fx_name,
                                           a.filename_tr, a.description_tr, a.keywords_tr, a.file_size, a.file_mtime,
                                           a.imported_at);
                 !r)
               return r;
             if (auto r = insert->run(); !r) return r;
             insert->reset();
           }
           if (auto r = tx->commit(); !r) return r;
           std::fprintf(stderr, "built %lld of %lld rows\n", static_cast<long long>(last),
                        static_cast<long long>(rows));
         }
         // The stored per-folder counts the sidebar and folder scopes read.
         auto tx = quillmar::db::Transaction::begin(conn, "BEGIN IMMEDIATE");
         if (!tx) return quillmar::err(tx.error());
         auto counts = conn.prepare(
             "INSERT OR REPLACE INTO asset_directories (path, asset_count, updated_at) VALUES (?1, ?2, "
             "datetime('now'))");
         if (!counts) return quillmar::err(counts.error());
         for (const auto& [path, count] : folder_counts) {
           if (auto r = counts->bind_all(path, count); !r) return r;
           if (auto r = counts->run(); !r) return r;
           counts->reset();
         }
         if (auto r = tx->commit(); !r) return r;
         figures.insert_seconds = std::chrono::duration<double>(Clock::now() - started).count();

         if (mode == BuildMode::Rebuild) {
           const auto fts_started = Clock::now();
           auto fts_tx = quillmar::db::Transaction::begin(conn, "BEGIN IMMEDIATE");
           if (!fts_tx) return quillmar::err(fts_tx.error());
           if (auto r = conn.exec("INSERT INTO assets_fts (assets_fts) VALUES ('delete-all')"); !r) return r;
           if (auto r = conn.exec(fts_repopulation_sql()); !r) return r;
           if (auto r = fts_tx->commit(); !r) return r;
           figures.fts_seconds = std::chrono::duration<double>(Clock::now() - fts_started).count();
           const auto schema_started = Clock::now();
           if (auto r = quillmar::db::init_schema(conn); !r) return r;
           figures.schema_seconds = std::chrono::duration<double>(Clock::now() - schema_started).count();
         }
         if (auto r = conn.exec("PRAGMA synchronous = NORMAL"); !r) return r;
         if (auto r = conn.exec(fmt::format("PRAGMA cache_size = {}", cache_size->value_or(-2000))); !r) return r;
         if (auto r = conn.exec("PRAGMA optimize"); !r) return r;
         return conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
       }),
       "build library");
  figures.total_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return figures;
}

// The library is whole: every visible row indexed once, the triggers in place.
void check_library(const AppDb& db, int64_t rows) {
  need(db.with_connection([&](const Connection& conn) -> quillmar::Result<void> {
         auto visible = conn.query_i64(
             "SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder'");
         if (!visible) return quillmar::err(visible.error());
         auto indexed = conn.query_i64("SELECT COUNT(*) FROM assets_fts_docsize");
         if (!indexed) return quillmar::err(indexed.error());
         auto triggers = conn.query_i64(
             "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('assets_fts_ai', "
             "'assets_fts_ad', 'assets_fts_au')");
         if (!triggers) return quillmar::err(triggers.error());
         if (visible->value_or(0) != rows || indexed->value_or(0) != rows || triggers->value_or(0) != 3) {
           return quillmar::err(fmt::format("{} visible rows, {} index entries, {} full-text triggers (want {}, {}, 3)",
                                            visible->value_or(0), indexed->value_or(0), triggers->value_or(0), rows,
                                            rows));
         }
         return quillmar::ok();
       }),
       "check library");
}

// ---------------------------------------------------------------------------------------
// Timing

// The resident set of this process, from /proc/self/statm.
int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  int64_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

using quillmar::bench::Figures;
using quillmar::bench::percentiles;

// One untimed run (warm cache), then `reps` timed ones. `run` returns the row count.
Figures measure(int reps, const std::function<size_t()>& run, size_t& rows) {
  rows = run();
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(reps));
  for (int i = 0; i < reps; ++i) {
    const auto start = Clock::now();
    rows = run();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return percentiles(std::move(samples));
}

quillmar::db::AssetQueryPageDto first_page(std::optional<std::string> sort_key) {
  quillmar::db::AssetQueryPageDto page;
  page.limit = kPageRows;
  if (sort_key) page.sort = quillmar::db::AssetQuerySortDto{*sort_key, "asc", std::nullopt};
  return page;
}

struct Row {
  std::string name;
  std::string detail;
  Figures engine;
  size_t engine_rows = 0;
  std::optional<Figures> floor;
  size_t floor_rows = 0;
};

struct Options {
  int64_t rows = kDefaultRows;
  int64_t batch = kDefaultBatch;
  int reps = kDefaultReps;
  BuildMode mode = BuildMode::Triggers;
  bool keep = false;
  bool memory_only = false;
  bool index_only = false;
  bool search_only = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    auto number = [&](std::string_view prefix) {
      const long long value = std::strtoll(argv[i] + prefix.size(), nullptr, 10);
      if (value <= 0) fail(prefix, "expects a positive number");
      return static_cast<int64_t>(value);
    };
    if (arg.starts_with("--rows=")) {
      o.rows = number("--rows=");
    } else if (arg.starts_with("--batch=")) {
      o.batch = number("--batch=");
    } else if (arg.starts_with("--reps=")) {
      o.reps = static_cast<int>(number("--reps="));
    } else if (arg == "--build=triggers") {
      o.mode = BuildMode::Triggers;
    } else if (arg == "--build=rebuild") {
      o.mode = BuildMode::Rebuild;
    } else if (arg == "--keep" || arg == "--reuse") {
      o.keep = true;
    } else if (arg == "--memory-only") {
      o.memory_only = true;
    } else if (arg == "--index-only") {
      o.index_only = true;
    } else if (arg == "--search-only") {
      o.search_only = true;
    } else {
      fail(arg, "unknown option (--rows=N --reps=N --batch=N --build=triggers|rebuild --keep --reuse --memory-only "
                "--index-only --search-only)");
    }
  }
  return o;
}

// The timed queries, each beside its floor where it has one, then what each one was.
void print_table(const Options& options, const std::vector<Row>& table) {
  std::printf("\nquery engine on %lld assets (%lld folders), first page of %lld rows, %d timed runs after one "
              "untimed run; milliseconds\n\n",
              static_cast<long long>(options.rows), static_cast<long long>(std::min(kFolderCount, options.rows)),
              static_cast<long long>(kPageRows), options.reps);
  std::printf("%-27s %6s %9s %9s | %6s %9s %9s %8s\n", "query", "rows", "p50", "p95", "floor", "p50", "p95",
              "p50 x");
  for (const auto& row : table) {
    if (row.floor) {
      std::printf("%-27s %6zu %9.2f %9.2f | %6zu %9.3f %9.3f %8.1f\n", row.name.c_str(), row.engine_rows,
                  row.engine.p50, row.engine.p95, row.floor_rows, row.floor->p50, row.floor->p95,
                  row.engine.p50 / std::max(row.floor->p50, 1e-6));
    } else {
      std::printf("%-27s %6zu %9.2f %9.2f |\n", row.name.c_str(), row.engine_rows, row.engine.p50, row.engine.p95);
    }
  }
  std::printf("\n");
  for (const auto& row : table) std::printf("  %-27s %s\n", row.name.c_str(), row.detail.c_str());
  std::printf("\n");
}

// The floor of the index build's row reading: the same statement over the same rowid
// slices on as many threads, each column's value only touched, nothing kept. Seconds.
double bare_scan_seconds(const fs::path& db_path, std::size_t slices) {
  const auto started = Clock::now();
  Connection conn = need(
      quillmar::db::open_configured_read_connection(db_path, "bench_scan", quillmar::db::asset_query_mmap_policy()),
      "open scan");
  auto bounds = need(conn.prepare("SELECT MIN(rowid), MAX(rowid) FROM assets"), "prepare bounds");
  need(bounds.step(), "bounds");
  const auto ranges = quillmar::db::asset_memory_rowid_ranges(bounds.column_i64(0), bounds.column_i64(1), slices);
  std::vector<std::jthread> readers;
  for (const auto& range : ranges) {
    readers.emplace_back([&db_path, range] {
      Connection reader = need(quillmar::db::open_asset_memory_build_reader(db_path, "bench_scan"), "open scan reader");
      auto stmt = need(reader.prepare(quillmar::db::asset_memory_row_slice_sql()), "prepare scan");
      need(stmt.bind_all(range.first, range.second), "bind scan");
      const int columns = stmt.column_count();
      std::size_t touched = 0;
      while (need(stmt.step(), "scan")) {
        for (int c = 0; c < columns; ++c) {
          if (stmt.column_type(c) == SQLITE_TEXT) {
            touched += static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), c));
          } else {
            touched += static_cast<std::size_t>(stmt.column_i64(c));
          }
        }
      }
      if (touched == 1) std::fprintf(stderr, "scan touched nothing\n");
    });
  }
  readers.clear();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// The library file of the run: reused when --keep finds one that was built to the end,
// built afresh otherwise; checked, with its size on disk.
struct Library {
  fs::path path;
  std::shared_ptr<AppDb> db;
  BuildFigures build;
};

Library open_library(const Options& options, const fs::path& folder) {
  Library library;
  library.path = folder / fmt::format("library-{}.db", options.rows);
  const fs::path done_marker = folder / fmt::format("library-{}.db.complete", options.rows);
  std::error_code ec;
  const bool reuse = options.keep && fs::exists(library.path) && fs::exists(done_marker);
  if (!reuse) {
    // A build that never finished is not reused.
    for (const auto* suffix : {"", "-wal", "-shm", ".complete"}) fs::remove(library.path.native() + suffix, ec);
  }
  const auto open_started = Clock::now();
  library.db = need(AppDb::open_at(library.path), "open library");
  const double open_seconds = std::chrono::duration<double>(Clock::now() - open_started).count();
  if (reuse) {
    library.build.reused = true;
  } else {
    library.build = build_library(*library.db, options.rows, options.batch, options.mode);
    library.build.total_seconds += open_seconds;
    std::ofstream(done_marker) << options.rows << '\n';
  }
  check_library(*library.db, options.rows);
  library.build.db_bytes = static_cast<int64_t>(fs::file_size(library.path, ec));
  return library;
}

// The folder in the middle of the library, as a list scope.
std::pair<quillmar::db::AssetQueryScopeDto, std::string> middle_folder_scope(int64_t rows) {
  const int64_t per_folder = std::max<int64_t>(1, (rows + kFolderCount - 1) / kFolderCount);
  const Folder folder = folder_of(std::min<int64_t>(kFolderCount / 2, (rows - 1) / per_folder));
  quillmar::db::AssetQueryScopeDto scope;
  scope.directory_paths = std::vector<std::string>{folder.path};
  return {std::move(scope), folder.path};
}

// The ids of a page's rows and whether more follow: two pages are the same when these are.
std::pair<std::vector<std::string>, bool> ids_of(const quillmar::db::AssetQueryResultDto& page) {
  std::vector<std::string> ids;
  for (const auto& r : page.rows) ids.push_back(r.id);
  return std::pair(ids, page.has_more);
}

// The rows of the table: each timed query of the product, searches beside their floor (a
// bare full-text match on a read connection of its own).
class QueryTable {
 public:
  QueryTable(const Options& options, AppDb& db, const fs::path& db_path)
      : options_(options),
        db_(db),
        reader_(need(quillmar::db::open_configured_read_connection(db_path, "bench",
                                                                   quillmar::db::asset_query_mmap_policy()),
                     "open read")),
        floor_stmt_(need(reader_.prepare("SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?1 LIMIT 500"),
                         "prepare floor")) {}

  const std::vector<Row>& rows() const { return table_; }

  void list_row(std::string name, std::optional<std::string> sort_key, quillmar::db::AssetQueryScopeDto scope,
                std::string detail) {
    Row row{std::move(name), std::move(detail), {}, 0, std::nullopt, 0};
    row.engine = measure(
        options_.reps,
        [&] {
          auto page = need(quillmar::db::list_assets_at_generation(db_, first_page(sort_key), {}, scope,
                                                                   quillmar::db::asset_query_generation()),
                           row.name);
          return page.rows.size();
        },
        row.engine_rows);
    table_.push_back(std::move(row));
  }

  void search_row(std::string name, std::string text) {
    const auto parts =
        quillmar::db::build_fts_query_parts_with(text, quillmar::db::SEARCH_PLURAL_EXPANSION_ENABLED.load());
    if (!parts) fail(name, "no full-text term");
    Row row{std::move(name), {}, {}, 0, std::nullopt, 0};
    std::string backend;
    row.engine = measure(
        options_.reps,
        [&] {
          auto page = search_first_page(text, row.name);
          if (page.diagnostics) backend = page.diagnostics->backend;
          return page.rows.size();
        },
        row.engine_rows);
    row.floor = measure(
        options_.reps,
        [&] {
          need(floor_stmt_.bind(1, parts->match_expression), "bind floor");
          size_t hits = 0;
          while (need(floor_stmt_.step(), "floor")) ++hits;
          floor_stmt_.reset();
          return hits;
        },
        row.floor_rows);
    const auto matches = need(quillmar::db::count_fts_matches(reader_, parts->match_expression, "matches"), "count");
    row.detail = fmt::format("'{}' -> {} ; {} matches ; {}", text, parts->match_expression, matches, backend);
    row.detail += unsplit_ranking_detail(text, row.name);
    table_.push_back(std::move(row));
  }

  void search_rows(std::string_view prefix) {
    search_row(fmt::format("{}search common word", prefix), "door");
    search_row(fmt::format("{}search rare word", prefix), std::string(kRareWord));
    search_row(fmt::format("{}search CJK term", prefix), "雷声");
    search_row(fmt::format("{}search three words", prefix), "heavy rain roof");
  }

 private:
  quillmar::db::AssetQueryResultDto search_first_page(const std::string& text, std::string_view what) {
    return need(quillmar::db::search_assets_at_generation(db_, text, {}, {}, first_page(std::nullopt), {},
                                                          quillmar::db::asset_query_generation()),
                what);
  }

  // The same page with the ranking never split: its times, and whether the pages agree.
  std::string unsplit_ranking_detail(const std::string& text, std::string_view what) {
    const auto split_page = ids_of(search_first_page(text, what));
    const size_t part_hits = quillmar::db::ASSET_SEARCH_RANKING_PART_HITS.exchange(SIZE_MAX);
    size_t single_rows = 0;
    const Figures single =
        measure(options_.reps, [&] { return search_first_page(text, what).rows.size(); }, single_rows);
    const auto single_page = ids_of(search_first_page(text, what));
    quillmar::db::ASSET_SEARCH_RANKING_PART_HITS.store(part_hits);
    return fmt::format(" ; ranking never split: p50 {:.2f} p95 {:.2f}, {}", single.p50, single.p95,
                       single_page == split_page ? "same page" : "PAGES DIFFER");
  }

  const Options& options_;
  AppDb& db_;
  Connection reader_;
  quillmar::db::Statement floor_stmt_;
  std::vector<Row> table_;
};

// Pairs of floor and build, side by side in time, on the same threads.
void print_index_builds(const Options& options, const fs::path& db_path, std::size_t build_readers) {
  std::printf("\nindex build on %lld assets, %zu readers: floor (bare scan) and build, seconds\n",
              static_cast<long long>(options.rows), build_readers);
  for (int run = 1; run <= options.reps; ++run) {
    const double floor_seconds = bare_scan_seconds(db_path, build_readers);
    const auto started = Clock::now();
    Connection conn = need(quillmar::db::open_configured_read_connection(db_path, "bench_build",
                                                                         quillmar::db::asset_query_mmap_policy()),
                           "open build");
    const auto index = need(quillmar::db::build_asset_memory_index_with_mode(
                                db_path, quillmar::db::AssetMemoryBuildMode::Concurrent, conn,
                                quillmar::db::ASSET_MEMORY_ROWS_PER_SLICE, started, 0),
                            "build in-memory index");
    const double build_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("run %d: floor %.2f  build %.2f  (x%.2f, %zu rows)\n", run, floor_seconds, build_seconds,
                build_seconds / std::max(floor_seconds, 1e-9), index.rows.size());
    std::fflush(stdout);
  }
}

// The in-memory index built once by a prewarm run: seconds, and the resident bytes it keeps.
std::pair<double, int64_t> build_memory_index(const Library& library) {
  malloc_trim(0);
  const int64_t rss_before = resident_bytes();
  const auto index_started = Clock::now();
  need(quillmar::db::prewarm_asset_memory_index_once(library.path, library.db->memory_index(), "open",
                                                     quillmar::db::database_switch_generation().load()),
       "build in-memory index");
  const double index_seconds = std::chrono::duration<double>(Clock::now() - index_started).count();
  // What the build freed goes back to the system first: the figure is what the index keeps.
  malloc_trim(0);
  return {index_seconds, resident_bytes() - rss_before};
}

void print_library_figures(const Options& options, const Library& library) {
  const BuildFigures& build = library.build;
  if (build.reused) {
    std::printf("library: reused %s (%.1f MiB)\n", library.path.c_str(),
                static_cast<double>(build.db_bytes) / 1048576.0);
    return;
  }
  std::printf("library: built in %.1f s (%s; rows %.1f s = %.0f rows/s", build.total_seconds,
              options.mode == BuildMode::Triggers ? "through the triggers" : "triggers dropped, index rebuilt",
              build.insert_seconds, static_cast<double>(options.rows) / std::max(build.insert_seconds, 1e-9));
  if (options.mode == BuildMode::Rebuild) {
    std::printf(", index %.1f s, schema procedure %.1f s", build.fts_seconds, build.schema_seconds);
  }
  std::printf("; transactions of %lld rows), %.1f MiB%s\n", static_cast<long long>(options.batch),
              static_cast<double>(build.db_bytes) / 1048576.0,
              options.keep ? fmt::format(", kept at {}", library.path.native()).c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);

  quillmar::bench::ScratchDir scratch("quillmar-query-engine-bench");
  quillmar::bench::point_home_into(scratch.path());
  // The SQL route is what is measured: no in-memory index.
  setenv("QUILLMAR_ASSET_QUERY_BACKEND", "sql", 1);

  const fs::path folder = options.keep ? fs::temp_directory_path() / "quillmar-query-engine-bench" : scratch.path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const Library library = open_library(options, folder);
  QueryTable table(options, *library.db, library.path);

  if (options.search_only) {
    table.search_rows("");
    print_table(options, table.rows());
    return 0;
  }
  if (!options.memory_only && !options.index_only) {
    table.list_row("list default order", std::nullopt, {}, "imported_at DESC, keyset");
    table.list_row("list by name", std::string("Filename"), {}, "Filename asc");
    table.list_row("list by duration", std::string("Duration"), {}, "Duration asc");
    table.list_row("list by artist", std::string("Artist"), {}, "Artist asc");
    table.list_row("list by file size", std::string("FileSize"), {}, "FileSize asc");
    table.search_rows("");
    auto [scope, path] = middle_folder_scope(options.rows);
    table.list_row("list one folder", std::nullopt, std::move(scope), path);
  }

  // From here on as the product builds and serves the index: the memory backend (which
  // also leaves the library file unmapped).
  setenv("QUILLMAR_ASSET_QUERY_BACKEND", "memory", 1);
  // The floor of the build's reading, on one thread and on as many as the build uses.
  const std::size_t build_readers = std::min<std::size_t>(
      quillmar::db::ASSET_MEMORY_MAX_SLICES,
      quillmar::db::asset_memory_slice_count(static_cast<uint64_t>(options.rows),
                                             quillmar::db::ASSET_MEMORY_ROWS_PER_SLICE, 0));
  if (options.index_only) {
    print_index_builds(options, library.path, build_readers);
    return 0;
  }
  const double scan_one = bare_scan_seconds(library.path, 1);
  const double scan_many = bare_scan_seconds(library.path, build_readers);

  // The same list pages answered by the in-memory index: built once by a prewarm run,
  // then asked with the memory backend. Searches with text always stay with SQL.
  const auto [index_seconds, index_bytes] = build_memory_index(library);
  table.list_row("[memory] default", std::nullopt, {}, "in-memory index");
  table.list_row("[memory] by name", std::string("Filename"), {}, "in-memory index");
  table.list_row("[memory] by rating", std::string("Rating"), {}, "in-memory index (Duration stays with SQL)");
  table.list_row("[memory] one folder", std::nullopt, middle_folder_scope(options.rows).first, "in-memory index");
  // Searches stay with SQL under the memory backend too, but on its connections: the kept
  // search connections of the SQL rows (memory-mapped) are dropped first. They belong to
  // the memory route, so --memory-only runs them as well.
  need(library.db->checkpoint_wal("bench"), "drop the kept search connections");
  table.search_rows("[memory] ");

  print_table(options, table.rows());
  std::printf("in-memory index: built in %.2f s, resident memory +%.1f MiB = %.0f bytes per asset\n",
              index_seconds, static_cast<double>(index_bytes) / 1048576.0,
              static_cast<double>(index_bytes) / static_cast<double>(std::max<int64_t>(options.rows, 1)));
  std::printf("bare scan of the build's row statement (floor): %.2f s on 1 thread, %.2f s on %zu threads\n",
              scan_one, scan_many, build_readers);
  print_library_figures(options, library);
  return 0;
}
