// Import: the user's import command over a folder of audio files, on a fresh library,
// then again over the same, unchanged folder, in one process.
//
// Builds its application handle as the app does (library database, import control,
// portable root bindings, an event sink whose events a GUI stand-in thread takes), runs
// `import_audio_paths` RUNS times (default 2: "cold" on the empty library, then "again")
// and prints one row per run, then the process's peak resident memory:
//
//   run <name> files=<processed> seconds=<s> files_per_s=<n> imported=<n> failed=<n>
//       skipped=<n> scan_ms=<n> metadata_ms=<n> db_ms=<n> db_batches=<n> vmhwm_kb=<n>
//   peak vmhwm_kb=<n>
//
// Rows are single lines; bench/import_bench.sh reads them. The library lives in DB_DIR
// (created; it must not hold a library yet, so the first run is a cold one, unless
// --existing says the library may be there already, as the crash check needs).
//
//   build/bench/import_bench FOLDER --db-dir=DB_DIR [--runs=N] [--existing]
//   build/bench/import_bench --check --db-dir=DB_DIR
//
// --check imports nothing: it opens the library in DB_DIR, runs PRAGMA integrity_check
// and the full-text index's integrity check, and prints
//
//   check integrity=<ok|first problem> fts=<ok|error> assets=<visible rows> fts_rows=<n>
//         indexes=<ok|missing N|open failed: ...>
//
// exiting 0 only when both checks say ok, every visible row has its index entry and,
// once the library has been opened as the app opens it, every sort index a large import
// leaves out until its end is there.
//
// A plain program rather than a Google Benchmark one: the figure wanted is a rate over a
// whole import, not a per-call time.
#include <sys/resource.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/app_runtime.h"
#include "core/base/channel.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/import/import_commands.h"
#include "core/import/import_index_deferral.h"
#include "core/import/import_run.h"
#include "tests/support/import_fixture.h"

namespace {

namespace fs = std::filesystem;
using quillmar::ImportControl;
using quillmar::app_runtime::AppHandle;
using quillmar::app_runtime::CoreEvent;

// The bench's own last event: tells the GUI stand-in that nothing more comes.
constexpr std::string_view kStopEvent = "import-bench-stop";

// The process's CPU seconds so far, user and system: "user sys".
std::pair<double, double> cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

struct Options {
  fs::path folder;
  fs::path db_dir;
  int runs = 2;
  bool existing = false;
  bool check = false;
};

void usage() {
  std::fputs("usage: import_bench FOLDER --db-dir=DB_DIR [--runs=N] [--existing]\n"
             "       import_bench --check --db-dir=DB_DIR\n",
             stderr);
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--db-dir=")) {
      options.db_dir = std::string(arg.substr(9));
    } else if (arg.starts_with("--runs=")) {
      options.runs = std::atoi(std::string(arg.substr(7)).c_str());
      if (options.runs < 1) return false;
    } else if (arg == "--existing") {
      options.existing = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (!arg.starts_with("--") && options.folder.empty()) {
      options.folder = std::string(arg);
    } else {
      return false;
    }
  }
  return (options.check || !options.folder.empty()) && !options.db_dir.empty();
}

// The library after a crash: SQLite's own check of every page and index, the full-text
// index's check against its rows, and one index entry per visible row.
int check_library(const fs::path& db_path) {
  auto conn = quillmar::db::open_configured_connection(db_path, "database check", quillmar::db::MmapPolicy::Off);
  if (!conn) {
    fmt::print(stderr, "cannot open {}: {}\n", db_path.string(), conn.error());
    return 1;
  }
  auto integrity = conn->query_text("PRAGMA integrity_check");
  const std::string integrity_text = integrity ? integrity->value_or("no answer") : integrity.error();
  // A kill before the new library's schema was committed leaves a file without tables:
  // consistent, and the next opening creates the schema.
  auto has_assets = conn->query_i64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'assets'");
  if (has_assets && has_assets->value_or(0) == 0) {
    fmt::print("check integrity={} fts=none assets=0 fts_rows=0 (no schema yet)\n", integrity_text);
    return integrity_text == "ok" ? 0 : 1;
  }
  auto fts = conn->exec("INSERT INTO assets_fts(assets_fts) VALUES('integrity-check')");
  auto assets = conn->query_i64(
      "SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND IFNULL(parse_status, '') != 'placeholder'");
  auto fts_rows = conn->query_i64("SELECT COUNT(*) FROM assets_fts_docsize");
  const std::int64_t visible = assets && *assets ? **assets : -1;
  const std::int64_t indexed = fts_rows && *fts_rows ? **fts_rows : -2;
  conn->close();
  // A kill while a large import had its sort indexes left out: opening the library as the
  // app does must bring every one of them back.
  std::size_t missing = 0;
  std::string indexes_text = "ok";
  if (auto opened = quillmar::db::AppDb::open_at(db_path); !opened) {
    indexes_text = "open failed: " + opened.error();
  } else {
    (*opened)->with_connection([&](const quillmar::db::Connection& app_conn) {
      for (const std::string& name : quillmar::import_commands::deferred_import_index_names()) {
        auto found = app_conn.query_i64(
            fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '{}'", name));
        if (!found || found->value_or(0) == 0) ++missing;
      }
      return 0;
    });
    if (missing > 0) indexes_text = fmt::format("missing {}", missing);
  }
  fmt::print("check integrity={} fts={} assets={} fts_rows={} indexes={}\n", integrity_text,
             fts ? "ok" : fts.error(), visible, indexed, indexes_text);
  return integrity_text == "ok" && fts && visible == indexed && indexes_text == "ok" ? 0 : 1;
}

// Peak resident set of this process so far (VmHWM), in kB; 0 when unreadable.
std::uint64_t vmhwm_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    usage();
    return 2;
  }
  if (options.check) return check_library(options.db_dir / "library.db");
  std::error_code ec;
  const fs::path folder = fs::canonical(options.folder, ec);
  if (ec || !fs::is_directory(folder)) {
    fmt::print(stderr, "not a folder: {}\n", options.folder.string());
    return 2;
  }
  fs::create_directories(options.db_dir, ec);
  const fs::path db_path = options.db_dir / "library.db";
  if (!options.existing && fs::exists(db_path)) {
    fmt::print(stderr, "{} already holds a library; the first run must be a cold one\n", db_path.string());
    return 2;
  }

  // The same handle the end-to-end import test builds.
  auto control = std::make_shared<ImportControl>();
  auto library = quillmar::testing::open_import_library(options.db_dir, control);
  if (!library) {
    fmt::print(stderr, "cannot open the library: {}\n", library.error());
    return 1;
  }
  std::shared_ptr<quillmar::db::AppDb> app_db = library->db;
  auto receiver = std::move(library->events);
  AppHandle app = library->app;

  // The GUI takes events as they come, waiting for each as the window's event pump does;
  // left queued, they would count as import memory. The end sends an event of its own, so
  // the process never waits out a poll.
  std::atomic<std::uint64_t> events{0};
  std::thread gui([&receiver, &events] {
    while (auto event = receiver.recv()) {
      if (event->name == kStopEvent) break;
      events.fetch_add(1);
    }
  });

  const std::vector<std::string> paths{folder.string()};
  int status = 0;
  for (int run = 0; run < options.runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto cpu_before = cpu_seconds();
    quillmar::ImportCommandResultDto result = quillmar::import_commands::import_audio_paths(paths, app);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto cpu_after = cpu_seconds();
    if (!result.started) {
      fmt::print(stderr, "import refused (busy)\n");
      status = 1;
      break;
    }
    const auto& s = result.summary;
    // Unchanged files are discovered but neither imported nor failed.
    const std::uint64_t skipped = s.discovered - std::min(s.discovered, s.imported + s.failed);
    fmt::print(
        "run {} files={} seconds={:.3f} files_per_s={:.0f} imported={} failed={} skipped={} scan_ms={} "
        "metadata_ms={} db_ms={} db_batches={} vmhwm_kb={} user_s={:.3f} sys_s={:.3f}\n",
        run == 0 ? "cold" : (run == 1 ? "again" : fmt::format("again{}", run)), s.discovered, seconds,
        seconds > 0 ? static_cast<double>(s.discovered) / seconds : 0.0, s.imported, s.failed, skipped, s.scan_ms,
        s.metadata_ms, s.db_ms, s.db_batches, vmhwm_kb(), cpu_after.first - cpu_before.first,
        cpu_after.second - cpu_before.second);
    std::fflush(stdout);
  }
  (void)app.emit(kStopEvent, nlohmann::json::object());
  gui.join();
  fmt::print("peak vmhwm_kb={} events={}\n", vmhwm_kb(), events.load());
  return status;
}
