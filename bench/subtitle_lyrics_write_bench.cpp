// The lyrics of a finished 1,000-file subtitle batch written through the backend (one
// request for the batch, as the window sends it) against a raw SQLite update of the same
// rows' "Lyrics" entries in one transaction on the same library. Each pass writes new
// texts, so no row is skipped as unchanged. Prints the median of each and their ratio.
// Run: build/bench/subtitle_lyrics_write_bench [--files=1000] [--passes=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "bench/query_library.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "gui/backend/backend.h"
#include "platform/audio_output.h"
#include "tests/support/query_fixture.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

// Nothing is drawn here, so both kinds of repaint request are dropped.
class NoRepaint final : public backend::RepaintHandle {
 public:
  void request_repaint() override {}
  void request_repaint_after(std::chrono::milliseconds) override {}
};

// Three timed lines per file, as a short dialogue line gives.
std::vector<backend::SubtitleLyricsRow> lyric_rows(const testing::QueryFixture& fixture, std::size_t files,
                                                   std::size_t pass) {
  // Takes assets in the fixture's order until the count is reached, so both roads get the same
  // assets. A smaller fixture gives a shorter list, and a count of 0 an empty one.
  std::vector<backend::SubtitleLyricsRow> rows;
  for (const auto& asset : fixture.assets()) {
    if (rows.size() == files) break;
    rows.push_back({asset.path, fmt::format("[00:00.000-00:01.200] 第{}遍第一句\n[00:01.500-00:02.800] 第二句\n"
                                            "[00:03.000-00:04.100] 第三句\n",
                                            pass)});
  }
  return rows;
}

// The rows are built by the caller before the clock starts. recv() waits for the answer, so the
// time covers the whole request and not just its sending.
double backend_pass_ms(backend::Backend& b, std::vector<backend::SubtitleLyricsRow> rows) {
  const auto started = Clock::now();
  auto rx = b.ai_voice().spawn_write_subtitle_lyrics(std::move(rows));
  auto answer = rx.recv();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  // Three things can go wrong: no answer came, the answer is an error, or it lists rows that
  // failed.
  if (!answer || !*answer || !(*answer)->failures.empty()) bench::fail("subtitle_lyrics_write_bench", "backend", "write failed");
  return ms;
}

// The same entries by hand: one upsert per row inside one transaction.
double raw_pass_ms(const db::AppDb& db, const std::vector<backend::SubtitleLyricsRow>& rows) {
  const auto started = Clock::now();
  auto done = db.with_connection([&](const db::Connection& conn) -> Result<void> {
    if (auto began = db::exec_or(conn, "BEGIN IMMEDIATE", "begin"); !began) return began;
    // The upsert joins on this key. Were it absent, the SELECT would find nothing and each upsert
    // would write no row without reporting an error.
    if (auto key = db::exec_or(conn, "INSERT OR IGNORE INTO metadata_keys (name) VALUES ('Lyrics')", "key"); !key) return key;
    // A path that is unknown or marked deleted also selects nothing and passes silently. The WHERE
    // matters to the syntax too: without one, SQLite can read the ON of ON CONFLICT as part of the
    // join.
    auto upsert = conn.prepare(
        "INSERT INTO asset_metadata_values (asset_id, key_id, value) "
        "SELECT assets.local_id, metadata_keys.id, ?2 FROM assets JOIN metadata_keys ON metadata_keys.name = 'Lyrics' "
        "WHERE assets.path = ?1 AND assets.deleted_at IS NULL "
        "ON CONFLICT(asset_id, key_id) DO UPDATE SET value = excluded.value");
    if (!upsert) return err(upsert.error());
    for (const auto& row : rows) {
      upsert->reset();
      if (auto bound = upsert->bind_all(row.path, row.lyrics); !bound) return err(bound.error());
      if (auto stepped = upsert->step(); !stepped) return err(stepped.error());
    }
    // Ends the last upsert before the COMMIT, which SQLite refuses while a write statement is
    // still in progress.
    upsert->reset();
    return db::exec_or(conn, "COMMIT", "commit");
  });
  if (!done) bench::fail("subtitle_lyrics_write_bench", "raw", done.error());
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// Works on its own copy, so the caller's order stays. An even count gives the upper of the two
// middle values: of four, the third. The list must not be empty, which main ensures by running at
// least one pass.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = bench::numeric_option(argc, argv, "--files", 1000);
  const std::size_t passes = std::max<std::size_t>(bench::numeric_option(argc, argv, "--passes", 5), 1);
  // The library holds at most 1,000 assets, so --files=5000 still writes 1,000 rows; the count
  // printed at the end is taken from the rows really built.
  auto fixture = testing::QueryFixture::create({.asset_count = static_cast<int>(std::min<std::size_t>(files, 1000))});
  if (!fixture) bench::fail("subtitle_lyrics_write_bench", "library", fixture.error());
  backend::BackendOptions options;
  options.repaint = std::make_shared<NoRepaint>();
  options.playback.host = std::make_shared<platform::FakeAudioHost>();
  options.spawn_disk_keepalive = [](auto, auto) {};
  // Hands the backend the fixture's own database, so both roads write to the same library.
  options.open_database = [db = (*fixture)->db()]() -> Result<std::shared_ptr<db::AppDb>> { return db; };
  auto built = backend::Backend::create(std::move(options));
  if (!built) bench::fail("subtitle_lyrics_write_bench", "backend", built.error());

  std::vector<double> through_backend;
  std::vector<double> raw;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    // The backend takes the even text numbers and the raw update the odd ones: 0 and 1, then 2 and
    // 3. Each write therefore replaces a text that differs from its own.
    through_backend.push_back(backend_pass_ms(**built, lyric_rows(**fixture, files, 2 * pass)));
    raw.push_back(raw_pass_ms(*(*fixture)->db(), lyric_rows(**fixture, files, 2 * pass + 1)));
  }
  const double ours = median(through_backend);
  const double plain = median(raw);
  std::printf("files=%zu passes=%zu backend_ms=%.2f raw_sqlite_ms=%.2f ratio=%.2f\n", lyric_rows(**fixture, files, 0).size(),
              passes, ours, plain, ours / plain);
  // The backend is destroyed while the fixture it shares the database with still exists.
  built->reset();
  return 0;
}
