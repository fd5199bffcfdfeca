#include "core/annotations/asset_marks.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotFound = "未找到素材";
constexpr int kPlaybackBusyTimeoutMs = 100;

struct PlaybackStats {
  int64_t play_count = 0;
  std::optional<std::string> last_played_at;
};

AssetMemoryRowPatch playback_patch(const PlaybackStats& stats) {
  return {.playback = AssetMemoryRowPatch::Playback{stats.play_count, stats.last_played_at}};
}

// Counts one playback of the asset stored under `path` and reads the new statistics.
Result<PlaybackStats> count_playback(const Connection& conn, std::string_view path) {
  int64_t local_id = 0;
  int64_t seed = 0;
  {
    auto stmt = conn.prepare("SELECT local_id, play_count FROM assets WHERE path = ?1 AND parse_status != 'placeholder'");
    if (!stmt) return err(fmt::format("failed to resolve asset playback row: {}", stmt.error()));
    if (auto bound = stmt->bind(1, path); !bound) {
      return err(fmt::format("failed to resolve asset playback row: {}", bound.error()));
    }
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to resolve asset playback row: {}", row.error()));
    // A row without a local id has no statistics row to point at.
    if (!*row || stmt->is_null(0)) return err(std::string(kNotFound));
    local_id = stmt->column_i64(0);
    const int64_t older = stmt->column_i64(1);
    seed = older == std::numeric_limits<int64_t>::max() ? older : older + 1;
  }
  // The first count continues the asset's older count; later ones add 1.
  if (auto done = run_changes(conn,
                             "INSERT INTO asset_playback_stats(asset_id, play_count, last_played_at) "
                             "VALUES (?1, ?2, datetime('now')) "
                             "ON CONFLICT(asset_id) DO UPDATE SET "
                             "play_count = asset_playback_stats.play_count + 1, "
                             "last_played_at = excluded.last_played_at, "
                             "updated_at = excluded.last_played_at",
                             local_id, seed);
      !done) {
    return err(fmt::format("failed to record asset playback: {}", done.error()));
  }
  auto stmt = conn.prepare("SELECT play_count, last_played_at FROM asset_playback_stats WHERE asset_id = ?1");
  if (!stmt) return err(fmt::format("failed to read asset playback stats: {}", stmt.error()));
  if (auto bound = stmt->bind(1, local_id); !bound) {
    return err(fmt::format("failed to read asset playback stats: {}", bound.error()));
  }
  auto row = stmt->step();
  if (!row) return err(fmt::format("failed to read asset playback stats: {}", row.error()));
  if (!*row) return err("failed to read asset playback stats: no statistics row");
  return PlaybackStats{stmt->column_i64(0), stmt->column_optional_text(1)};
}

// Counts one playback on the own connection inside one transaction, so an attempt
// that fails (busy) leaves nothing behind and can be repeated without counting twice.
Result<PlaybackStats> count_playback_atomically(const Connection& conn, std::string_view path) {
  // IMMEDIATE takes the write lock before the first read: waiting for it goes through
  // the busy time-out instead of failing later on a stale read snapshot.
  auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
  if (!tx) return err(fmt::format("failed to begin playback stats transaction: {}", tx.error()));
  auto stats = count_playback(conn, path);
  if (!stats) return stats;
  if (auto committed = tx->commit(); !committed) {
    return err(fmt::format("failed to commit playback stats transaction: {}", committed.error()));
  }
  return stats;
}

}  // namespace

Result<void> set_asset_favorite(const AppDb& db, std::string_view path, bool favorite) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    {
      auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
      if (!tx) return err(fmt::format("failed to begin favorite transaction: {}", tx.error()));
      auto updated = run_changes(conn, "UPDATE assets SET is_favorite = ?1, updated_at = datetime('now') WHERE path = ?2",
                                int64_t{favorite ? 1 : 0}, path);
      if (!updated) return err(fmt::format("failed to update favorite: {}", updated.error()));
      if (*updated == 0) return err(std::string(kNotFound));
      // The version triggers do not watch is_favorite; the favourites list and the
      // caches keyed on the version must still see the change.
      if (auto bumped = conn.exec("UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version'");
          !bumped) {
        return err(fmt::format("failed to bump assets version after favorite update: {}", bumped.error()));
      }
      if (auto committed = tx->commit(); !committed) {
        return err(fmt::format("failed to commit favorite transaction: {}", committed.error()));
      }
    }
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("set_asset_favorite");
    return ok();
  });
}

Result<void> set_asset_mark_color(const AppDb& db, std::string_view path, std::string_view color) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto updated = run_changes(conn,
                              "UPDATE assets SET mark_color = NULLIF(?1, ''), updated_at = datetime('now') "
                              "WHERE path = ?2",
                              color, path);
    if (!updated) return err(fmt::format("failed to update mark color: {}", updated.error()));
    if (*updated == 0) return err(std::string(kNotFound));
    // As stored: an empty text is no mark.
    const AssetMemoryRowPatch patch{
        .mark_color = color.empty() ? std::optional<std::string>() : std::optional<std::string>(color)};
    if (!db.update_asset_memory_row(path, patch, "set_asset_mark_color")) {
      db.invalidate_asset_memory_index();
      db.schedule_asset_memory_index_prewarm("set_asset_mark_color");
    }
    return ok();
  });
}

Result<void> record_asset_playback(const AppDb& db, std::string_view path) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto stats = count_playback(conn, path);
    if (!stats) return err(stats.error());
    if (!db.update_asset_memory_row(path, playback_patch(*stats), "record_asset_playback")) {
      db.invalidate_asset_memory_index();
      db.schedule_asset_memory_index_prewarm("record_asset_playback");
    }
    return ok();
  });
}

Result<void> try_record_asset_playback_at_path(const AppDb& db, const fs::path& database_path,
                                               std::string_view asset_path) {
  return detail::try_record_asset_playback_at_path(db, database_path, asset_path, detail::PlaybackBusyRetry{});
}

namespace detail {

Result<void> try_record_asset_playback_at_path(const AppDb& db, const fs::path& database_path,
                                               std::string_view asset_path, const PlaybackBusyRetry& retry) {
  if (is_in_memory_path(database_path)) return record_asset_playback(db, asset_path);

  // Never creating the file: a library renamed or deleted since the playback started
  // must not come back as an empty file.
  auto conn = open_store_write_connection(database_path, kPlaybackBusyTimeoutMs);
  if (!conn) return err(fmt::format("failed to open playback stats connection: {}", conn.error()));

  // The thread is the audition's own, so it can afford to wait out a long write
  // elsewhere instead of dropping the count after the short busy time-out.
  Result<PlaybackStats> stats = err("no attempt");
  for (uint32_t attempt = 1;; ++attempt) {
    stats = count_playback_atomically(*conn, asset_path);
    if (stats || attempt >= retry.max_attempts || !is_sqlite_busy_error(stats.error())) break;
    if (attempt == 1) report_busy_retry(attempt, stats.error());
    retry.sleep(retry.pause);
  }
  if (!stats) return err(stats.error());

  // Only the index of the file that was written may be touched; after a switch the
  // current library's index is left alone.
  if (db.current_path() == database_path &&
      !db.update_asset_memory_row(asset_path, playback_patch(*stats), "try_record_asset_playback")) {
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("record_asset_playback");
  }
  return ok();
}

}  // namespace detail

}  // namespace quillmar::db
