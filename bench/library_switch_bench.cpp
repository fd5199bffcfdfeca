// Switching between two large libraries: the time from asking for the switch until the
// first list page (500 rows, default order) of the new library is answered, which is
// what a user waits for after choosing another library.
//
//   build/bench/library_switch_bench --library=PATH [--reps=N] [--sync-checkpoint] 2>/dev/null
//
// PATH is a library of many assets, for example the one query_engine_bench keeps:
//
//   TMPDIR=/some/folder build/bench/query_engine_bench --rows=200000 --reps=1 --keep
//   build/bench/library_switch_bench --library=/some/folder/quillmar-query-engine-bench/library-200000.db
//
// The program copies PATH twice into a scratch folder (A.db, B.db), opens A and then
// switches A → B → A … `reps` times (default 40). Per switch it prints nothing; at the
// end the p50/p95 of the switch alone (AppDb::switch_database_path) and of switch plus
// first page, in milliseconds, against the goal of 200 ms. The first switch to each
// file is untimed (cold page cache). HOME and the XDG folders point into the scratch
// folder.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/app_db.h"
#include "core/db/maintenance.h"
#include "core/query/asset_list_pages.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 200.0;

[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data());
  std::exit(1);
}

using quillmar::bench::percentiles;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path library;
  int reps = 40;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--library=")) {
      library = std::string(arg.substr(10));
    } else if (arg.starts_with("--reps=")) {
      reps = std::max(2, std::atoi(argv[i] + 7));
    } else if (arg == "--sync-checkpoint") {
      setenv("QUILLMAR_SYNC_WAL_CHECKPOINT", "1", 1);
    } else {
      fail(arg, "unknown option (--library=PATH --reps=N --sync-checkpoint)");
    }
  }
  if (library.empty()) fail("--library", "is required");

  quillmar::bench::ScratchDir scratch("quillmar-library-switch-bench");
  quillmar::bench::point_home_into(scratch.path());
  const fs::path a = scratch.path() / "A.db";
  const fs::path b = scratch.path() / "B.db";
  std::error_code ec;
  for (const auto& copy : {a, b}) {
    // The log goes with the file: rows not yet checkpointed live only there.
    for (std::string_view suffix : {"", "-wal"}) {
      const fs::path from = library.native() + std::string(suffix);
      if (!suffix.empty() && !fs::exists(from, ec)) continue;
      fs::copy_file(from, copy.native() + std::string(suffix), ec);
      if (ec) fail("copy", ec.message());
    }
  }

  auto opened = quillmar::db::AppDb::open_at(a);
  if (!opened) fail("open", opened.error());
  auto& db = **opened;
  int64_t rows = 0;

  auto switch_and_list = [&](const fs::path& target, std::vector<double>* switch_ms, std::vector<double>* total_ms) {
    const auto start = Clock::now();
    {
      quillmar::db::DatabaseLifecycleGuard lifecycle("switch_database");
      if (auto done = db.switch_database_path(target); !done) fail("switch", done.error());
    }
    const double switched = ms_since(start);
    quillmar::db::AssetQueryPageDto page;
    page.limit = 500;
    auto listed = quillmar::db::list_assets(db, page, {}, {});
    if (!listed) fail("list", listed.error());
    const double total = ms_since(start);
    rows = static_cast<int64_t>(listed->rows.size());
    if (switch_ms) switch_ms->push_back(switched);
    if (total_ms) total_ms->push_back(total);
  };

  switch_and_list(b, nullptr, nullptr);
  switch_and_list(a, nullptr, nullptr);
  std::vector<double> switch_ms;
  std::vector<double> total_ms;
  for (int i = 0; i < reps; ++i) switch_and_list(i % 2 == 0 ? b : a, &switch_ms, &total_ms);

  const auto s = percentiles(switch_ms);
  const auto t = percentiles(total_ms);
  std::printf("library: %s (%lld bytes), %d switches, first page %lld rows\n", library.c_str(),
              static_cast<long long>(fs::file_size(library, ec)), reps, static_cast<long long>(rows));
  std::printf("%-28s %10s %10s\n", "", "p50 ms", "p95 ms");
  std::printf("%-28s %10.1f %10.1f\n", "switch_database_path", s.p50, s.p95);
  std::printf("%-28s %10.1f %10.1f   goal <= %.0f ms: %s\n", "switch + first list page", t.p50, t.p95, kGoalMs,
              t.p95 <= kGoalMs ? "met" : "missed");
  return 0;
}
