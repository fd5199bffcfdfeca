// One backup of a library file, as the backup command makes it: VACUUM INTO a new file
// and the two quick checks. bench/library_backup_bench.sh runs it beside sqlite3's own
// VACUUM INTO on the same file.
//
//   library_backup_bench LIB
//
// Opens LIB (its schema must be current, so nothing migrates), writes the backup into a
// scratch folder under $TMPDIR (removed at exit) and prints the milliseconds of the open
// and of the backup. Then, for where the time goes, it does each step of a backup on its
// own into a second file and prints each one's milliseconds: the copy (VACUUM INTO), the
// check of the source and of the copy (each alone, then side by side as the backup runs
// them), the flush of the copy, its rename with the folder's flush, the record of the
// folder in use and the sweep for a killed run's files. Nothing in LIB changes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/db/backup.h"
#include "core/db/connection.h"
#include "core/db/files.h"
#include "core/db/operations_in_progress.h"
#include "core/db/schema_inspection.h"

namespace fs = std::filesystem;
namespace db = quillmar::db;

namespace {

template <typename F>
double timed_ms(F&& f) {
  const auto started = std::chrono::steady_clock::now();
  f();
  return quillmar::clock::elapsed_ms(started);
}

void need(const quillmar::Result<void>& done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", what, done.error().c_str());
    std::exit(1);
  }
}

void fsync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    std::fprintf(stderr, "fsync %s failed\n", path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// Each step of a backup on its own, on the library's write connection.
void print_steps(const quillmar::AppDb& library, const fs::path& folder) {
  const fs::path copy = folder / "steps.db";
  library.with_connection([&](const db::Connection& conn) {
    auto replaced = db::set_connection_pragmas(conn, {{"cache_size", db::SCAN_PAGE_CACHE_SIZE}});
    if (!replaced) {
      std::fprintf(stderr, "cache: %s\n", replaced.error().c_str());
      std::exit(1);
    }
    const double copy_ms = timed_ms([&] {
      need(conn.exec(fmt::format("VACUUM main INTO {}", db::sqlite_string_literal(copy.native()))), "copy");
    });
    auto check = [](const db::Connection& c) {
      auto row = db::quick_check_first_row(c);
      if (!row || *row != "ok") {
        std::fprintf(stderr, "quick_check: %s\n", row ? row->c_str() : row.error().c_str());
        std::exit(1);
      }
    };
    auto check_copy = [&] {
      auto read = db::open_configured_read_connection(copy, "backup", db::MmapPolicy::Off);
      if (!read) {
        std::fprintf(stderr, "open copy: %s\n", read.error().c_str());
        std::exit(1);
      }
      check(*read);
    };
    const double source_ms = timed_ms([&] { check(conn); });
    const double copy_check_ms = timed_ms(check_copy);
    const double both_ms = timed_ms([&] {
      auto other = std::async(std::launch::async, check_copy);
      check(conn);
      other.get();
    });
    db::restore_connection_pragmas(conn, *replaced);
    const double flush_ms = timed_ms([&] { fsync_path(copy, O_RDONLY); });
    const double rename_ms = timed_ms([&] {
      fs::rename(copy, folder / "steps-named.db");
      fsync_path(folder, O_RDONLY | O_DIRECTORY);
    });
    // The record of the folder in use (written and flushed, then again without the line)
    // and the sweep for what a killed run left.
    const double record_ms = timed_ms([&] { const db::OperationFolderRecord in_progress(folder); });
    const double sweep_ms = timed_ms([&] { db::remove_stale_library_operation_files(folder); });
    fmt::print("steps_ms copy={:.0f} source_check={:.0f} copy_check={:.0f} checks_side_by_side={:.0f} flush={:.0f} "
               "rename={:.0f} record={:.0f} sweep={:.0f}\n",
               copy_ms, source_ms, copy_check_ms, both_ms, flush_ms, rename_ms, record_ms, sweep_ms);
  });
}

}  // namespace


int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: library_backup_bench LIB\n");
    return 2;
  }
  const fs::path library = argv[1];
  quillmar::bench::ScratchDir scratch("quillmar-backup-bench");
  quillmar::bench::point_home_into(scratch.path());
  // No in-memory index build running beside the backup.
  setenv("QUILLMAR_ASSET_QUERY_BACKEND", "sql", 1);

  const auto open_started = std::chrono::steady_clock::now();
  auto db = quillmar::AppDb::open_at(library);
  if (!db) {
    std::fprintf(stderr, "open %s: %s\n", library.c_str(), db.error().c_str());
    return 1;
  }
  const auto open_ms = quillmar::clock::elapsed_ms(open_started);

  const auto backup_started = std::chrono::steady_clock::now();
  auto backup = (*db)->backup_to_directory(scratch.path() / "backups");
  if (!backup) {
    std::fprintf(stderr, "backup: %s\n", backup.error().c_str());
    return 1;
  }
  const auto backup_ms = quillmar::clock::elapsed_ms(backup_started);
  std::error_code ec;
  fmt::print("open_ms={} backup_ms={} size_bytes={}\n", open_ms, backup_ms, fs::file_size(backup->path, ec));
  if (std::getenv("QUILLMAR_BACKUP_BENCH_STEPS") != nullptr) print_steps(**db, scratch.path());
  return 0;
}
