// The CSV export against `sqlite3 -csv` on the same library, in one run.
//
//   build/bench/csv_export_bench --db=LIBRARY [--reps=N] 2>/dev/null
//
// LIBRARY is any library file, for example the one query_engine_bench keeps:
//   TMPDIR=/some/dir build/bench/query_engine_bench --rows=200000 --reps=1 --keep
//   build/bench/csv_export_bench --db=/some/dir/quillmar-query-engine-bench/library-200000.db
//
// Each repetition (default 5, after one untimed run of each side to warm the cache)
// times our whole export of the five tables (`export_csv`: five files into a new
// "csv-<seconds>" folder of "<library folder>/../export", removed again afterwards), then
// the sqlite3 command line tool writing the same five queries, one process per table
// (`sqlite3 -readonly -csv -header LIBRARY SQL > file`, process start included). The
// table shows the medians, rows per second and the ratio ours / sqlite3. HOME and the
// XDG folders point into a scratch folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "core/db/app_db.h"
#include "core/lifecycle/csv_export.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillmar::db::AppDb;

[[noreturn]] void fail(std::string_view what) {
  fmt::print(stderr, "csv_export_bench: {}\n", what);
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The queries our export runs, for the peer to run too.
std::vector<std::pair<std::string, std::string>> export_queries() {
  std::vector<std::pair<std::string, std::string>> queries;
  for (const std::string_view table : quillmar::db::CSV_EXPORT_TABLES) {
    queries.emplace_back(std::string(table), table == "project_imports"
                                                 ? "SELECT pi.project_id, pi.source, pi.imported, pi.time, "
                                                   "s.id AS source_asset_id, i.id AS imported_asset_id "
                                                   "FROM project_imports pi "
                                                   "LEFT JOIN assets s ON s.local_id = pi.source_asset_id "
                                                   "LEFT JOIN assets i ON i.local_id = pi.imported_asset_id"
                                                 : fmt::format("SELECT * FROM {}", table));
  }
  return queries;
}

// Runs `sqlite3 -readonly -csv -header db sql` with its output in `out`.
void run_sqlite3(const fs::path& db, const std::string& sql, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {"sqlite3", "-readonly", "-csv", "-header", db.string(), sql};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) != 0) fail("cannot start sqlite3");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("sqlite3 failed");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path db_path;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--db=")) {
      db_path = std::string(arg.substr(5));
    } else if (arg.starts_with("--reps=")) {
      reps = std::max(1, std::atoi(argv[i] + 7));
    } else {
      fail(fmt::format("unknown option {} (--db=LIBRARY --reps=N)", arg));
    }
  }
  if (db_path.empty() || !fs::is_regular_file(db_path)) fail("--db=LIBRARY names no library file");
  db_path = fs::absolute(db_path);

  quillmar::bench::ScratchDir scratch("quillmar-csv-export-bench");
  quillmar::bench::point_home_into(scratch.path());
  auto opened = AppDb::open_at(db_path);
  if (!opened) fail(opened.error());
  const std::shared_ptr<AppDb> db = *opened;

  const auto queries = export_queries();
  int64_t rows = 0;
  db->with_connection([&](const quillmar::db::Connection& conn) {
    for (const auto& [table, sql] : queries) {
      auto counted = conn.query_i64(fmt::format("SELECT COUNT(*) FROM ({})", sql));
      if (!counted) fail(counted.error());
      rows += counted->value_or(0);
    }
  });

  const auto ours = [&] {
    const auto started = Clock::now();
    auto exported = quillmar::db::export_csv(*db);
    const double took = seconds_since(started);
    if (!exported) fail(exported.error());
    std::error_code ec;
    fs::remove_all(exported->export_dir, ec);
    return took;
  };
  const fs::path peer_dir = scratch.path() / "sqlite3";
  fs::create_directories(peer_dir);
  const auto peer = [&] {
    const auto started = Clock::now();
    for (const auto& [table, sql] : queries) run_sqlite3(db_path, sql, peer_dir / (table + ".csv"));
    return seconds_since(started);
  };

  ours();
  peer();
  std::vector<double> our_times;
  std::vector<double> peer_times;
  for (int i = 0; i < reps; ++i) {
    our_times.push_back(ours());
    peer_times.push_back(peer());
  }
  const double our_median = median(our_times);
  const double peer_median = median(peer_times);
  fmt::print("library {} ({} rows in the five tables), {} repetitions, medians\n", db_path.string(), rows, reps);
  fmt::print("{:<22} {:>10} {:>14}\n", "", "seconds", "rows/s");
  fmt::print("{:<22} {:>10.3f} {:>14.0f}\n", "export_csv", our_median, static_cast<double>(rows) / our_median);
  fmt::print("{:<22} {:>10.3f} {:>14.0f}\n", "sqlite3 -csv", peer_median, static_cast<double>(rows) / peer_median);
  fmt::print("ratio ours/sqlite3: {:.2f} (goal <= 1.20)\n", our_median / peer_median);
  return 0;
}
