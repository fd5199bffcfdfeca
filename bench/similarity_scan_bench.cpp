// The similarity query's cosine top-40 over a library of generated random unit vectors,
// and the search's own score over the same library (`library_similarity_top_k`: the
// library's spread read in one pass of the rows, then every vector compared with the
// query; few random vectors pass its floor), against the floors they cannot beat: a raw SQLite read of the same BLOBs
// ("SELECT vec FROM asset_embedding" on a read connection) and a bare in-memory loop of the
// same number of 64-float dot products. Then the same with 4 busy threads beside it, and a
// list page of the library served alone and while scans run back to back.
//
//   build/bench/similarity_scan_bench [--rows=N] [--queries=N] [--data=DIR] 2>/dev/null
//
// --rows (default 1,000,000) assets, each with a vector; --queries (default 100) timed
// queries, after one untimed first pass; --data keeps the generated library in DIR and
// reuses it next time (else a scratch folder, removed at the end). Prints p50/p95 in ms.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "core/db/app_db.h"
#include "core/query/asset_list_pages.h"
#include "core/similarity/ai_search_embedding.h"
#include "core/sqlite/sqlite.h"

namespace {
namespace fs = std::filesystem;
namespace store = quillmar::ai_search_embedding;
using Clock = std::chrono::steady_clock;
using quillmar::bench::percentiles;

[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<float> random_unit(std::mt19937& generator) {
  std::normal_distribution<float> normal;
  std::vector<float> v(64);
  float squares = 0.0f;
  for (float& c : v) {
    c = normal(generator);
    squares += c * c;
  }
  const float norm = std::sqrt(squares);
  for (float& c : v) c /= norm;
  return v;
}

void fill(const quillmar::db::AppDb& db, int rows) {
  std::mt19937 generator(42);
  auto done = db.with_connection([&](const quillmar::db::Connection& conn) -> quillmar::Result<void> {
    constexpr int kBatch = 50'000;
    for (int start = 0; start < rows; start += kBatch) {
      auto tx = quillmar::db::Transaction::begin(conn, "BEGIN IMMEDIATE");
      if (!tx) return quillmar::err(tx.error());
      auto asset = conn.prepare(
          "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) "
          "VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now'), 'ok')");
      auto vector = conn.prepare(
          "INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at, fail_count) "
          "VALUES (?1, ?2, 64, 'quillmar-acoustic-v1', 1, 0)");
      if (!asset) return quillmar::err(asset.error());
      if (!vector) return quillmar::err(vector.error());
      for (int n = start; n < std::min(rows, start + kBatch); ++n) {
        const std::string id = fmt::format("bench-{:08}", n);
        const std::string path = fmt::format("/bench/lib/{:04}/{}.wav", n / 1000, id);
        if (auto r = asset->run_with(id, std::int64_t{n + 1}, path, id + ".wav"); !r) return r;
        const auto blob = store::encode_vector(random_unit(generator));
        vector->reset();
        if (auto r = vector->bind(1, id); !r) return r;
        if (auto r = vector->bind_blob(2, blob.data(), blob.size()); !r) return r;
        if (auto r = vector->run(); !r) return r;
      }
      if (auto r = tx->commit(); !r) return r;
      std::fprintf(stderr, "filled %d of %d\n", std::min(rows, start + kBatch), rows);
    }
    return {};
  });
  if (!done) fail("fill", done.error());
}

// The floor of the scan: every BLOB read through SQLite on a read connection.
double raw_read_ms(const quillmar::db::AppDb& db) {
  const auto start = Clock::now();
  std::size_t bytes = 0;
  auto read = db.with_search_read_connections(
      db.current_path(), "bench_raw_read", 1, [&](std::span<const quillmar::db::Connection> conns) {
        auto stmt = conns[0].prepare("SELECT vec FROM asset_embedding");
        if (!stmt) return quillmar::Result<void>(quillmar::err(stmt.error()));
        while (true) {
          auto row = stmt->step();
          if (!row) return quillmar::Result<void>(quillmar::err(row.error()));
          if (!*row) break;
          const void* blob = sqlite3_column_blob(stmt->get(), 0);
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 0)) + (blob != nullptr ? 0 : 1);
        }
        return quillmar::Result<void>();
      });
  if (!read) fail("raw read", read.error());
  if (bytes == 0) fail("raw read", "no rows");
  return ms_since(start);
}

constexpr std::string_view kJoinedStatement =
    "SELECT asset_embedding.asset_id, assets.path, asset_embedding.vec, asset_embedding.dim "
    "FROM asset_embedding JOIN assets ON assets.id = asset_embedding.asset_id "
    "WHERE (?1 IS NULL OR asset_embedding.asset_id != ?1) AND asset_embedding.dim = ?2 "
    "AND asset_embedding.model_version = ?3 AND length(asset_embedding.vec) > 0 "
    "AND assets.deleted_at IS NULL AND assets.parse_status != 'placeholder'";
constexpr std::string_view kVectorStatement = "SELECT asset_id, vec FROM asset_embedding NOT INDEXED WHERE dim = ?1";

// One statement of the scan alone: every row stepped and its id and vector read, nothing
// computed. `blob_column`: where the vector is.
double statement_ms(const quillmar::db::AppDb& db, std::string_view sql, int blob_column) {
  const auto start = Clock::now();
  std::size_t bytes = 0;
  auto read = db.with_search_read_connections(
      db.current_path(), "bench_statement", 1, [&](std::span<const quillmar::db::Connection> conns) {
        auto stmt = conns[0].prepare(sql);
        if (!stmt) return quillmar::Result<void>(quillmar::err(stmt.error()));
        if (sqlite3_bind_parameter_count(stmt->get()) == 1) {
          if (auto b = stmt->bind(1, std::int64_t{64}); !b) return b;
        } else if (auto b = stmt->bind_all(quillmar::db::Null{}, std::int64_t{64}, "quillmar-acoustic-v1"); !b) {
          return b;
        }
        while (true) {
          auto row = stmt->step();
          if (!row) return quillmar::Result<void>(quillmar::err(row.error()));
          if (!*row) break;
          for (int c = 0; c < blob_column; ++c) (void)sqlite3_column_text(stmt->get(), c);
          (void)sqlite3_column_blob(stmt->get(), blob_column);
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), blob_column));
        }
        return quillmar::Result<void>();
      });
  if (!read) fail("statement", read.error());
  if (bytes == 0) fail("statement", "no rows");
  return ms_since(start);
}

// The memory floor: the same number of 64-float dot products over vectors in memory.
double memory_loop_ms(const std::vector<float>& all, const std::vector<float>& query, std::vector<float>& scores) {
  const auto start = Clock::now();
  const std::size_t rows = all.size() / 64;
  for (std::size_t r = 0; r < rows; ++r) {
    const float* v = all.data() + r * 64;
    float dot = 0.0f;
    for (std::size_t i = 0; i < 64; ++i) dot += query[i] * v[i];
    scores[r] = dot;
  }
  const double ms = ms_since(start);
  if (std::isnan(scores[rows / 2])) fail("memory loop", "NaN");
  return ms;
}

struct Figures {
  double first = 0.0;
  quillmar::bench::Figures spread{};
};

// The cosine top-40, or with `library` the search's own score.
Figures time_queries(const quillmar::db::AppDb& db, const std::vector<std::vector<float>>& queries,
                     bool library = false) {
  Figures out;
  std::vector<double> ms;
  for (std::size_t i = 0; i <= queries.size(); ++i) {
    const auto& q = queries[i % queries.size()];
    const auto start = Clock::now();
    auto hits = library ? store::library_similarity_top_k(db, q, std::nullopt, 40)
                        : store::cosine_top_k(db, q, std::nullopt, 40);
    const double took = ms_since(start);
    if (!hits) fail("query", hits.error());
    if (!library && hits->size() != 40) fail("query", "fewer than 40 hits");
    if (i == 0) {
      out.first = took;
    } else {
      ms.push_back(took);
    }
  }
  out.spread = percentiles(ms);
  return out;
}

quillmar::bench::Figures time_list_pages(const quillmar::db::AppDb& db, int pages) {
  std::vector<double> ms;
  for (int i = 0; i < pages; ++i) {
    quillmar::db::AssetQueryPageDto page;
    page.limit = 500;
    const auto start = Clock::now();
    auto listed = quillmar::db::list_assets(db, page, {}, {});
    ms.push_back(ms_since(start));
    if (!listed) fail("list page", listed.error());
  }
  return percentiles(ms);
}

// What the command line asks for.
struct Options {
  int rows = 1'000'000;
  int query_count = 100;
  std::optional<fs::path> data;
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--rows=")) {
      o.rows = std::max(100, std::atoi(argv[i] + 7));
    } else if (arg.starts_with("--queries=")) {
      o.query_count = std::max(2, std::atoi(argv[i] + 10));
    } else if (arg.starts_with("--data=")) {
      o.data = fs::path(std::string(arg.substr(7)));
    } else {
      fail(arg, "unknown option (--rows=N --queries=N --data=DIR)");
    }
  }
  return o;
}

// The generated library of `rows` vectors in `folder`, made once and kept for the next run.
std::shared_ptr<quillmar::db::AppDb> open_library(const fs::path& folder, int rows) {
  fs::create_directories(folder);
  const fs::path library = folder / fmt::format("similarity-{}.db", rows);
  const fs::path complete = folder / fmt::format("similarity-{}.db.complete", rows);
  if (!fs::exists(complete)) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(library.native() + suffix, ec);
  }
  auto opened = quillmar::db::AppDb::open_at(library);
  if (!opened) fail("open", opened.error());
  std::shared_ptr<quillmar::db::AppDb> db = std::move(*opened);
  if (!fs::exists(complete)) {
    const auto start = Clock::now();
    fill(*db, rows);
    // As after an import: the planner's statistics, then the checkpoint.
    if (auto r = db->analyze_for_query_planner("bench"); !r) fail("analyze", r.error());
    if (auto r = db->checkpoint_wal("bench"); !r) fail("checkpoint", r.error());
    std::FILE* marker = std::fopen(complete.c_str(), "w");
    if (marker) std::fclose(marker);
    std::fprintf(stderr, "library of %d vectors made in %.1f s\n", rows, ms_since(start) / 1000.0);
  }
  return db;
}

// The floors of the scan: the raw read of the vectors, its statements alone (the pass over
// the vectors, and for comparison the vectors joined to their assets) and the loop over
// the same number of vectors in memory.
struct Floors {
  quillmar::bench::Figures raw;
  quillmar::bench::Figures memory;
  quillmar::bench::Figures vectors;  // the scan's pass over the vectors alone
  quillmar::bench::Figures joined;   // the vectors joined to their assets in one statement
};

struct Workload {
  std::vector<std::vector<float>> queries;
  std::vector<float> all;  // as many vectors as the library holds, in memory
  std::vector<float> scores;
};

Workload make_workload(int rows, int query_count) {
  Workload w;
  std::mt19937 generator(7);
  for (int i = 0; i < query_count; ++i) w.queries.push_back(random_unit(generator));
  w.all.resize(static_cast<std::size_t>(rows) * 64);
  for (int r = 0; r < rows; ++r) {
    const auto v = random_unit(generator);
    std::copy(v.begin(), v.end(), w.all.begin() + static_cast<std::ptrdiff_t>(r) * 64);
  }
  w.scores.resize(static_cast<std::size_t>(rows));
  return w;
}

Floors time_floors(quillmar::db::AppDb& db, Workload& w, int runs) {
  std::vector<double> raw, memory, vectors, joined;
  (void)raw_read_ms(db);
  for (int i = 0; i < runs; ++i) {
    raw.push_back(raw_read_ms(db));
    vectors.push_back(statement_ms(db, kVectorStatement, 1));
    joined.push_back(statement_ms(db, kJoinedStatement, 2));
    memory.push_back(memory_loop_ms(w.all, w.queries[static_cast<std::size_t>(i) % w.queries.size()], w.scores));
  }
  return {percentiles(raw), percentiles(memory), percentiles(vectors), percentiles(joined)};
}

void report(const char* label, const Figures& ours, const Figures& library, const Floors& f) {
  std::printf("%s\n", label);
  std::printf("  the scan's vector pass alone        p50 %8.1f ms   p95 %8.1f ms\n", f.vectors.p50, f.vectors.p95);
  std::printf("  the joined statement alone          p50 %8.1f ms   p95 %8.1f ms\n", f.joined.p50, f.joined.p95);
  std::printf("  top-40 query   first %8.1f ms   p50 %8.1f ms   p95 %8.1f ms\n", ours.first, ours.spread.p50,
              ours.spread.p95);
  std::printf("  the search's own score  first %8.1f ms   p50 %8.1f ms   p95 %8.1f ms\n", library.first,
              library.spread.p50, library.spread.p95);
  std::printf("  raw BLOB read                       p50 %8.1f ms   p95 %8.1f ms\n", f.raw.p50, f.raw.p95);
  std::printf("  memory loop                         p50 %8.1f ms   p95 %8.1f ms\n", f.memory.p50, f.memory.p95);
  std::printf("  p95 ratio: query / raw read %.2f (goal <= 1.2), query / memory loop %.1f, "
              "vector pass / raw read %.2f, joined statement / raw read %.2f\n",
              ours.spread.p95 / f.raw.p95, ours.spread.p95 / f.memory.p95, f.vectors.p95 / f.raw.p95,
              f.joined.p95 / f.raw.p95);
  std::printf("  p95 ratio: the search's own score / raw read %.2f, / top-40 cosine %.2f\n",
              library.spread.p95 / f.raw.p95, library.spread.p95 / ours.spread.p95);
}

// A list page alone, then while queries run back to back on another thread.
void time_pages_during_scans(quillmar::db::AppDb& db, const std::vector<std::vector<float>>& queries) {
  const auto alone = time_list_pages(db, 30);
  std::atomic<bool> stop{false};
  std::atomic<int> scans{0};
  std::thread scanner([&] {
    std::size_t i = 0;
    while (!stop.load()) {
      if (auto hits = store::cosine_top_k(db, queries[i++ % queries.size()], std::nullopt, 40); !hits) {
        fail("query", hits.error());
      }
      scans.fetch_add(1);
    }
  });
  // Let the first scan get under way before the pages are timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto during = time_list_pages(db, 200);
  stop.store(true);
  scanner.join();
  std::printf("list page (500 rows)  alone p50 %.1f ms p95 %.1f ms; during scans p50 %.1f ms p95 %.1f ms (%d scans)\n",
              alone.p50, alone.p95, during.p50, during.p95, scans.load());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  quillmar::bench::ScratchDir scratch("quillmar-similarity-scan-bench");
  quillmar::bench::point_home_into(scratch.path());
  const std::shared_ptr<quillmar::db::AppDb> db = open_library(options.data ? *options.data : scratch.path(), options.rows);
  Workload workload = make_workload(options.rows, options.query_count);

  std::printf("%d stored vectors, %d queries\n", options.rows, options.query_count);
  const Figures quiet = time_queries(*db, workload.queries);
  const Figures quiet_library = time_queries(*db, workload.queries, true);
  report("quiet machine", quiet, quiet_library, time_floors(*db, workload, 30));
  {
    quillmar::bench::BusyThreads busy(4);
    const auto& q = workload.queries;
    const std::vector<std::vector<float>> some(q.begin(), q.begin() + std::min(30, options.query_count));
    const Figures loaded = time_queries(*db, some);
    const Figures loaded_library = time_queries(*db, some, true);
    report("4 busy threads beside it", loaded, loaded_library, time_floors(*db, workload, 15));
  }
  time_pages_during_scans(*db, workload.queries);
  return 0;
}
