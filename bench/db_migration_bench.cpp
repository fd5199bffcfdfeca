// Library database: the schema procedure on a large library of the oldest shape, then
// opening the upgraded file.
//
// Builds, in a temporary folder, a library of the oldest shape the program still
// upgrades (no rating column, metadata in the legacy table, rowid composite tables, tags
// and play statistics in asset columns; tests/support/legacy_db_fixtures.h) with N
// synthetic assets, then measures two steps, each in a fresh process of this program so
// that the peak resident size (VmHWM) belongs to that step alone:
//
//   migrate  the schema procedure on the old file: the whole upgrade to the current
//            version, with the one-time space reclaim it owes. It runs as
//            init_schema_with_progress (init_schema plus reports) so that the time and
//            the peak size at each progress step can be printed too.
//   open     AppDb::open_at on the upgraded file, which the up-to-date check lets through
//            with read-only lookups; then the median of further openings.
//
// Between the two the parent checks that assets, tags, play statistics, metadata values
// and project imports kept their row counts, and that the file counts as up to date.
// Peak sizes include the pages of the memory-mapped file that were touched (RssFile);
// set QUILLMAR_SQLITE_MMAP=off to see the figures without the mapping.
//
//   build/bench/db_migration_bench [--assets=N] [--batch=N] [--keep]
//   build/bench/db_migration_bench --mode=migrate|open --db=FILE   (one step, one process)
//   build/bench/db_migration_bench --mode=build --db=FILE [--assets=N]  (only the old file,
//            to copy and migrate again while profiling; QUILLMAR_BENCH_TRACE_MS=N lists
//            the statements of a migrate step that take N ms or longer)
//
// A plain program rather than a Google Benchmark one: the upgrade changes the file, so
// there is one run per file, not a loop of identical calls.
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/migrations.h"
#include "core/db/query_settings.h"
#include "core/sqlite/sqlite.h"
#include "tests/support/legacy_db_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace db = quillmar::db;
using Clock = std::chrono::steady_clock;

constexpr int64_t kDefaultAssets = 100'000;
constexpr int64_t kDefaultBatch = 1'000;
constexpr int kRepeatedOpens = 10;

[[noreturn]] void fail(std::string_view what, std::string_view error) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(error.size()),
               error.data());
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

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib(int64_t kib) { return static_cast<double>(kib) / 1024.0; }

// A temporary folder removed on exit unless kept.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "quillmar-migration-bench-XXXXXX").native();
    if (!mkdtemp(pattern.data())) fail("mkdtemp", std::error_code(errno, std::generic_category()).message());
    path_ = pattern;
  }
  ~ScratchDir() {
    if (keep_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

// The memory lines of /proc/self/status, in KiB.
struct MemoryStatus {
  int64_t hwm = 0;
  int64_t rss = 0;
  int64_t rss_anon = 0;
  int64_t rss_file = 0;
};

MemoryStatus memory_status() {
  MemoryStatus status;
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::pair<std::string_view, int64_t MemoryStatus::*> fields[] = {
      {"VmHWM:", &MemoryStatus::hwm},
      {"VmRSS:", &MemoryStatus::rss},
      {"RssAnon:", &MemoryStatus::rss_anon},
      {"RssFile:", &MemoryStatus::rss_file}};
  while (std::getline(in, line)) {
    for (const auto& [name, member] : fields) {
      if (!line.starts_with(name)) continue;
      std::string_view rest(line);
      rest.remove_prefix(name.size());
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
      std::from_chars(rest.data(), rest.data() + rest.size(), status.*member);
    }
  }
  return status;
}

// VmHWM rather than getrusage's ru_maxrss: the latter survives exec, so a step process
// would report the peak of the parent that built the file.
void print_memory(std::string_view step, const MemoryStatus& before, const MemoryStatus& after) {
  fmt::print("{}: peak_rss_mib={:.1f} (at start {:.1f}); rss when done {:.1f} = anon {:.1f} + file {:.1f}\n", step,
             mib(after.hwm), mib(before.hwm), mib(after.rss), mib(after.rss_anon), mib(after.rss_file));
}

uint64_t file_bytes(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::string file_sizes(const fs::path& db_path) {
  return fmt::format("file {:.1f} MiB, wal {:.1f} MiB", static_cast<double>(file_bytes(db_path)) / 1048576.0,
                     static_cast<double>(file_bytes(db_path.native() + "-wal")) / 1048576.0);
}

// ---------------------------------------------------------------------------------------
// The steps, each run in its own process.

// With QUILLMAR_BENCH_TRACE_MS=N set, every statement that runs N ms or longer is
// written to standard error with its time: where the upgrade spends its time, by SQL.
int trace_statement(unsigned type, void* threshold, void* stmt, void* nanoseconds) {
  if (type != SQLITE_TRACE_PROFILE) return 0;
  const auto ms = static_cast<double>(*static_cast<sqlite3_int64*>(nanoseconds)) / 1e6;
  if (ms < *static_cast<double*>(threshold)) return 0;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  std::fprintf(stderr, "[trace] %9.1f ms  %.200s\n", ms, sql ? sql : "?");
  return 0;
}

// Writes out what the page cache still holds of a file (nothing when it is missing).
void write_out(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0) fail("sync", path.native());
  ::close(fd);
}

int run_migrate(const fs::path& db_path) {
  // A library that has sat on disk has no unwritten pages; the file that the build step or
  // a copy has just written does, and the upgrade's first sync (leaving the log) would
  // write them all out: 0.1-0.3 s of the step at 100,000 assets. They go before the clock.
  write_out(db_path);
  write_out(db_path.native() + "-wal");
  const MemoryStatus before = memory_status();
  auto conn = need(db::open_configured_connection(db_path, "database", db::asset_query_mmap_policy()), "open");
  static double trace_threshold_ms = 0;
  if (const char* trace = std::getenv("QUILLMAR_BENCH_TRACE_MS")) {
    trace_threshold_ms = std::atof(trace);
    sqlite3_trace_v2(conn.get(), SQLITE_TRACE_PROFILE, trace_statement, &trace_threshold_ms);
  }

  struct Report {
    Clock::time_point at;
    int percent;
    std::string label;
    int64_t hwm_kib;  // peak resident size when the step began
  };
  std::vector<Report> reports;
  reports.reserve(32);
  const auto started = Clock::now();
  need(db::init_schema_with_progress(
           conn,
           [&](int percent, std::string_view label) {
             reports.push_back({Clock::now(), percent, std::string(label), memory_status().hwm});
           }),
       "init_schema");
  const auto finished = Clock::now();
  const double seconds = std::chrono::duration<double>(finished - started).count();
  const MemoryStatus after = memory_status();

  fmt::print("migrate: seconds={:.3f}\n", seconds);
  print_memory("migrate", before, after);
  // Each step lasts until the next report (the last until the procedure returned); the
  // peak is the one reached by the end of the step.
  fmt::print("  step    seconds  peak MiB  label\n");
  for (size_t i = 0; i < reports.size(); ++i) {
    const bool last = i + 1 == reports.size();
    const auto end = last ? finished : reports[i + 1].at;
    fmt::print("  {:>3}% {:9.3f} {:9.1f}  {}\n", reports[i].percent,
               std::chrono::duration<double>(end - reports[i].at).count(),
               mib(last ? after.hwm : reports[i + 1].hwm_kib), reports[i].label);
  }
  conn.close();
  fmt::print("migrate: {}\n", file_sizes(db_path));
  return 0;
}

int run_open(const fs::path& db_path) {
  const MemoryStatus before = memory_status();
  auto started = Clock::now();
  auto opened = need(db::AppDb::open_at(db_path), "AppDb::open_at");
  const double seconds = seconds_since(started);
  const MemoryStatus after = memory_status();
  opened.reset();

  std::vector<double> repeats;
  for (int i = 0; i < kRepeatedOpens; ++i) {
    started = Clock::now();
    auto again = need(db::AppDb::open_at(db_path), "AppDb::open_at");
    repeats.push_back(seconds_since(started));
  }
  std::sort(repeats.begin(), repeats.end());
  fmt::print("open: seconds={:.6f} (median of {} further openings {:.6f})\n", seconds, kRepeatedOpens,
             repeats[repeats.size() / 2]);
  print_memory("open", before, after);
  return 0;
}

// ---------------------------------------------------------------------------------------
// The parent: builds the file, runs the steps, checks the rows.

struct Options {
  std::string mode;
  fs::path db_path;
  int64_t assets = kDefaultAssets;
  int64_t batch = kDefaultBatch;
  bool keep = false;
};

[[noreturn]] void usage(std::string_view why) {
  std::fprintf(stderr,
               "%.*s\nusage: db_migration_bench [--assets=N] [--batch=N] [--keep]\n"
               "       db_migration_bench --mode=build|migrate|open --db=FILE\n",
               static_cast<int>(why.size()), why.data());
  std::exit(2);
}

int64_t parse_count(std::string_view text, std::string_view what) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) usage(fmt::format("bad {}", what));
  return value;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--assets=")) {
      options.assets = parse_count(arg.substr(9), "--assets");
    } else if (arg.starts_with("--batch=")) {
      options.batch = parse_count(arg.substr(8), "--batch");
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg.starts_with("--mode=")) {
      options.mode = arg.substr(7);
    } else if (arg.starts_with("--db=")) {
      options.db_path = arg.substr(5);
    } else {
      usage(fmt::format("unknown argument {}", arg));
    }
  }
  if (!options.mode.empty() && (options.db_path.empty() || (options.mode != "migrate" && options.mode != "open" &&
                                                             options.mode != "build"))) {
    usage("--mode needs build, migrate or open and --db=FILE");
  }
  return options;
}

// Runs this program again with `args` and waits for it; output goes to ours.
void run_step(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) fail("posix_spawn", std::error_code(spawned, std::generic_category()).message());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid", std::error_code(errno, std::generic_category()).message());
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[1], "step failed");
}

int64_t count(const db::Connection& conn, const std::string& sql) {
  auto value = need(conn.query_i64(sql), sql);
  return value.value_or(0);
}

// Compares the rows of the upgraded file with what the fill wrote; false on any loss.
bool check_rows(const fs::path& db_path, const quillmar::testing::LegacyLibraryCounts& expected) {
  auto conn = need(db::open_configured_read_connection(db_path, "database check", db::asset_query_mmap_policy()),
                   "open for check");
  struct Row {
    std::string_view name;
    std::string sql;
    int64_t expected;
  };
  const Row rows[] = {
      {"assets", "SELECT COUNT(*) FROM assets WHERE parse_status != 'placeholder' AND local_id IS NOT NULL",
       expected.assets},
      {"full-text entries", "SELECT COUNT(*) FROM assets_fts_docsize", expected.assets},
      {"tags", "SELECT COUNT(*) FROM asset_tags", expected.tags},
      {"play statistics", "SELECT COUNT(*) FROM asset_playback_stats", expected.play_statistics},
      {"metadata values", "SELECT COUNT(*) FROM asset_metadata_values", expected.metadata_values},
      {"project imports", "SELECT COUNT(*) FROM project_imports", expected.project_imports},
      {"project imports with source asset",
       "SELECT COUNT(*) FROM project_imports WHERE source_asset_id IS NOT NULL", expected.project_imports_with_source},
  };
  bool intact = true;
  fmt::print("rows after migration (found / written):\n");
  for (const Row& row : rows) {
    const int64_t found = count(conn, row.sql);
    intact = intact && found == row.expected;
    fmt::print("  {:<36} {:>9} / {:<9} {}\n", row.name, found, row.expected, found == row.expected ? "ok" : "LOST");
  }
  const bool up_to_date = need(db::schema_is_up_to_date(conn), "schema_is_up_to_date");
  fmt::print("  schema_full_version {}, up to date: {}\n",
             need(conn.query_text("SELECT value FROM meta WHERE key = 'schema_full_version'"), "version")
                 .value_or("none"),
             up_to_date ? "yes" : "NO");
  return intact && up_to_date;
}

// Writes the oldest-shape library with the options' asset count into `db_path`.
quillmar::testing::LegacyLibraryCounts build_legacy_library(const fs::path& db_path, const Options& options) {
  auto conn =
      need(db::open_configured_connection(db_path, "database", db::asset_query_mmap_policy()), "open for build");
  need(quillmar::testing::create_oldest_library_shape(conn), "create oldest shape");
  const auto started = Clock::now();
  auto expected = need(quillmar::testing::fill_oldest_library(conn, options.assets, options.batch), "fill");
  need(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  const double seconds = seconds_since(started);
  fmt::print("build: {} assets in {:.2f} s ({:.0f} assets/s), batches of {}; {}\n", expected.assets, seconds,
             static_cast<double>(expected.assets) / seconds, options.batch, file_sizes(db_path));
  fmt::print("written: tags {}, play statistics {}, metadata values {}, project imports {} ({} with a library "
             "source), assets with lyrics {}\n",
             expected.tags, expected.play_statistics, expected.metadata_values, expected.project_imports,
             expected.project_imports_with_source, expected.lyrics_assets);
  return expected;
}

int run_all(const Options& options, const char* self) {
  ScratchDir scratch;
  if (options.keep) scratch.keep();
  // The program's logs and folders go into the scratch folder, never the user's.
  for (const auto& [name, sub] : {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "home/.local/share"},
                                  std::pair{"XDG_CONFIG_HOME", "home/.config"},
                                  std::pair{"XDG_STATE_HOME", "home/.local/state"},
                                  std::pair{"XDG_CACHE_HOME", "home/.cache"}}) {
    const fs::path folder = scratch.path() / sub;
    fs::create_directories(folder);
    setenv(name, folder.c_str(), 1);
  }
  const fs::path db_path = scratch.path() / "library" / "legacy.db";
  fs::create_directories(db_path.parent_path());

  const uint64_t mmap = db::sqlite_mmap_size_bytes(db_path, db::asset_query_mmap_policy());
  fmt::print("database: {}\nsettings: mmap_size {} MiB, cache_size {} KiB\n", db_path.native(), mmap / 1048576,
             -db::sqlite_cache_size_for_mmap(mmap));

  const quillmar::testing::LegacyLibraryCounts expected = build_legacy_library(db_path, options);

  run_step({self, "--mode=migrate", "--db=" + db_path.native()});
  const bool intact = check_rows(db_path, expected);
  run_step({self, "--mode=open", "--db=" + db_path.native()});
  if (options.keep) fmt::print("kept: {}\n", scratch.path().native());
  return intact ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (options.mode == "migrate") return run_migrate(options.db_path);
  if (options.mode == "open") return run_open(options.db_path);
  if (options.mode == "build") {
    build_legacy_library(options.db_path, options);
    return 0;
  }
  return run_all(options, argv[0]);
}
