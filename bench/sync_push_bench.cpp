// One push of a library into a sync folder, as the sync command makes it: a checked
// VACUUM INTO snapshot as the payload, the waveform cache copied, the sidecar written.
// bench/sync_push_bench.sh runs it beside `cp` + `sync` of the same file.
//
//   sync_push_bench LIB
//
// Copies LIB into a scratch folder under $TMPDIR first (untimed; the push records its
// folder in the library, and LIB must not change), opens the copy, pushes it into the
// scratch folder's "Sync" and prints the milliseconds of the push and the payload size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/lifecycle/sync_push_pull.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sync_push_bench LIB\n");
    return 2;
  }
  const fs::path library = argv[1];
  quillmar::bench::ScratchDir scratch("quillmar-sync-push-bench");
  quillmar::bench::point_home_into(scratch.path());
  // No in-memory index build running beside the push.
  setenv("QUILLMAR_ASSET_QUERY_BACKEND", "sql", 1);

  const fs::path local = scratch.path() / "Databases" / "Studio.db";
  std::error_code ec;
  fs::create_directories(local.parent_path(), ec);
  fs::copy_file(library, local, ec);
  if (ec) {
    std::fprintf(stderr, "copy %s: %s\n", library.c_str(), ec.message().c_str());
    return 1;
  }
  auto db = quillmar::AppDb::open_at(local);
  if (!db) {
    std::fprintf(stderr, "open %s: %s\n", local.c_str(), db.error().c_str());
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  auto pushed = quillmar::db::sync_push_to_folder_with_target_name(**db, scratch.path() / "Sync", std::nullopt);
  if (!pushed) {
    std::fprintf(stderr, "push: %s\n", pushed.error().c_str());
    return 1;
  }
  const auto push_ms = quillmar::clock::elapsed_ms(started);
  fmt::print("push_ms={} size_bytes={}\n", push_ms, fs::file_size(scratch.path() / "Sync" / "Studio.db", ec));
  return 0;
}
