// One backup of a library file, as the backup command makes it: VACUUM INTO a new file
// and the two quick checks. bench/library_backup_bench.sh runs it beside sqlite3's own
// VACUUM INTO on the same file.
//
//   library_backup_bench LIB
//
// Opens LIB (its schema must be current, so nothing migrates), writes the backup into a
// scratch folder under $TMPDIR (removed at exit) and prints the seconds of the open and
// of the backup. Nothing in LIB changes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/db/files.h"

namespace fs = std::filesystem;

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
  return 0;
}
