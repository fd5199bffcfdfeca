#pragma once
// The database page's part of the application state (settings_database_page.h acts on it):
// whether the page has read the open library's figures yet, the sync status it read, the
// running folder choice, the diverged sync waiting for a forced one, and the waveform
// cache's size, its running measurement and prune (or full clear), the prune age and the
// cache's line. The sync itself, its line and its name clash are `LibrarySyncArea`'s.
#include <cstdint>
#include <optional>
#include <string>

#include "core/annotations/waveform_cache_rows.h"
#include "core/base/result.h"
#include "gui/backend/backend_database_sync.h"
#include "gui/backend/channel.h"
#include "gui/models/call_options.h"
#include "gui/models/database_page.h"

namespace quillmar::app {

struct DatabasePageArea {
  // Cleared whenever a library snapshot is applied (a switch, a pull), so the page reads
  // everything again the next time it is drawn.
  bool db_page_initialized = false;
  std::string database_name{};
  std::string sync_folder{};
  std::optional<std::string> last_synced_at{};
  std::optional<backend::Rx<backend::DbSyncStatus>> choose_rx{};
  // The direction of a sync that came back diverged; none while no forced sync is offered.
  std::optional<backend::SyncDirection> force_sync_direction{};
  std::optional<settings_window::WaveformCacheFigures> cache_size{};
  std::optional<backend::Rx<Result<db::WaveformCacheSize>>> cache_size_rx{};
  std::optional<backend::Rx<Result<std::uint64_t>>> prune_rx{};  // a prune or a full clear
  std::uint32_t prune_days = settings_window::kDefaultWavePruneDays;
  std::optional<std::string> cache_message{};
};

}  // namespace quillmar::app
