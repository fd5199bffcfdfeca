// Waveform cache lookups of one list page: 500 catalogued files, each cached at 300, 600
// and 1200 bins (stereo), looked up in one batch at the best stored width, as the list
// rows ask for them. Goal: a 500-row batch within 5 ms.
//
//   build/bench/waveform_cache_bench 2>/dev/null
//
// BM_AnyResolutionRows: the library layer's batch (candidate statement, one query per
// row, no blob decoding), then its two parts alone (BM_StoreAnyResolution,
// BM_Candidates). BM_ListPeaks: the list's call, which also turns every row's
// blob into peaks. HOME and the XDG folders point into a temporary folder; each batch
// writes one diagnostic line to standard error.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/annotations/waveform_cache_rows.h"
#include "core/catalogue/file_signatures.h"
#include "core/db/app_db.h"
#include "core/cached_peaks/waveform_commands.h"
#include "tests/support/library_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;

constexpr int kRows = 500;

struct CachedLibrary {
  bench::ScratchDir dir{"quillmar-waveform-cache-bench"};
  std::shared_ptr<db::AppDb> db;
  std::vector<std::string> paths;

  CachedLibrary() {
    bench::point_home_into(dir.path());
    auto opened = db::AppDb::open_at(dir.path() / "lib.db");
    if (!opened) {
      fmt::print(stderr, "open: {}\n", opened.error());
      std::exit(1);
    }
    db = *opened;
    fs::create_directories(dir.path() / "sfx");
    for (int i = 0; i < kRows; ++i) {
      const fs::path file = dir.path() / "sfx" / fmt::format("take_{:03}.wav", i);
      FILE* out = std::fopen(file.c_str(), "wb");
      std::fputs("RIFF", out);
      std::fclose(out);
      const auto signature = db::file_signature(file);
      quillmar::testing::insert_asset_row(*db, fmt::format("asset-{}", i), file.string(),
                                {{"file_size", std::to_string(signature->file_size)},
                                 {"file_mtime", std::to_string(signature->file_mtime)}});
      paths.push_back(file.string());
      for (const int width : {300, 600, 1200}) {
        waveform::WaveformPeaks peaks;
        peaks.duration = 2.0 + i % 20;
        peaks.sample_rate = 48000;
        peaks.peaks.assign(2, std::vector<float>(static_cast<std::size_t>(width), 0.5f));
        db::WaveformCacheDto row;
        row.path = file.string();
        row.duration = peaks.duration;
        row.sample_rate = 48000;
        row.channels = 2;
        row.resolution = width;
        row.peaks_blob = waveform_commands::peaks_to_blob_u16(peaks.peaks);
        if (auto saved = db::save_waveform_cache_inner(*db, row, file); !saved) {
          fmt::print(stderr, "save: {}\n", saved.error());
          std::exit(1);
        }
      }
    }
  }
};

CachedLibrary& library() {
  static CachedLibrary instance;
  return instance;
}

void BM_AnyResolutionRows(benchmark::State& state) {
  auto& lib = library();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto rows = db::get_waveform_cache_batch_any_resolution(*lib.db, lib.paths, std::nullopt);
    hits = rows ? rows->size() : 0;
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(hits);
}
BENCHMARK(BM_AnyResolutionRows)->Unit(benchmark::kMillisecond);

// The store's part alone: candidates prepared once, then the 500 single-row queries.
void BM_StoreAnyResolution(benchmark::State& state) {
  auto& lib = library();
  auto candidates = lib.db->with_connection([&](const db::Connection& conn) {
    return db::load_waveform_cache_asset_candidates(conn, lib.paths, std::nullopt, false);
  });
  for (auto _ : state) {
    auto rows = lib.db->with_waveform_cache(
        [&](const WaveformCacheStore& store) { return store.get_batch_any_resolution(*candidates, false); });
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_StoreAnyResolution)->Unit(benchmark::kMillisecond);

// The catalogue's part alone: the candidate statement over 500 keys.
void BM_Candidates(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto candidates = lib.db->with_connection([&](const db::Connection& conn) {
      return db::load_waveform_cache_asset_candidates(conn, lib.paths, std::nullopt, false);
    });
    benchmark::DoNotOptimize(candidates);
  }
}
BENCHMARK(BM_Candidates)->Unit(benchmark::kMillisecond);

void BM_ListPeaks(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto peaks = waveform_commands::load_cached_peaks_batch_no_verify_any_resolution(*lib.db, lib.paths);
    benchmark::DoNotOptimize(peaks);
  }
}
BENCHMARK(BM_ListPeaks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
