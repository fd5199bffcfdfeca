// The library session document at its limits: 64 tabs, each with 10,000 selected and
// 10,000 collapsed paths, and 200 history entries. At that size the window writes and
// reads it on workers (session_window_bench times the window's side), but both should
// stay linear in the number of paths (run: build/bench/session_document_bench). The
// in-memory sort of a similarity result list is measured beside it, by cell text (the
// costliest rule).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/query/asset_rows.h"
#include "gui/models/row_sort.h"
#include "bench/session_fixture.h"
#include "gui/models/session_state.h"

namespace {

using quillmar::session_state::LibrarySessionState;


void BM_WriteSession(benchmark::State& state) {
  const auto s = quillmar::bench::session_at_size(64, static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = quillmar::session_state::to_json(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(state.range(0) * 64);
}
BENCHMARK(BM_WriteSession)->RangeMultiplier(10)->Range(10, 10'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ReadSession(benchmark::State& state) {
  const std::string text = quillmar::session_state::to_json(quillmar::bench::session_at_size(64, static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmar::session_state::load(text, std::nullopt, std::nullopt, "All", "#00A497"));
  }
  state.SetComplexityN(state.range(0) * 64);
}
BENCHMARK(BM_ReadSession)->RangeMultiplier(10)->Range(10, 10'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_SortRowsByCellText(benchmark::State& state) {
  std::vector<quillmar::db::AssetRowDto> rows(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].description = fmt::format("Ωmega rain take {} on the ROOF", (i * 7919) % rows.size());
  }
  // Each pass turns the previous order round, so no pass finds its rows sorted already.
  bool ascending = true;
  for (auto _ : state) {
    quillmar::app::sort_list_rows(rows, "Description", ascending);
    ascending = !ascending;
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SortRowsByCellText)->RangeMultiplier(4)->Range(64, 4096)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
