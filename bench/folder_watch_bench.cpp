// Folder watcher set-up and idle cost on a generated tree: how long watching a library of
// 10,000 folders and 100,000 files takes, how many kernel watches and how much memory it
// holds, and how much CPU the watcher's threads use while nothing changes.
//
//   folder_watch_bench [--folders N] [--files-per-folder N] [--idle-seconds N] [--keep DIR]
//
// The tree is made in a temporary folder (empty files) and removed afterwards unless
// --keep names a folder to make it in and keep.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/db/app_db.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watched_folders.h"
#include "core/runtime/app_runtime.h"
#include "platform/fs_events.h"

namespace fs = std::filesystem;
using namespace quillmar;

namespace {

// Reads the kernel's status text one key at a time. A line with another key is skipped up to its
// newline, so the next read starts on a key again. The value is in KiB, and 0 comes back if the
// field is not found.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long value = 0;
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// User plus system time of the whole process, summed over its threads, so the difference of two
// calls covers the watcher's threads as well as the caller's.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Spreads the folders over at most 100 packs by remainder: folder 205 becomes Pack005/Folder00205.
// The default 10,000 folders give 100 packs of 100, which is 10,101 directories with the packs and
// the root counted.
void make_tree(const fs::path& root, int folders, int files_per_folder) {
  const int top = 100;
  for (int i = 0; i < folders; ++i) {
    const fs::path dir = root / fmt::format("Pack{:03}", i % top) / fmt::format("Folder{:05}", i);
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, leaving an empty file and
    // no open descriptor behind.
    for (int f = 0; f < files_per_folder; ++f) std::ofstream(dir / fmt::format("sound{:02}.wav", f));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int folders = 10000;
  int files_per_folder = 10;
  int idle_seconds = 60;
  std::string keep;
  // Arguments are taken in pairs of flag and value. A last flag without a value is ignored, and so
  // is an unknown flag together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--folders") folders = std::atoi(argv[i + 1]);
    if (flag == "--files-per-folder") files_per_folder = std::atoi(argv[i + 1]);
    if (flag == "--idle-seconds") idle_seconds = std::atoi(argv[i + 1]);
    if (flag == "--keep") keep = argv[i + 1];
  }

  const fs::path base = keep.empty() ? fs::temp_directory_path() / fmt::format("quillmar-watch-bench-{}", ::getpid())
                                     : fs::path(keep);
  const fs::path root = base / "Library";
  // A tree that is already there is used as it stands, so the folder and file counts matter only
  // when it is made here.
  if (!fs::exists(root)) {
    const auto start = std::chrono::steady_clock::now();
    make_tree(root, folders, files_per_folder);
    fmt::print("tree: {} folders, {} files made in {:.1f} s\n", folders, folders * files_per_folder,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }

  auto db = db::AppDb::open_at(base / "bench.db");
  if (!db) {
    fmt::print(stderr, "cannot open library: {}\n", db.error());
    return 1;
  }
  (void)db::add_watched_folder_with_locator(**db, root.string(), std::nullopt);
  (void)db::set_folder_watch_enabled(**db, true);
  auto manager = std::make_shared<FolderWatchManager>();
  const auto app = app_runtime::AppHandle::builder().manage(*db).manage(manager).build();

  // Taken once the library and the application handle exist, so their memory is not charged to the
  // watcher.
  const long rss_before = rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto rebuilt = manager->set_enabled(app, **db, true);
  const double setup = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!rebuilt) {
    fmt::print(stderr, "watch set-up failed: {}\n", rebuilt.error());
    return 1;
  }
  const std::size_t watches = manager->with_runtime(
      [](folder_watch::FolderWatchRuntime& runtime) { return runtime.watcher ? runtime.watcher->watch_count() : 0; });
  const long rss_after = rss_kib();
  fmt::print("watch set-up (rebuild, resolve, tree walk, threads): {:.3f} s\n", setup);
  fmt::print("kernel watches: {} (limit {})\n", watches, platform::inotify_max_user_watches().value_or(0));
  // Growth of 5,000 KiB over 10,000 watches prints 512 bytes per watch. With no watches the
  // division is skipped and 0 is printed.
  fmt::print("process memory for the watcher: {} KiB ({:.0f} bytes per watch); the kernel adds about 1 KiB per "
             "watch outside the process\n",
             rss_after - rss_before, watches ? 1024.0 * static_cast<double>(rss_after - rss_before) / watches : 0.0);

  const double cpu_start = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double idle_cpu = cpu_seconds() - cpu_start;
  // 0.006 s of CPU over 60 s prints 0.0100 %, where 100 % is one core kept busy. The lower bound
  // of 1 avoids dividing by zero when the idle time is 0.
  fmt::print("CPU while idle over {} s: {:.4f} s ({:.4f} %)\n", idle_seconds, idle_cpu,
             100.0 * idle_cpu / std::max(1, idle_seconds));

  (void)manager->set_enabled(app, **db, false);
  if (keep.empty()) fs::remove_all(base);
  return 0;
}
