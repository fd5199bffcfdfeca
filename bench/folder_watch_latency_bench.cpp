// Folder watcher end to end on a generated tree (default 10,000 folders, 100,000 files):
//
//  1. a reconciliation pass over the unchanged tree (every file has its catalogue row
//     with the same signature) against the stat floor, `find ROOT -printf '%s %T@\n'`,
//     median of --passes runs each, and the ratio;
//  2. the time from a new audio file being closed to its catalogue row, through the real
//     watcher, confirmations, sync and import, with the system clock: p50/p95 over
//     --samples files written --interval-ms apart. A "sync now" is issued whenever work
//     is pending, as the window does when it hears "pending".
//
//   folder_watch_latency_bench [--folders N] [--files-per-folder N] [--samples N]
//                              [--interval-ms N] [--passes N] [--keep DIR]
//
// The tree is made in a temporary folder and removed afterwards unless --keep names a
// folder to make it in and keep.
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/db/app_db.h"
#include "core/folder_watch/reconciliation.h"
#include "core/folder_watch/watch_commands.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watched_folders.h"
#include "core/import/import_commands.h"
#include "core/import/import_watch_entry.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/sqlite/sqlite.h"

namespace fs = std::filesystem;
using namespace quillmar;
using Clock = std::chrono::steady_clock;

namespace {

std::string le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A 16-bit mono PCM WAV file of 0.1 s of silence at 8 kHz.
std::string small_wav() {
  const std::string fmt = le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
  const std::string data(1600, '\0');
  const std::string chunks = "fmt " + le(16, 4) + fmt + "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
  return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

std::vector<fs::path> make_tree(const fs::path& root, int folders, int files_per_folder) {
  std::vector<fs::path> files;
  for (int i = 0; i < folders; ++i) {
    const fs::path dir = root / fmt::format("Pack{:03}", i % 100) / fmt::format("Folder{:05}", i);
    fs::create_directories(dir);
    for (int f = 0; f < files_per_folder; ++f) {
      files.push_back(dir / fmt::format("sound{:02}.wav", f));
      std::ofstream(files.back());
    }
  }
  return files;
}

std::vector<fs::path> list_tree(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".wav") files.push_back(entry.path());
  }
  return files;
}

// One catalogue row per file, with the file's signature now: the tree reads as unchanged.
Result<void> catalogue_tree(const db::AppDb& db, const std::vector<fs::path>& files) {
  return db.with_connection([&](const db::Connection& conn) -> Result<void> {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return err(tx.error());
    auto insert = conn.prepare(
        "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, file_size, "
        "file_mtime, file_mtime_ns) VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now'), 'ok', ?5, ?6, ?7)");
    if (!insert) return err(insert.error());
    std::int64_t n = 0;
    for (const auto& file : files) {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) continue;
      ++n;
      auto done = insert->run_with(fmt::format("bench-{}", n), n, file.string(), file.filename().string(),
                                   static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                   static_cast<std::int64_t>(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec));
      if (!done) return err(done.error());
    }
    return tx->commit();
  });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return 0.0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Options {
  int folders = 10000;
  int files_per_folder = 10;
  int samples = 100;
  int interval_ms = 100;
  int passes = 3;
  std::string keep;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--folders") options.folders = std::atoi(argv[i + 1]);
    if (flag == "--files-per-folder") options.files_per_folder = std::atoi(argv[i + 1]);
    if (flag == "--samples") options.samples = std::atoi(argv[i + 1]);
    if (flag == "--interval-ms") options.interval_ms = std::atoi(argv[i + 1]);
    if (flag == "--passes") options.passes = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--keep") options.keep = argv[i + 1];
  }
  return options;
}

// The files of the tree under `root`: made now, or listed when a kept tree is there (its
// latency folder from the last run emptied).
std::vector<fs::path> prepare_tree(const Options& options, const fs::path& root, const fs::path& latency_dir) {
  std::vector<fs::path> files;
  if (!fs::exists(root)) {
    const auto start = Clock::now();
    files = make_tree(root, options.folders, options.files_per_folder);
    fmt::print("tree: {} folders, {} files made in {:.1f} s\n", options.folders, files.size(), seconds_since(start));
  } else {
    files = list_tree(root);
    fs::remove_all(latency_dir);
  }
  fs::create_directories(latency_dir);
  return files;
}

// The library with the whole tree catalogued and `root` as its watched folder, and the
// application handle the watcher runs in.
struct WatchedLibrary {
  std::shared_ptr<db::AppDb> db;
  std::shared_ptr<FolderWatchManager> manager;
  app_runtime::AppHandle app;
};

Result<WatchedLibrary> open_watched_library(const fs::path& base, const fs::path& root,
                                            const std::vector<fs::path>& files) {
  fs::remove(base / "bench.db");
  auto db = db::AppDb::open_at(base / "bench.db");
  if (!db) return err(fmt::format("cannot open library: {}", db.error()));
  if (auto stored = catalogue_tree(**db, files); !stored) {
    return err(fmt::format("cannot write the catalogue: {}", stored.error()));
  }
  (void)db::add_watched_folder_with_locator(**db, root.string(), std::nullopt);
  (void)db::set_folder_watch_enabled(**db, true);
  auto resolver = portable_paths::PortablePathResolver::open_at(base / "PortableRoots" / "root-bindings.json");
  if (!resolver) return err(fmt::format("cannot open root bindings: {}", resolver.error()));

  folder_watch::FolderWatchEnvironment environment = folder_watch::default_folder_watch_environment();
  import_commands::use_watcher_import_entry(environment.follow_ups);
  // The reconciliations the watcher starts on its own would run beside the timed ones.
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
  return WatchedLibrary{std::move(*db), std::move(manager), std::move(app)};
}

// 1. Reconciliation of the unchanged tree against the stat floor.
void time_reconciliation(const WatchedLibrary& library, const folder_watch::WatchIdentity& identity,
                         const fs::path& root, std::size_t file_count, int passes) {
  const std::vector<folder_watch::ResolvedWatchRoot> roots = {{root.string(), root}};
  std::vector<double> ours;
  std::vector<double> floor;
  folder_watch::run_incremental_reconciliation(library.app, roots, identity);  // warm the page cache
  for (int pass = 0; pass < passes; ++pass) {
    auto start = Clock::now();
    folder_watch::run_incremental_reconciliation(library.app, roots, identity);
    ours.push_back(seconds_since(start));
    start = Clock::now();
    const std::string command = fmt::format("find '{}' -printf '%s %T@\\n' > /dev/null", root.string());
    if (std::system(command.c_str()) != 0) fmt::print(stderr, "find failed\n");
    floor.push_back(seconds_since(start));
  }
  const std::size_t queued = library.manager->pending_count();
  fmt::print("reconciliation of {} unchanged files: {:.3f} s (median of {}); find -printf: {:.3f} s; ratio {:.2f}x; "
             "queued {} (0 expected)\n",
             file_count, median(ours), passes, median(floor), median(ours) / std::max(1e-9, median(floor)), queued);
}

// The catalogued paths under `dir`.
Result<std::vector<std::string>> catalogued_paths_under(const db::AppDb& db, const fs::path& dir) {
  return db.with_connection([&](const db::Connection& conn) -> Result<std::vector<std::string>> {
    auto select = conn.prepare("SELECT path FROM assets WHERE deleted_at IS NULL AND path >= ?1 AND path < ?2");
    if (!select) return err(select.error());
    if (auto bound = select->bind_all(dir.string() + "/", dir.string() + "0"); !bound) return err(bound.error());
    std::vector<std::string> out;
    while (true) {
      auto row = select->step();
      if (!row) return err(row.error());
      if (!*row) break;
      out.push_back(select->column_text(0));
    }
    return out;
  });
}

// 2. Closed file to catalogue row: the seconds of each file that arrived in time.
std::vector<double> time_closed_file_to_row(const WatchedLibrary& library, const fs::path& latency_dir, int samples,
                                            int interval_ms) {
  const std::string wav = small_wav();
  std::vector<Clock::time_point> closed(static_cast<std::size_t>(samples));
  std::vector<std::optional<double>> latency(static_cast<std::size_t>(samples));
  std::thread writer([&] {
    for (int i = 0; i < samples; ++i) {
      std::ofstream(latency_dir / fmt::format("new{:03}.wav", i), std::ios::binary) << wav;
      closed[static_cast<std::size_t>(i)] = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
  });
  const auto deadline = Clock::now() + std::chrono::seconds(120 + samples * interval_ms / 1000);
  std::size_t seen = 0;
  while (seen < static_cast<std::size_t>(samples) && Clock::now() < deadline) {
    if (library.manager->pending_count() > 0 && !library.manager->sync_running()) {
      (void)folder_watch::folder_watch_sync_pending(library.app, *library.db, *library.manager);
    }
    if (auto paths = catalogued_paths_under(*library.db, latency_dir)) {
      for (const auto& path : *paths) {
        const int index = std::atoi(fs::path(path).stem().string().substr(3).c_str());
        if (index < 0 || index >= samples || latency[static_cast<std::size_t>(index)]) continue;
        latency[static_cast<std::size_t>(index)] =
            std::chrono::duration<double>(Clock::now() - closed[static_cast<std::size_t>(index)]).count();
        ++seen;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  writer.join();
  std::vector<double> measured;
  for (const auto& value : latency) {
    if (value) measured.push_back(*value);
  }
  return measured;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const fs::path base = options.keep.empty()
                            ? fs::temp_directory_path() / fmt::format("quillmar-watch-latency-{}", ::getpid())
                            : fs::path(options.keep);
  const fs::path root = base / "Library";
  const fs::path latency_dir = root / "Latency";
  const std::vector<fs::path> files = prepare_tree(options, root, latency_dir);

  auto library = open_watched_library(base, root, files);
  if (!library) {
    fmt::print(stderr, "{}\n", library.error());
    return 1;
  }
  const auto setup_start = Clock::now();
  if (auto rebuilt = library->manager->set_enabled(library->app, *library->db, true); !rebuilt) {
    fmt::print(stderr, "watch set-up failed: {}\n", rebuilt.error());
    return 1;
  }
  fmt::print("watch set-up: {:.2f} s\n", seconds_since(setup_start));
  const auto identity = library->manager->current_identity();
  if (!identity) return 1;

  time_reconciliation(*library, *identity, root, files.size(), options.passes);
  const std::vector<double> measured =
      time_closed_file_to_row(*library, latency_dir, options.samples, options.interval_ms);
  fmt::print("closed file -> catalogue row over {} of {} files: p50 {:.2f} s, p95 {:.2f} s, max {:.2f} s\n",
             measured.size(), options.samples, percentile(measured, 0.5), percentile(measured, 0.95),
             measured.empty() ? 0.0 : *std::max_element(measured.begin(), measured.end()));

  (void)library->manager->set_enabled(library->app, *library->db, false);
  if (options.keep.empty()) fs::remove_all(base);
  return measured.size() == static_cast<std::size_t>(options.samples) ? 0 : 1;
}
