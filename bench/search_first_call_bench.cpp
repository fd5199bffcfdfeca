// What a search's first call of a text costs on this process's connections against its warm
// calls: the window road's first page (100 rows) on the query engine bench's library, each
// text's first call, then the median of three more, with the minor page faults and the
// search connections open to the file after each.
//
// Rounds: "fresh" (each text's first call in a process that has searched none of them),
// "again" (each text once more after all the others, as the window road's engine figure
// takes it), then the same after searches on a second AppDb ("other db") and each text after
// a commit by another connection ("after write", as the window's session save). --loop
// searches one text --times over, each after such a commit with --write=1 (for a profiler).
// The library is written to: the bench works on a copy of the cached one.
//
//   build/bench/search_first_call_bench [--cache=DIR] [--loop=TEXT [--write=1] [--times=200]]
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/bench_support.h"
#include "bench/query_library.h"
#include "core/db/app_db.h"
#include "core/query/asset_query.h"
#include "core/query/asset_search_pages.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kProgram = "search_first_call_bench";
constexpr std::size_t kLibraryRows = 100000;

const std::vector<std::string> kTexts = {"thunder", "door", "dog bark", "rain", "雷声", "木门", "狗叫", "海浪", "玻璃", "魔法"};

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return fmt::format("{}, {}, {}", one, five, fifteen);
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Open descriptors of this process on `file` (each SQLite connection holds one).
int open_descriptors_on(const fs::path& file) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == file) ++n;
  }
  return n;
}

struct Call {
  double ms = 0;
  long faults = 0;
};

Call timed_search(const db::AppDb& db, const std::string& text) {
  db::AssetQueryPageDto page;
  page.limit = 100;
  page.offset = 0;
  const long faults = minor_faults();
  const auto start = Clock::now();
  auto result = db::search_assets_at_generation(db, text, {}, {}, page, {}, db::asset_query_generation());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!result) bench::fail(kProgram, text, result.error());
  return {ms, minor_faults() - faults};
}

// A commit by another connection to a table no search reads, as the window's session save.
void write_elsewhere(const fs::path& library) {
  sqlite3* conn = nullptr;
  if (sqlite3_open(library.c_str(), &conn) != SQLITE_OK) bench::fail(kProgram, library.native(), "cannot open");
  sqlite3_busy_timeout(conn, 5000);
  char* error = nullptr;
  if (sqlite3_exec(conn, "INSERT OR REPLACE INTO meta(key, value) VALUES('search_first_call_bench', 'x')", nullptr,
                   nullptr, &error) != SQLITE_OK) {
    bench::fail(kProgram, "write", error ? error : "failed");
  }
  sqlite3_close(conn);
}

void round(const char* name, const db::AppDb& db, const fs::path& library, bool write_first = false) {
  std::printf("%s\n", name);
  for (const auto& text : kTexts) {
    if (write_first) write_elsewhere(library);
    const Call first = timed_search(db, text);
    std::array<Call, 3> warm{timed_search(db, text), timed_search(db, text), timed_search(db, text)};
    std::sort(warm.begin(), warm.end(), [](const Call& a, const Call& b) { return a.ms < b.ms; });
    std::printf("  %-10s first %6.2f ms %6ld faults   warm %6.2f ms %6ld faults   %d descriptors\n", text.c_str(),
                first.ms, first.faults, warm[1].ms, warm[1].faults, open_descriptors_on(library));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path cache = fs::absolute(bench::text_option(argc, argv, "--cache").value_or(
      (fs::temp_directory_path() / "quillmar-window-road-bench").native()));
  fs::create_directories(cache);
  bench::ScratchDir scratch("search-first-call-bench");
  bench::point_home_into(scratch.path());
  fs::path library = cache / "quillmar-query-engine-bench" / fmt::format("library-{}.db", kLibraryRows);
  if (!fs::exists(library)) library = bench::build_library_with_query_bench(kProgram, argv[0], kLibraryRows, cache);
  // The library is written to: a copy of the cached one.
  const fs::path copy = scratch.path() / library.filename();
  fs::copy_file(library, copy);
  library = copy;
  auto opened = db::AppDb::open_at(library);
  if (!opened) bench::fail(kProgram, library.native(), opened.error());
  const auto& db = **opened;
  if (const auto text = bench::text_option(argc, argv, "--loop")) {
    const bool write = bench::numeric_option(argc, argv, "--write", 0) != 0;
    std::vector<double> times;
    long faults = 0;
    for (std::size_t i = 0; i < bench::numeric_option(argc, argv, "--times", 200); ++i) {
      if (write) write_elsewhere(library);
      const Call call = timed_search(db, *text);
      times.push_back(call.ms);
      faults += call.faults;
    }
    std::sort(times.begin(), times.end());
    std::printf("%s%s: median %.2f ms, p90 %.2f ms, %.0f faults a search\n", text->c_str(), write ? " after a write" : "",
                times[times.size() / 2], times[times.size() * 9 / 10], static_cast<double>(faults) / static_cast<double>(times.size()));
    return 0;
  }
  std::printf("%s: %zu assets, machine load %s\n", kProgram.data(), kLibraryRows, load_average().c_str());
  round("fresh", db, library);
  round("again", db, library);
  {
    auto other = db::AppDb::open_at(library);
    if (!other) bench::fail(kProgram, library.native(), other.error());
    for (const auto& text : kTexts) (void)timed_search(**other, text);
  }
  round("other db", db, library);
  round("after write", db, library, true);
  return 0;
}
