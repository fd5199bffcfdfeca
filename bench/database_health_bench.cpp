// The database health report and the repair on a large library: what a user waits for
// after asking for a health check, and for the repair of the usual faults.
//
//   build/bench/database_health_bench --library=PATH [--reps=N] 2>/dev/null
//
// PATH is a library of many assets, for example the one query_engine_bench keeps:
//
//   TMPDIR=/some/folder build/bench/query_engine_bench --rows=200000 --reps=1 --keep
//   build/bench/database_health_bench --library=/some/folder/quillmar-query-engine-bench/library-200000.db
//
// The library is changed in place (the repair writes to it), but left healthy. Timed:
// the report (`reps` runs after one untimed run; p50/p95, goal <= 10 s); the repair of
// a healthy library (nothing to do); the repair after injecting, at once, one missing
// full-text entry among the newest rows, one wrong directory count and orphaned tag and
// metadata rows; the full-text rebuild on request; the check after an import when the
// index agrees.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/app_db.h"
#include "core/db/files.h"
#include "core/db/schema.h"
#include "core/db/search_index_rebuild.h"
#include "core/lifecycle/database_health.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillmar::bench::percentiles;

constexpr double kReportGoalMs = 10000.0;

[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void exec(const quillmar::db::AppDb& db, const std::string& sql) {
  auto done = db.with_connection([&](const quillmar::db::Connection& conn) { return conn.exec(sql); });
  if (!done) fail(sql, done.error());
}

// One missing full-text entry (the newest row), one wrong directory count, three orphaned
// tags and one orphaned metadata value.
void inject_faults(const quillmar::db::AppDb& db) {
  std::string columns;
  std::string values;
  for (auto column : quillmar::db::ASSETS_FTS_COLUMNS) {
    columns += fmt::format(", {}", column);
    values += fmt::format(", segment_cjk({})", column);
  }
  exec(db, fmt::format("INSERT INTO assets_fts (assets_fts, rowid{}) SELECT 'delete', rowid{} FROM assets"
                       " WHERE rowid = (SELECT MAX(rowid) FROM assets WHERE deleted_at IS NULL)",
                       columns, values));
  exec(db, "UPDATE asset_directories SET asset_count = asset_count + 1 WHERE rowid = (SELECT MIN(rowid) FROM "
           "asset_directories)");
  exec(db, "PRAGMA foreign_keys = OFF");
  exec(db, "INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES (-1, 'a'), (-1, 'b'), (-2, 'a')");
  exec(db, "INSERT OR IGNORE INTO metadata_keys (id, name) VALUES (-7, 'bench orphan key')");
  exec(db, "INSERT OR IGNORE INTO asset_metadata_values (asset_id, key_id, value) VALUES (-1, -7, 'x')");
  exec(db, "PRAGMA foreign_keys = ON");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path library;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--library=")) {
      library = std::string(arg.substr(10));
    } else if (arg.starts_with("--reps=")) {
      reps = std::max(1, std::atoi(argv[i] + 7));
    } else {
      fail(arg, "unknown option (--library=PATH --reps=N)");
    }
  }
  if (library.empty()) fail("--library", "is required");
  quillmar::bench::ScratchDir scratch("quillmar-database-health-bench");
  quillmar::bench::point_home_into(scratch.path());

  auto opened = quillmar::db::AppDb::open_at(library);
  if (!opened) fail("open", opened.error());
  const auto& db = **opened;

  auto timed_report = [&] {
    const auto start = Clock::now();
    auto report = quillmar::lifecycle::health_report(db);
    if (!report) fail("health report", report.error());
    return std::pair{ms_since(start), *report};
  };
  auto timed_repair = [&] {
    const auto start = Clock::now();
    auto repaired = quillmar::lifecycle::repair_health_issues(db);
    if (!repaired) fail("repair", repaired.error());
    return std::pair{ms_since(start), repaired->message};
  };

  // The first repair brings statistics and counts up to date, so what follows starts
  // from a healthy library.
  const auto [first_repair_ms, first_message] = timed_repair();
  (void)timed_report();
  std::vector<double> report_ms;
  quillmar::lifecycle::DatabaseHealthReportDto report;
  for (int i = 0; i < reps; ++i) {
    auto [ms, r] = timed_report();
    report_ms.push_back(ms);
    report = r;
  }
  const auto [healthy_repair_ms, healthy_message] = timed_repair();

  inject_faults(db);
  const auto [faulty_report_ms, faulty] = timed_report();
  const auto [faulty_repair_ms, faulty_message] = timed_repair();
  const auto [after_ms, after] = timed_report();

  auto start = Clock::now();
  auto rebuilt = quillmar::db::rebuild_search_index(db);
  if (!rebuilt) fail("rebuild", rebuilt.error());
  const double rebuild_ms = ms_since(start);
  start = Clock::now();
  auto checked = quillmar::db::verify_and_repair_fts_index(db, "bench");
  if (!checked) fail("check after import", checked.error());
  const double check_ms = ms_since(start);

  std::error_code ec;
  const auto r = percentiles(report_ms);
  std::printf("library: %s (%lld bytes), %lld assets, %lld visible, %lld directories\n", library.c_str(),
              static_cast<long long>(fs::file_size(library, ec)), static_cast<long long>(report.asset_count),
              static_cast<long long>(report.visible_asset_count),
              static_cast<long long>(report.directory_count.value_or(0)));
  std::printf("%-44s %10s %10s\n", "", "p50 ms", "p95 ms");
  std::printf("%-44s %10.0f %10.0f   goal <= %.0f ms: %s\n", "health report (healthy)", r.p50, r.p95,
              kReportGoalMs, r.p95 <= kReportGoalMs ? "met" : "missed");
  std::printf("%-44s %10.0f   %s\n", "first repair (statistics, counts)", first_repair_ms, first_message.c_str());
  std::printf("%-44s %10.0f   %s\n", "repair, healthy", healthy_repair_ms, healthy_message.c_str());
  std::printf("%-44s %10.0f   fts misses %lld, directory mismatches %lld, orphan tags %lld\n",
              "health report, injected faults", faulty_report_ms,
              static_cast<long long>(faulty.fts_sample_misses.value_or(-1)),
              static_cast<long long>(faulty.directory_mismatch_count.value_or(-1)),
              static_cast<long long>(faulty.orphan_tag_count.value_or(-1)));
  std::printf("%-44s %10.0f   %s\n", "repair, injected faults", faulty_repair_ms, faulty_message.c_str());
  std::printf("%-44s %10.0f   fts misses %lld, directory mismatches %lld\n", "health report after repair", after_ms,
              static_cast<long long>(after.fts_sample_misses.value_or(-1)),
              static_cast<long long>(after.directory_mismatch_count.value_or(-1)));
  std::printf("%-44s %10.0f\n", "search index rebuild on request", rebuild_ms);
  std::printf("%-44s %10.0f   rebuilt: %s\n", "check after import (index agrees)", check_ms,
              *checked ? "yes" : "no");
  return 0;
}
