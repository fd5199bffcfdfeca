// Library database: bulk insert through the schema's triggers, then full-text search.
//
// Builds a fresh library database in a temporary folder with the configured write
// connection and the current schema, inserts synthetic asset rows (English and Chinese
// names, descriptions and keywords) in batched transactions, then times FTS5 MATCH
// queries on a configured read connection, with the query text segmented by
// segment_cjk as the query engine does it. The insert figure is printed after the
// benchmark table; the query benchmarks report milliseconds per query.
//
//   build/bench/db_insert_search_bench [--rows=N] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/connection.h"
#include "core/db/query_settings.h"
#include "core/db/schema.h"
#include "core/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
using quillmar::bench::extension_of;
using quillmar::db::Connection;
using quillmar::bench::kAdjectives;
using quillmar::bench::kFiletypes;
using quillmar::bench::kLibraries;
using quillmar::bench::kPlaces;
using quillmar::bench::kSampleRates;
using quillmar::bench::pick;
using quillmar::bench::Theme;

// Work runs one way: main takes its own flag out of the arguments, build_library fills and checks
// the database, and the benchmarks then only read from it. The write connection is local to
// build_library, so it is gone before the read connection opens. The registered benchmarks share
// that one reader through a pointer, so it has to live until RunSpecifiedBenchmarks returns.
// Database results pass through need, which ends the process at the first error, so no figure
// comes from a half-built library.
constexpr int64_t kDefaultRows = 100'000;
constexpr int64_t kBatchRows = 1'000;

// A string_view need not end in a null byte, so its length is passed as the int precision that
// %.*s expects.
[[noreturn]] void fail(std::string_view what, const std::string& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.c_str());
  std::exit(1);
}

// Takes the result by value and moves the content out, so move-only values can be returned too.
// fail never returns, so the dereference is reached only when there is a value.
template <typename T>
T need(quillmar::Result<T> result, std::string_view what) {
  if (!result) fail(what, result.error());
  return std::move(*result);
}

// A Result<void> has no value to move out; overload resolution prefers this non-template function
// for it.
void need(const quillmar::Result<void>& result, std::string_view what) {
  if (!result) fail(what, result.error());
}

// make_asset reads keywords_zh[0] to [2], so a theme needs three Chinese keywords. The words in
// kQueries are taken from these themes; changing a noun, action or keyword here can leave a query
// without matches.
constexpr Theme kThemes[] = {
    {"WEATHER", "THUNDER", "Thunder", "雷声", {"Clap", "Rumble", "Crack", "Roll"}, {"雷暴", "天气", "闪电"}},
    {"WEATHER", "RAIN", "Rain", "雨声", {"Heavy", "Light", "On Roof", "On Window"}, {"下雨", "天气", "水滴"}},
    {"WEATHER", "WIND", "Wind", "风声", {"Gust", "Howl", "Whistle", "Breeze"}, {"大风", "天气", "呼啸"}},
    {"DOORS", "WOOD", "Door", "木门", {"Slam", "Creak", "Open", "Close"}, {"开门", "关门", "门把手"}},
    {"DOORS", "METAL", "Gate", "铁门", {"Slam", "Latch", "Rattle", "Squeak"}, {"金属", "门闩", "关门"}},
    {"FOOTSTEPS", "GRAVEL", "Footsteps", "脚步声", {"Walk", "Run", "Shuffle", "Stop"}, {"走路", "碎石", "脚步"}},
    {"VEHICLES", "CAR", "Car", "汽车", {"Pass By", "Start", "Idle", "Skid"}, {"引擎", "交通", "轮胎"}},
    {"ANIMALS", "BIRD", "Bird", "鸟叫", {"Chirp", "Song", "Flutter", "Call"}, {"森林", "清晨", "鸟类"}},
    {"WATER", "STREAM", "Stream", "溪流", {"Babble", "Flow", "Trickle", "Splash"}, {"流水", "自然", "河流"}},
    {"GLASS", "BREAK", "Glass", "玻璃", {"Shatter", "Crash", "Clink", "Debris"}, {"破碎", "碎片", "撞击"}},
    {"EXPLOSIONS", "DEBRIS", "Explosion", "爆炸", {"Big", "Distant", "Boom", "Tail"}, {"火焰", "冲击", "碎片"}},
    {"AMBIENCE", "CITY", "City", "城市", {"Traffic", "Crowd", "Night", "Market"}, {"人群", "街道", "环境"}},
    {"FOLEY", "CLOTH", "Cloth", "布料", {"Rustle", "Flap", "Tear", "Swish"}, {"衣服", "摩擦", "拟音"}},
    {"UI", "CLICK", "Button", "按钮", {"Click", "Hover", "Confirm", "Error"}, {"界面", "提示音", "点击"}},
    {"MACHINES", "MOTOR", "Motor", "马达", {"Whir", "Hum", "Start", "Stop"}, {"机器", "电机", "工业"}},
};

// The translations are optional because about 40% of the rows have none: four in five are English,
// and half of those stay untranslated.
struct SyntheticAsset {
  std::string id, path, filename, ext, audio_filetype, library, category, subcategory, description, keywords,
      fx_name;
  std::optional<std::string> filename_tr, description_tr, keywords_tr;
  int64_t duration_ms = 0, sample_rate = 0, bit_depth = 0, channels = 0, file_size = 0, file_mtime = 0;
};

// The random draws share one generator, so adding, removing or moving a draw changes the rest of
// this row and every later one. Uniqueness comes from n alone, which goes into the id, the file
// name and, through that, the path.
SyntheticAsset make_asset(std::mt19937_64& rng, int64_t n) {
  const Theme& theme = pick(rng, kThemes);
  const std::string_view action = pick(rng, theme.actions);
  const std::string_view adjective = pick(rng, kAdjectives);
  const std::string_view library = pick(rng, kLibraries);
  // About one row in five is catalogued in Chinese; the rest carry a translation of it.
  const bool chinese = std::uniform_int_distribution<int>(0, 4)(rng) == 0;

  SyntheticAsset a;
  a.id = fmt::format("bench-{:08}", n);
  a.audio_filetype = pick(rng, kFiletypes);
  a.ext = extension_of(a.audio_filetype);
  a.fx_name = fmt::format("{} {} {}", theme.noun, action, adjective);
  // With the first theme and n = 42, a Chinese row is named 雷声_雷暴_00042 and an English one starts
  // with WEATHER_Thunder. The number is padded to five digits, not cut, so larger values stay
  // distinct.
  a.filename = chinese ? fmt::format("{}_{}_{:05}.{}", theme.noun_zh, theme.keywords_zh[0], n, a.ext)
                       : fmt::format("{}_{} {} {}_{:05}.{}", theme.category, theme.noun, action, adjective, n, a.ext);
  a.path = fmt::format("/media/sfx/{}/{}/{}/{}", library, theme.category, theme.subcategory, a.filename);
  a.library = library;
  a.category = theme.category;
  a.subcategory = theme.subcategory;
  // Both texts are built for every row, because the one that is not the description may become its
  // translation.
  const std::string english = fmt::format("{} {} {}, {} {}", adjective, theme.noun, action, pick(rng, kAdjectives),
                                          pick(rng, kPlaces));
  const std::string zh = fmt::format("{}{}，{}", theme.noun_zh, pick(rng, theme.keywords_zh), pick(rng, theme.keywords_zh));
  a.description = chinese ? zh : english;
  a.keywords = chinese ? fmt::format("{},{},{}", theme.keywords_zh[0], theme.keywords_zh[1], theme.keywords_zh[2])
                       : fmt::format("{},{},{},{}", theme.noun, action, theme.subcategory, adjective);
  // A Chinese row gets all three translations. An English row gets two or none, and never a
  // translated file name.
  if (chinese) {
    a.filename_tr = fmt::format("{} {} {}", theme.noun, action, n);
    a.description_tr = english;
    a.keywords_tr = fmt::format("{},{}", theme.noun, action);
  } else if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
    a.description_tr = zh;
    a.keywords_tr = fmt::format("{},{}", theme.noun_zh, theme.keywords_zh[1]);
  }
  a.duration_ms = std::uniform_int_distribution<int64_t>(200, 180'000)(rng);
  a.sample_rate = pick(rng, kSampleRates);
  a.bit_depth = a.audio_filetype == "MP3" ? 16 : 24;
  a.channels = std::uniform_int_distribution<int64_t>(1, 2)(rng);
  // The size of uncompressed audio, also for MP3 rows. Multiplying before dividing by 1000 keeps
  // fractions of a second: 1,500 ms at 48,000 Hz in 24-bit stereo is 72,000 frames, so 432,000
  // bytes. The first product passes the 32-bit range for long sounds (180,000 ms at 48,000 Hz
  // gives 8.64 billion).
  a.file_size = a.duration_ms * a.sample_rate / 1000 * a.channels * a.bit_depth / 8;
  a.file_mtime = 1'600'000'000 + n;
  return a;
}

// The seconds cover binding, inserting and committing, but neither row generation nor the final
// checkpoint.
struct InsertFigures {
  int64_t rows = 0;
  double seconds = 0;
  int64_t db_bytes = 0;
};

InsertFigures build_library(const fs::path& db_path, int64_t rows) {
  Connection conn = need(
      quillmar::db::open_configured_connection(db_path, "database", quillmar::db::asset_query_mmap_policy()), "open");
  need(quillmar::db::apply_current_schema(conn), "schema");
  // Prepared once and reused for all rows. The numbers ?1 to ?21 follow the argument order of
  // bind_all below, so a new column must be added at the same position in both. The fixed status
  // 'ok' lets the rows pass the placeholder filter in match_first_page.
  auto insert = need(conn.prepare(
                         "INSERT INTO assets (id, local_id, path, filename, ext, audio_filetype, duration_ms, "
                         "sample_rate, bit_depth, channels, library, category, subcategory, description, keywords, "
                         "fx_name, filename_tr, description_tr, keywords_tr, file_size, file_mtime, parse_status, "
                         "imported_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                         "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, 'ok', datetime('now'), datetime('now'))"),
                     "prepare insert");

  // The rows are generated up front so only the database work is timed.
  std::mt19937_64 rng(20240601);
  std::vector<SyntheticAsset> assets;
  assets.reserve(static_cast<std::size_t>(rows));
  // n counts from 1, so assets[i] carries n = i + 1, the same number that is bound as local_id.
  for (int64_t n = 1; n <= rows; ++n) assets.push_back(make_asset(rng, n));

  const auto start = std::chrono::steady_clock::now();
  for (int64_t first = 0; first < rows; first += kBatchRows) {
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first insert.
    auto tx = need(quillmar::db::Transaction::begin(conn, "BEGIN IMMEDIATE"), "begin");
    // The minimum shortens the last batch: 2,500 rows give batches of 1,000, 1,000 and 500.
    for (int64_t i = first; i < std::min(rows, first + kBatchRows); ++i) {
      const SyntheticAsset& a = assets[static_cast<std::size_t>(i)];
      need(insert.bind_all(a.id, i + 1, a.path, a.filename, a.ext, a.audio_filetype, a.duration_ms, a.sample_rate,
                           a.bit_depth, a.channels, a.library, a.category, a.subcategory, a.description, a.keywords,
                           a.fx_name, a.filename_tr, a.description_tr, a.keywords_tr, a.file_size, a.file_mtime),
           "bind");
      need(insert.run(), "insert");
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert.reset();
    }
    need(tx.commit(), "commit");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Moves the pages still in the write-ahead log into the main file, so that the file size read
  // below includes them. The clock has already stopped.
  need(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");

  // FTS5 keeps one docsize row per indexed row, so this count shows whether the triggers indexed
  // every insert.
  const auto indexed = need(conn.query_i64("SELECT COUNT(*) FROM assets_fts_docsize"), "count index");
  if (indexed.value_or(0) != rows) fail("index", fmt::format("{} entries for {} rows", indexed.value_or(0), rows));
  std::error_code ec;
  return {rows, seconds, static_cast<int64_t>(fs::file_size(db_path, ec))};
}

// The search text as the query engine hands it to MATCH: each word segmented by
// segment_cjk and quoted as a phrase, the words joined (all must match).
std::string match_expression(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // Leading or repeated spaces give empty words, which are skipped so that no empty phrase
    // enters the expression.
    if (!word.empty()) {
      if (!out.empty()) out += ' ';
      out += '"' + quillmar::db::segment_cjk(word) + '"';
    }
    // Needed before the next line: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would never end.
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

struct Query {
  std::string_view name;
  std::string_view text;
};

constexpr Query kQueries[] = {
    {"english_thunder", "thunder"},
    {"english_two_words", "door slam"},
    {"cjk_thunder", "雷声"},
    {"cjk_glass_break", "玻璃 破碎"},
};

// Counting every match: the whole posting list is read.
void match_count(benchmark::State& state, Connection* conn, std::string match) {
  // Prepared outside the loop, so the timing covers binding, stepping and resetting but not SQL
  // compilation.
  auto stmt = need(conn->prepare("SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH ?1"), "prepare count");
  int64_t matches = 0;
  for (auto _ : state) {
    need(stmt.bind(1, match), "bind");
    // COUNT(*) yields exactly one row even without matches, so the returned flag needs no check.
    need(stmt.step(), "count");
    matches = stmt.column_i64(0);
    stmt.reset();
  }
  state.counters["matches"] = static_cast<double>(matches);
}

// The first page of a ranked search, joined back to the visible asset rows.
void match_first_page(benchmark::State& state, Connection* conn, std::string match) {
  // rank is the relevance column of FTS5, best match first. The order depends on the score, so the
  // matches have to be scored before LIMIT can cut them to 100.
  auto stmt = need(conn->prepare("SELECT a.id, a.filename, a.duration_ms FROM assets_fts "
                                 "JOIN assets AS a ON a.rowid = assets_fts.rowid "
                                 "WHERE assets_fts MATCH ?1 AND a.deleted_at IS NULL "
                                 "AND a.parse_status != 'placeholder' ORDER BY rank LIMIT 100"),
                   "prepare page");
  int64_t rows = 0;
  for (auto _ : state) {
    need(stmt.bind(1, match), "bind");
    // Restarted in each iteration, so the counter reports the size of one page, not a sum over
    // iterations.
    rows = 0;
    while (need(stmt.step(), "page")) {
      // Keeps the compiler from dropping the column read, whose value is not used otherwise.
      benchmark::DoNotOptimize(stmt.column_i64(2));
      ++rows;
    }
    stmt.reset();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Must run before the benchmark library checks the arguments, which would reject --rows as
// unknown. The other arguments are moved down in place; out never passes i, so no unread entry is
// overwritten. If the flag is repeated, the last one wins.
int64_t rows_from_args(int& argc, char** argv) {
  int64_t rows = kDefaultRows;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--rows=")) {
      // The 7 skips the prefix "--rows=". strtoll returns 0 for text without digits, so that is
      // refused along with zero and negative numbers.
      rows = std::strtoll(argv[i] + 7, nullptr, 10);
      if (rows <= 0) fail("--rows", "expects a positive number");
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t rows = rows_from_args(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  quillmar::bench::ScratchDir dir("quillmar-db-bench");
  const fs::path db_path = dir.path() / "library.db";
  const InsertFigures figures = build_library(db_path, rows);

  // Declared after dir, so it is destroyed first and the database is closed before the folder
  // object goes.
  Connection reader = need(
      quillmar::db::open_configured_read_connection(db_path, "bench", quillmar::db::asset_query_mmap_policy()),
      "open read");
  for (const auto& query : kQueries) {
    const std::string match = match_expression(query.text);
    // The expression is copied into the registration because match ends with this loop pass, while
    // the benchmarks run only after the loop.
    benchmark::RegisterBenchmark(fmt::format("fts_count/{}", query.name).c_str(), match_count, &reader, match)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("fts_first_page/{}", query.name).c_str(), match_first_page, &reader,
                                 match)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The casts match %lld, as int64_t is plain long on some platforms.
  std::printf("\ninsert: %lld rows in batches of %lld through the schema triggers: %.2f s, %.0f rows/s; "
              "database %.1f MiB\n",
              static_cast<long long>(figures.rows), static_cast<long long>(kBatchRows), figures.seconds,
              static_cast<double>(figures.rows) / figures.seconds,
              static_cast<double>(figures.db_bytes) / (1024.0 * 1024.0));
  return 0;
}
