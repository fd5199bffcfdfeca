// The watcher's pending-change sync against the user's import, on generated small WAV
// files (0.25 s, 8 kHz mono, 16-bit, 4 KB each), in one process:
//
//  (a) the user's import of FILES new files (the folder "Drop1") into a fresh library;
//  (b) a watcher sync of the same FILES new files into another fresh library: the files
//      are queued as pending imports the way the confirmations queue them, then one
//      "sync now" runs until nothing is pending;
//  (c) a backlog of 3 x FILES pending import rows as killed syncs leave them: the
//      folders "Drop1" to "Drop3" are watched, every file of the first two and all but
//      UNIMPORTED of the third are in the catalogue already (a kill came after their
//      import, before their rows were completed), the rows are written straight into
//      the library's pending queue, and one "sync now" drains them.
//
// Each run makes fresh libraries beside the files (the files stay: the first run reads
// them cold from the page cache's point of view only as far as they were just written;
// later runs read them warm). One row per step and run, then the ratios per file
// against (a):
//
//   run=<n> step=<a|b|c> files=<n> seconds=<s> files_per_s=<n> ... ratio_per_file=<x>
//
// (b) and (c) count as done when the sync ended with no pending row left; anything else
// is reported and the program exits 1.
//
//   pending_sync_bench [--files=N] [--unimported=N] [--runs=N] [--backlog=0] [--keep=DIR]
//
// Defaults: 15,000 files, 5,000 unimported files in the backlog, 2 runs; --backlog=0
// leaves out (c). The files are
// made in a temporary folder and removed afterwards unless --keep names a folder to make
// (or find) them in and keep. A plain program rather than a Google Benchmark one: the
// figures wanted are whole runs.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/app_db.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/watch_commands.h"
#include "core/folder_watch/watch_manager.h"
#include "core/import/import_commands.h"
#include "core/import/import_run.h"
#include "core/import/import_watch_entry.h"
#include "core/query/asset_query_files.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/sqlite/sqlite.h"

namespace fs = std::filesystem;
using namespace quillmar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFilesPerFolder = 100;

std::string le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A 16-bit mono PCM WAV file of 0.25 s at 8 kHz; `seed` makes the samples differ.
std::string small_wav(std::uint32_t seed) {
  const std::string fmt = le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
  std::string data(4000, '\0');
  for (std::size_t i = 0; i < data.size(); i += 2) data[i] = static_cast<char>((seed * 31 + i) & 0x3F);
  const std::string chunks = "fmt " + le(16, 4) + fmt + "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
  return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

// `count` files in folders of kFilesPerFolder under `drop`, made when missing; the
// folders in order, each with its files.
std::vector<std::vector<std::string>> make_drop(const fs::path& drop, std::size_t count) {
  std::vector<std::vector<std::string>> folders;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % kFilesPerFolder == 0) {
      folders.emplace_back();
      fs::create_directories(drop / fmt::format("Folder{:04}", i / kFilesPerFolder));
    }
    const fs::path file = drop / fmt::format("Folder{:04}", i / kFilesPerFolder) / fmt::format("sound{:05}.wav", i);
    if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << small_wav(static_cast<std::uint32_t>(i));
    folders.back().push_back(file.string());
  }
  return folders;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The program's handle around one library: the database, the watcher with the import
// entry and the locator look-up the window gives it, the import control and the root
// bindings. The watcher's own reconciliations are left out: the runs queue the work.
struct Library {
  std::shared_ptr<db::AppDb> db;
  std::shared_ptr<FolderWatchManager> manager;
  app_runtime::AppHandle app;
};

Result<Library> open_library(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = db::AppDb::open_at(dir / "library.db");
  if (!db) return err("cannot open library: " + db.error());
  auto resolver = portable_paths::PortablePathResolver::open_at(dir / "PortableRoots" / "root-bindings.json");
  if (!resolver) return err("cannot open root bindings: " + resolver.error());
  folder_watch::FolderWatchEnvironment environment = folder_watch::default_folder_watch_environment();
  import_commands::use_watcher_import_entry(environment.follow_ups);
  environment.follow_ups.stored_path_for_locator = db::stored_path_for_locator;
  environment.follow_ups.spawn_incremental_reconciliation = [](const app_runtime::AppHandle&,
                                                               std::vector<folder_watch::ResolvedWatchRoot>,
                                                               const folder_watch::WatchIdentity&,
                                                               folder_watch::DeleteGuard) {};
  auto manager = std::make_shared<FolderWatchManager>(std::move(environment));
  auto app = app_runtime::AppHandle::builder()
                 .manage(*db)
                 .manage(manager)
                 .manage(std::make_shared<ImportControl>())
                 .manage(std::move(*resolver))
                 .build();
  return Library{*db, manager, app};
}

// The folders added and watching switched on, as the settings window does it.
Result<void> start_watching(Library& library, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    if (auto added = folder_watch::folder_watch_add(library.app, *library.db, *library.manager, root.string());
        !added) {
      return err(added.error());
    }
  }
  if (auto on = folder_watch::folder_watch_set_enabled(library.app, *library.db, *library.manager, true); !on) {
    return err(on.error());
  }
  return ok();
}

struct SyncResult {
  double seconds = 0;
  std::size_t pending_left = 0;
  std::int64_t visible = 0;
};

std::int64_t visible_assets(const db::AppDb& db) {
  auto count = db.with_connection([](const db::Connection& conn) {
    return conn.query_i64("SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder'");
  });
  return count && *count ? **count : -1;
}

// "Sync now", then waits until the sync ended (a sync that hands work back ends too:
// its retry waits 30 s on the clock, which counts as not done).
SyncResult sync_until_done(Library& library) {
  const auto start = Clock::now();
  // Marks the start in the program's log, so that timestamped stderr shows the sync's phases.
  fmt::print(stderr, "[pending-sync-bench] sync now\n");
  if (auto status = folder_watch::folder_watch_sync_pending(library.app, *library.db, *library.manager); !status) {
    fmt::print(stderr, "sync now failed: {}\n", status.error());
  }
  while (library.manager->sync_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  SyncResult result;
  result.seconds = seconds_since(start);
  result.pending_left = library.manager->pending_count();
  result.visible = visible_assets(*library.db);
  return result;
}

void print_row(int run, std::string_view step, std::size_t files, double seconds, std::int64_t visible,
               std::size_t pending_left, double per_file_a) {
  const double per_file = seconds / static_cast<double>(std::max<std::size_t>(files, 1));
  fmt::print("run={} step={} files={} seconds={:.3f} files_per_s={:.0f} visible={} pending_left={} "
             "ratio_per_file={:.2f}\n",
             run, step, files, seconds, seconds > 0 ? static_cast<double>(files) / seconds : 0.0, visible, pending_left,
             per_file_a > 0 ? per_file / per_file_a : 1.0);
  std::fflush(stdout);
}

struct Options {
  std::size_t files = 0;
  std::size_t unimported = 0;
  int runs = 1;
  bool backlog_step = true;
  std::string keep;
};

Options parse_options(int argc, char** argv) {
  Options options;
  options.files = bench::numeric_option(argc, argv, "--files", 15000);
  options.unimported = std::min(bench::numeric_option(argc, argv, "--unimported", 5000), options.files);
  options.runs = static_cast<int>(std::max<std::size_t>(1, bench::numeric_option(argc, argv, "--runs", 2)));
  options.backlog_step = bench::numeric_option(argc, argv, "--backlog", 1) != 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--keep=")) options.keep = std::string(argv[i]).substr(7);
  }
  return options;
}

// The three drops of files: each drop's folders with their files, and the drop folders.
struct Drops {
  std::vector<std::vector<std::vector<std::string>>> drops;
  std::vector<fs::path> drop_folders;

  std::vector<std::string> files_of(std::size_t drop) const {
    std::vector<std::string> out;
    for (const auto& folder : drops[drop]) out.insert(out.end(), folder.begin(), folder.end());
    return out;
  }
};

// Three drops of new files, as three syncs would each have been given.
Drops make_drops(const fs::path& base, std::size_t files) {
  const fs::path tree = fs::canonical(base) / "Sounds";
  const auto made = Clock::now();
  Drops result;
  for (int d = 1; d <= 3; ++d) {
    result.drop_folders.push_back(tree / fmt::format("Drop{}", d));
    result.drops.push_back(make_drop(result.drop_folders.back(), files));
  }
  fmt::print("files: 3 x {} small WAV files ready in {:.1f} s under {}\n", files, seconds_since(made), tree.string());
  return result;
}

// (a) the user's import of Drop1; gives the seconds per file the other steps compare with.
double user_import_step(int run, Library& a, const Drops& drops, std::size_t files, int& status) {
  auto start = Clock::now();
  const auto imported = import_commands::import_audio_paths({drops.drop_folders[0].string()}, a.app);
  const double seconds_a = seconds_since(start);
  const double per_file_a = seconds_a / static_cast<double>(files);
  print_row(run, "a", files, seconds_a, visible_assets(*a.db), 0, per_file_a);
  if (!imported.started || imported.summary.imported != files) {
    fmt::print(stderr, "the user import imported {} of {}\n", imported.summary.imported, files);
    status = 1;
  }
  return per_file_a;
}

// (b) a watcher sync of the same new files into a fresh library. False when the run
// cannot go on.
bool watcher_sync_step(int run, Library& b, const Drops& drops, std::size_t files, double per_file_a, int& status) {
  if (auto watching = start_watching(b, {drops.drop_folders[0]}); !watching) {
    fmt::print(stderr, "watching failed: {}\n", watching.error());
    return false;
  }
  const auto identity = b.manager->current_identity();
  if (!identity) return false;
  if (auto queued =
          b.manager->queue_pending_sync_for_identity_inner(b.app, *identity, drops.files_of(0), {}, std::nullopt);
      !queued) {
    fmt::print(stderr, "queueing failed: {}\n", queued.error());
    return false;
  }
  const SyncResult synced = sync_until_done(b);
  print_row(run, "b", files, synced.seconds, synced.visible, synced.pending_left, per_file_a);
  if (synced.pending_left != 0 || synced.visible != static_cast<std::int64_t>(files)) status = 1;
  (void)b.manager->set_enabled(b.app, *b.db, false);
  return true;
}

// (c) the backlog of killed syncs, in library (a) after the rest was imported. False when
// the run cannot go on.
bool backlog_step(int run, Library& a, const Drops& drops, const Options& options, double per_file_a, int& status) {
  std::vector<std::string> more{drops.drop_folders[1].string()};
  const std::size_t third_imported = options.files - options.unimported;
  const auto& third = drops.drops[2];
  for (std::size_t f = 0; f < third.size() && f * kFilesPerFolder < third_imported; ++f) {
    for (std::size_t i = 0; i < third[f].size() && f * kFilesPerFolder + i < third_imported; ++i) {
      more.push_back(third[f][i]);
    }
  }
  const auto setup = Clock::now();
  (void)import_commands::import_audio_paths(more, a.app);
  std::vector<std::string> backlog;
  for (std::size_t d = 0; d < 3; ++d) {
    auto list = drops.files_of(d);
    backlog.insert(backlog.end(), list.begin(), list.end());
  }
  auto written = a.db->with_connection(
      [&](const db::Connection& conn) { return db::add_folder_watch_pending_on_conn(conn, backlog, {}); });
  if (!written) {
    fmt::print(stderr, "cannot write the backlog: {}\n", written.error());
    return false;
  }
  if (auto watching = start_watching(a, drops.drop_folders); !watching) {
    fmt::print(stderr, "watching failed: {}\n", watching.error());
    return false;
  }
  fmt::print("backlog: {} pending rows, {} of their files not imported yet, set up in {:.1f} s\n",
             a.manager->pending_count(), options.unimported, seconds_since(setup));
  const SyncResult drained = sync_until_done(a);
  print_row(run, "c", backlog.size(), drained.seconds, drained.visible, drained.pending_left, per_file_a);
  if (drained.pending_left != 0 || drained.visible != static_cast<std::int64_t>(backlog.size())) status = 1;
  (void)a.manager->set_enabled(a.app, *a.db, false);
  return true;
}

// One run of the steps. Both libraries live until the run ends, as (c) reuses (a). False
// when the program has to exit 1 at once; a failed check only sets `status`.
bool run_once(int run, const fs::path& base, const Drops& drops, const Options& options, int& status) {
  auto a = open_library(base / "libraries" / "a");
  if (!a) {
    fmt::print(stderr, "{}\n", a.error());
    return false;
  }
  const double per_file_a = user_import_step(run, *a, drops, options.files, status);
  auto b = open_library(base / "libraries" / "b");
  if (!b) {
    fmt::print(stderr, "{}\n", b.error());
    return false;
  }
  if (!watcher_sync_step(run, *b, drops, options.files, per_file_a, status)) return false;
  if (!options.backlog_step) return true;
  return backlog_step(run, *a, drops, options, per_file_a, status);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  std::optional<bench::ScratchDir> scratch;
  if (options.keep.empty()) scratch.emplace("quillmar-pending-sync-bench");
  const fs::path base = options.keep.empty() ? scratch->path() : fs::path(options.keep);
  fs::create_directories(base);
  bench::point_home_into(base);

  const Drops drops = make_drops(base, options.files);
  int status = 0;
  for (int run = 1; run <= options.runs; ++run) {
    if (!run_once(run, base, drops, options, status)) return 1;
  }
  return status;
}
