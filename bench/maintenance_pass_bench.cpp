// The background maintenance pass on a library whose derived data is current: what
// every open of a healthy library costs, and proof that such a pass writes nothing.
//
//   build/bench/maintenance_pass_bench --library=PATH [--reps=N] 2>/dev/null
//
// PATH is a library of many assets, for example the one query_engine_bench keeps:
//
//   TMPDIR=/some/folder build/bench/query_engine_bench --rows=200000 --reps=1 --keep
//   build/bench/maintenance_pass_bench --library=/some/folder/quillmar-query-engine-bench/library-200000.db
//
// The program copies PATH (with its -wal) into a scratch folder and runs one untimed pass
// there, which brings the copy up to date. Then it times `reps` passes (default 20) and,
// around each, compares PRAGMA data_version seen from a second connection and the
// modification time and size of the file and its -wal. Before the timed passes the
// statistics row is aged past its 30-minute pause, and every other pass runs while
// another connection holds the write lock: a pass that takes it fails the bench. It
// prints the p50/p95/max in milliseconds against the goal of 50 ms and the number of
// passes that wrote.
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
#include "core/db/connection.h"
#include "core/db/maintenance_tasks.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 50.0;

[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data());
  std::exit(1);
}

// What a write would change: the file's and the log's modification time and size.
struct FileState {
  fs::file_time_type main_time;
  uintmax_t main_size = 0;
  fs::file_time_type wal_time;
  uintmax_t wal_size = 0;
  bool operator==(const FileState&) const = default;
};

FileState file_state(const fs::path& db) {
  std::error_code ec;
  FileState state;
  state.main_time = fs::last_write_time(db, ec);
  state.main_size = fs::file_size(db, ec);
  const fs::path wal = db.native() + "-wal";
  state.wal_time = fs::last_write_time(wal, ec);
  if (ec) state.wal_time = {};
  state.wal_size = fs::file_size(wal, ec);
  if (ec) state.wal_size = 0;
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path library;
  int reps = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--library=")) {
      library = std::string(arg.substr(10));
    } else if (arg.starts_with("--reps=")) {
      reps = std::max(2, std::atoi(argv[i] + 7));
    } else {
      fail(arg, "unknown option (--library=PATH --reps=N)");
    }
  }
  if (library.empty()) fail("--library", "is required");

  quillmar::bench::ScratchDir scratch("quillmar-maintenance-pass-bench");
  quillmar::bench::point_home_into(scratch.path());
  const fs::path db = scratch.path() / "library.db";
  std::error_code ec;
  for (std::string_view suffix : {"", "-wal"}) {
    const fs::path from = library.native() + std::string(suffix);
    if (!suffix.empty() && !fs::exists(from, ec)) continue;
    fs::copy_file(from, db.native() + std::string(suffix), ec);
    if (ec) fail("copy", ec.message());
  }

  const auto first_start = Clock::now();
  if (auto done = quillmar::db::run_background_database_maintenance(db); !done) fail("first pass", done.error());
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();

  // A writer beside the passes: it ages the statistics row past its 30-minute pause, so
  // every timed pass checks the statistics too, and it holds the write lock during every
  // other pass, which a pass that wanted to write would fail on (busy after 50 ms).
  auto writer = quillmar::db::open_configured_connection(db, "bench writer", quillmar::db::MmapPolicy::Off);
  if (!writer) fail("writer", writer.error());
  if (auto aged = writer->exec("UPDATE database_maintenance_tasks SET updated_at = datetime('now', '-31 minutes')"
                               " WHERE task = 'database_optimize'");
      !aged) {
    fail("age statistics row", aged.error());
  }
  quillmar::db::BackgroundMaintenanceOptions locked_out;
  locked_out.busy_timeout_ms = 50;

  auto observer = quillmar::db::open_configured_read_connection(db, "bench observer",
                                                               quillmar::db::MmapPolicy::FromEnvironment);
  if (!observer) fail("observer", observer.error());
  auto data_version = [&] {
    auto value = observer->query_i64("PRAGMA data_version");
    if (!value) fail("data_version", value.error());
    return value->value_or(-1);
  };

  std::vector<double> samples;
  int writes = 0;
  for (int i = 0; i < reps; ++i) {
    const int64_t version = data_version();
    const FileState before = file_state(db);
    const bool lock = i % 2 == 1;
    if (lock) {
      if (auto held = writer->exec("BEGIN IMMEDIATE"); !held) fail("write lock", held.error());
    }
    const auto start = Clock::now();
    auto done = quillmar::db::run_background_database_maintenance(db, lock ? locked_out
                                                                           : quillmar::db::BackgroundMaintenanceOptions{});
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (lock) (void)writer->exec("ROLLBACK");
    if (!done) fail(lock ? "pass beside a held write lock" : "pass", done.error());
    if (data_version() != version || !(file_state(db) == before)) ++writes;
  }
  const auto figures = quillmar::bench::percentiles(samples);
  std::printf("library: %s (%.1f MiB)\n", library.c_str(),
              static_cast<double>(fs::file_size(db, ec)) / 1048576.0);
  std::printf("first pass (brings the copy up to date): %.1f ms\n", first_ms);
  std::printf("pass on an up-to-date library: p50 %.2f ms, p95 %.2f ms, max %.2f ms (goal %.0f ms), %d runs\n",
              figures.p50, figures.p95, *std::max_element(samples.begin(), samples.end()), kGoalMs, reps);
  std::printf("passes that wrote (data_version, file or -wal changed): %d of %d\n", writes, reps);
  return writes == 0 ? 0 : 2;
}
