#pragma once
// Small per-asset marks the user changes while browsing: the favourite flag, a colour
// mark and the playback statistics. Each is one short write followed by keeping the
// in-memory asset index consistent (row patch, or invalidation and a rebuild).
// Assets are addressed by their stored path (`assets.path`) as list rows carry it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/db/connection.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// Sets `assets.is_favorite` and advances `assets_version` in one transaction, also
// when the flag already had that value. An unknown path fails with "未找到素材".
Result<void> set_asset_favorite(const AppDb& db, std::string_view path, bool favorite);

// Sets `assets.mark_color`; an empty text clears it (NULL). Leaves `assets_version`
// alone. An unknown path fails with "未找到素材".
Result<void> set_asset_mark_color(const AppDb& db, std::string_view path, std::string_view color);

// Counts one playback of a visible or trashed asset (not a placeholder) on the write
// connection. The first count of an asset continues its older `assets.play_count`.
Result<void> record_asset_playback(const AppDb& db, std::string_view path);

// The playback count of the GUI's per-audition thread, into the file `database_path`
// that was current when the playback started. On a connection of its own (never
// creating the file: a renamed or deleted library is not brought back empty) with a
// 100 ms busy time-out and no `AppDb` lock; a busy database is retried with pauses so
// a long write elsewhere does not lose the count. ":memory:" goes through
// `record_asset_playback`.
Result<void> try_record_asset_playback_at_path(const AppDb& db, const std::filesystem::path& database_path,
                                               std::string_view asset_path);

namespace detail {
// How the own-connection playback write waits for a busy database: at most
// `max_attempts` attempts (at least one), `sleep(pause)` between two of them.
struct PlaybackBusyRetry {
  uint32_t max_attempts = 40;
  std::chrono::milliseconds pause{250};
  BusyRetrySleep sleep = sleep_between_busy_attempts;
};

Result<void> try_record_asset_playback_at_path(const AppDb& db, const std::filesystem::path& database_path,
                                               std::string_view asset_path, const PlaybackBusyRetry& retry);
}  // namespace detail

}  // namespace quillmar::db
