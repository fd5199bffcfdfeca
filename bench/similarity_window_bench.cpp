// A similarity search from an external file as the window runs it — the backend's worker,
// the core's query, the hits' rows read back and the results list replaced — against the
// core's query alone on the same index: how much of the wait is the window's.
//
//   build/bench/similarity_window_bench [--rows=N] [--queries=N] 2>/dev/null
//
// --rows (default 100,000) assets, each with a 64-dimension vector; --queries (default 50)
// timed searches of each kind, after one untimed first pass. Prints p50/p95 in ms and the
// ratio of the window's road to the core's search.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/app_db.h"
#include "core/similarity/ai_search_commands.h"
#include "core/similarity/ai_search_embedding.h"
#include "gui/app/ai_ticks.h"
#include "gui/app/app_state.h"
#include "gui/app/similarity_driver.h"
#include "gui/backend/backend.h"
#include "platform/audio_output.h"

namespace {
namespace fs = std::filesystem;
namespace store = quillmar::ai_search_embedding;
using namespace quillmar;
using Clock = std::chrono::steady_clock;

// The texts are string_views, which need not end in a null, so each is printed with its length
// through %.*s. The function never returns, so callers can use a result right after testing it.
[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data());
  std::exit(1);
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Draws 64 normal values and divides each by the vector's length, which gives a random direction
// of length 1. The squares of 64 such values add up to about 64, so the divisor is near 8 and a
// typical component ends near 0.125.
std::vector<float> random_unit(std::mt19937& generator) {
  std::normal_distribution<float> normal;
  std::vector<float> v(64);
  float squares = 0.0f;
  for (float& c : v) {
    c = normal(generator);
    squares += c * c;
  }
  for (float& c : v) c /= std::sqrt(squares);
  return v;
}

// Inserts assets start to end - 1, each with its vector, in one transaction. Both statements are
// prepared once and reused for each row. Any error returns before the commit at the end is
// reached.
Result<void> fill_batch(const db::Connection& conn, int start, int end, std::mt19937& generator) {
  auto tx = db::Transaction::begin(conn, "BEGIN IMMEDIATE");
  if (!tx) return err(tx.error());
  auto asset = conn.prepare(
      "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now'), 'ok')");
  auto vector = conn.prepare(
      "INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at, fail_count) "
      "VALUES (?1, ?2, 64, 'quillmar-acoustic-v1', 1, 0)");
  if (!asset) return err(asset.error());
  if (!vector) return err(vector.error());
  for (int n = start; n < end; ++n) {
    // The number is padded to eight digits and the folder changes every 1,000 files: n = 1234
    // gives /bench/lib/0001/bench-00001234.wav. The local id is n + 1, so it starts at 1.
    const std::string id = fmt::format("bench-{:08}", n);
    const std::string path = fmt::format("/bench/lib/{:04}/{}.wav", n / 1000, id);
    if (auto r = asset->run_with(id, std::int64_t{n + 1}, path, id + ".wav"); !r) return r;
    // The blob is a named local so that the bytes behind the bound pointer still exist when run()
    // executes the insert.
    const auto blob = store::encode_vector(random_unit(generator));
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the binds.
    vector->reset();
    if (auto r = vector->bind(1, id); !r) return r;
    if (auto r = vector->bind_blob(2, blob.data(), blob.size()); !r) return r;
    if (auto r = vector->run(); !r) return r;
  }
  return tx->commit();
}

void fill(const db::AppDb& db, int rows) {
  // The seed is fixed and one generator serves all batches, so a given row count gets the same
  // vectors on every run and no batch repeats the sequence of the one before.
  std::mt19937 generator(42);
  auto done = db.with_connection([&](const db::Connection& conn) -> Result<void> {
    constexpr int kBatch = 50'000;
    // With 120,000 rows the batches are 0 to 50,000, 50,000 to 100,000 and 100,000 to 120,000; the
    // min cuts the last one short.
    for (int start = 0; start < rows; start += kBatch) {
      if (auto r = fill_batch(conn, start, std::min(rows, start + kBatch), generator); !r) return r;
    }
    return {};
  });
  if (!done) fail("fill", done.error());
}

// Half a second of noise as a 16-bit mono WAV file: the query.
void write_query_file(const fs::path& path) {
  constexpr std::uint32_t kRate = 44100, kFrames = 22050;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) fail("query file", path.string());
  const auto put32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, out); };
  const auto put16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, out); };
  std::fwrite("RIFF", 1, 4, out);
  // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of the format chunk, 8
  // of the data header, then the samples. Here that is 36 + 44,100 = 44,136.
  put32(36 + kFrames * 2);
  std::fwrite("WAVEfmt ", 1, 8, out);
  // Chunk length 16, PCM, one channel, sample rate, bytes per second (88,200), bytes per frame and
  // bits per sample. The comma operator runs the calls from left to right, which keeps the fields
  // in file order.
  put32(16), put16(1), put16(1), put32(kRate), put32(kRate * 2), put16(2), put16(16);
  std::fwrite("data", 1, 4, out);
  put32(kFrames * 2);
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> sample(-8000, 8000);
  // The cast keeps the bit pattern of a negative sample: -1 becomes 65535, the same two bytes.
  for (std::uint32_t i = 0; i < kFrames; ++i) put16(static_cast<std::uint16_t>(sample(generator)));
  std::fclose(out);
}

// The clock stops before the result is checked. The search asks for 40 hits and accepts no fewer,
// so a run with --rows below 40 ends here.
double core_search_ms(const app_runtime::AppHandle& app, const std::string& file) {
  const auto start = Clock::now();
  auto hits = ai_search_commands::ai_search_audio_query({.limit = 40, .asset_ref = file, .audio_path = file,
                                                         .start_sec = std::nullopt, .duration_sec = std::nullopt},
                                                        app);
  const double took = ms_since(start);
  if (!hits || hits->size() != 40) fail("core search", hits ? "fewer than 40 hits" : hits.error());
  return took;
}

// The hits' rows read back alone, as the window reads them.
double rows_read_ms(app::QuillmarApp& app) {
  // The paths come from the list that the last window search filled, so this must run after
  // window_search_ms. They are copied before the clock starts.
  std::vector<std::string> paths;
  for (const auto& row : app.list.rows) paths.push_back(row.path);
  const auto start = Clock::now();
  auto rows = app.backend->query().list_assets_for_paths(paths, backend::MetadataFields::omit);
  const double took = ms_since(start);
  if (!rows || rows->size() != paths.size()) fail("rows", rows ? "rows missing" : rows.error());
  return took;
}

// From the start of the search to the list showing its rows, polled as the frame loop does.
double window_search_ms(app::QuillmarApp& app, const std::string& file) {
  const auto start = Clock::now();
  app::start_similarity_query(app, file, file, std::nullopt);
  // search_rx stays set while the search is under way, and polling on this thread takes in the
  // answer. The second test skips the sleep once the answer has arrived; otherwise the sleep would
  // add at least 200 microseconds to the measured time.
  while (app.similarity.search_rx) {
    app::poll_ai_tasks(app);
    if (app.similarity.search_rx) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double took = ms_since(start);
  if (app.list.rows.size() != 40) fail("window search", app.status_message.value_or("fewer than 40 rows"));
  return took;
}

// Only the form name=value matches: --rows=500 gives 500, while "--rows 500" and --rowsize=5 leave
// the fallback. The first match wins, and atoi turns a value without leading digits into 0.
int flag_value(int argc, char** argv, std::string_view name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return std::atoi(argv[i] + name.size() + 1);
    }
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = flag_value(argc, argv, "--rows", 100'000);
  const int queries = flag_value(argc, argv, "--queries", 50);
  bench::ScratchDir scratch("quillmar-similarity-window");
  bench::point_home_into(scratch.path());
  const fs::path query = scratch.path() / "query.wav";
  write_query_file(query);

  app::QuillmarApp app;
  backend::BackendOptions options;
  options.playback.host = std::make_shared<platform::FakeAudioHost>();
  options.spawn_disk_keepalive = [](auto, auto) {};
  auto made = backend::Backend::create(std::move(options));
  if (!made) fail("backend", made.error());
  app.backend = std::move(*made);
  // The rows go into the database the backend itself opened, so this has to follow its creation,
  // and it comes before the first search.
  fill(*app.backend->core().db, rows);

  std::vector<double> core, window, read;
  // Runs queries + 1 passes, so 50 queries mean 51 passes and 50 samples of each kind. Core and
  // window searches alternate, so both are measured under similar conditions.
  for (int i = 0; i <= queries; ++i) {
    const double c = core_search_ms(app.backend->app(), query.string());
    const double w = window_search_ms(app, query.string());
    const double r = rows_read_ms(app);
    if (i == 0) continue;  // the first pass warms the page cache
    core.push_back(c);
    window.push_back(w);
    read.push_back(r);
  }
  const auto c = bench::percentiles(core);
  const auto w = bench::percentiles(window);
  const auto r = bench::percentiles(read);
  std::printf("similarity search from a file, %d assets indexed, %d searches, ms\n", rows, queries);
  std::printf("%-34s %8s %8s\n", "", "p50", "p95");
  std::printf("%-34s %8.2f %8.2f\n", "core search alone", c.p50, c.p95);
  std::printf("%-34s %8.2f %8.2f\n", "through the backend to the list", w.p50, w.p95);
  std::printf("%-34s %8.2f %8.2f\n", "  of which the 40 rows read back", r.p50, r.p95);
  // This divides percentile by percentile and is not a percentile of the ratios of single passes:
  // a p50 of 12 ms against 10 ms prints 1.20.
  std::printf("%-34s %8.2f %8.2f\n", "ratio (window / core)", w.p50 / c.p50, w.p95 / c.p95);
  app.backend.reset();
  return 0;
}
