#include "gui/app/settings_database_page.h"

#include <utility>

#include "gui/app/database_actions.h"
#include "gui/app/player_waveform.h"
#include "gui/backend/backend_waveform_requests.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

namespace sw = settings_window;

// The line of a job whose worker ended without answering.
std::string lost_page_job_text(std::string_view what) {
  return i18n::tf("✕ {}", {i18n::tf(what, {i18n::translate("后台任务异常结束")})});
}

// Hands the job's answer to `on_answer`, or calls `on_lost` when its worker ended without
// one; nothing while it runs. The receiver goes with the answer.
template <typename T, typename OnAnswer, typename OnLost>
void poll_page_job(std::optional<backend::Rx<T>>& rx, OnAnswer on_answer, OnLost on_lost) {
  if (!rx) return;
  auto answer = rx->try_recv();
  if (!answer) {
    if (answer.error() != RecvError::Disconnected) return;
    rx.reset();
    on_lost();
    return;
  }
  rx.reset();
  on_answer(std::move(*answer));
}

void store_db_page_sync_status(DatabasePageArea& page, const backend::DbSyncStatus& status) {
  page.database_name = status.database_name;
  page.sync_folder = status.sync_folder.value_or(std::string());
  page.last_synced_at = status.last_synced_at;
}

// A measurement error keeps the previous size; a lost job says so instead of "统计中…".
void poll_waveform_cache_size(QuillmarApp& app) {
  DatabasePageArea& page = app.db_page;
  poll_page_job(
      page.cache_size_rx,
      [&](Result<db::WaveformCacheSize> size) {
        if (size) page.cache_size = sw::WaveformCacheFigures{size->total_bytes, size->rows};
      },
      [&] { page.cache_message = lost_page_job_text("统计失败：{}"); });
}

void poll_waveform_cache_prune(QuillmarApp& app) {
  DatabasePageArea& page = app.db_page;
  poll_page_job(
      page.prune_rx,
      [&](Result<std::uint64_t> removed) {
        if (!removed) {
          page.cache_message = i18n::tf("清理失败：{}", {i18n::translate_filled(removed.error())});
          return;
        }
        // The player's kept waveforms may be the removed ones: they come back from the
        // cache or are computed again.
        app.player.waveform_mem.clear();
        app.player.waveform_mem_order.clear();
        page.cache_message = i18n::tf("已清理 {} 条波形缓存", {std::to_string(*removed)});
        start_waveform_cache_measurement(app);
      },
      [&] { page.cache_message = lost_page_job_text("清理失败：{}"); });
}

void poll_sync_folder_choice(QuillmarApp& app) {
  DatabasePageArea& page = app.db_page;
  poll_page_job(
      page.choose_rx,
      [&](backend::DbSyncStatus status) {
        store_db_page_sync_status(page, status);
        page.force_sync_direction.reset();
        app.db_sync.status_text.reset();
      },
      [&] {
        page.force_sync_direction.reset();
        app.db_sync.status_text = lost_page_job_text("选择文件夹失败：{}");
        refresh_db_status(app);
      });
}

backend::SyncDirection page_sync_direction(std::uint8_t direction) {
  return direction == 0 ? backend::SyncDirection::pull : backend::SyncDirection::push;
}

}  // namespace

void refresh_db_status(QuillmarApp& app) {
  if (!app.backend) return;
  store_db_page_sync_status(app.db_page, app.backend->library().db_sync_status());
}

void database_page_first_draw(QuillmarApp& app) {
  if (app.db_page.db_page_initialized) return;
  refresh_db_status(app);
  start_waveform_cache_measurement(app);
  app.db_page.db_page_initialized = true;
}

void poll_database_page(QuillmarApp& app, FrameContext& frame, bool shown) {
  poll_waveform_cache_size(app);
  poll_waveform_cache_prune(app);
  poll_sync_folder_choice(app);
  if (!shown) return;
  const DatabasePageArea& page = app.db_page;
  if (page.cache_size_rx || page.prune_rx || page.choose_rx || app.db_sync.sync_rx) frame.repaint.request_repaint();
}

std::string note_database_sync_outcome(QuillmarApp& app, backend::SyncDirection direction, std::string message,
                                       bool diverged) {
  if (diverged) {
    app.db_page.force_sync_direction = direction;
    return i18n::tf("{}（检测到分叉，请确认后强制同步）", {message});
  }
  app.db_page.force_sync_direction.reset();
  refresh_db_status(app);
  return message;
}

void start_waveform_cache_measurement(QuillmarApp& app) {
  DatabasePageArea& page = app.db_page;
  if (!app.backend || page.cache_size_rx) return;
  page.cache_size_rx = backend::spawn_waveform_cache_size(app.backend->core());
}

void clear_all_waveform_cache(QuillmarApp& app) {
  if (!app.backend) return;
  DatabasePageArea& page = app.db_page;
  page.prune_rx.reset();
  page.prune_rx = backend::spawn_clear_all_waveform_cache(app.backend->core());
  page.cache_message = i18n::translate("正在清空波形缓存…");
}

dialogs::ConfirmationDialog clear_waveform_cache_confirmation() {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("清空波形缓存");
  dialog.message = i18n::translate("确定清空全部波形缓存吗？所有已生成的波形会被删除，再次播放时重新生成。");
  dialog.confirm_label = i18n::translate("全部清空");
  dialog.action = dialogs::confirmation_action::ClearWaveformCache{};
  dialog.destructive = true;
  return dialog;
}

void set_wave_prune_days(QuillmarApp& app, std::uint32_t days) {
  for (const std::uint32_t offered : sw::kWavePruneDayChoices) {
    if (offered == days) app.db_page.prune_days = days;
  }
}

void prune_waveform_cache(QuillmarApp& app) {
  DatabasePageArea& page = app.db_page;
  if (!app.backend || page.prune_rx) return;
  page.prune_rx = backend::spawn_prune_waveform_cache(app.backend->core(), page.prune_days);
  page.cache_message = i18n::translate("正在清理不常用波形…");
}

void ask_clear_waveform_cache(QuillmarApp& app) { app.modals.confirmation = clear_waveform_cache_confirmation(); }

void choose_sync_folder(QuillmarApp& app) {
  DatabasePageArea& page = app.db_page;
  if (!app.backend || page.choose_rx) return;
  page.choose_rx = app.backend->library().spawn_db_choose_folder();
}

void start_page_database_sync(QuillmarApp& app, std::uint8_t direction) {
  if (app.db_sync.sync_rx) return;
  start_database_sync_with_conflict_check(app, page_sync_direction(direction));
}

void force_database_sync(QuillmarApp& app) {
  DatabasePageArea& page = app.db_page;
  if (!page.force_sync_direction || app.db_sync.sync_rx) return;
  const backend::SyncDirection direction = *std::exchange(page.force_sync_direction, std::nullopt);
  if (!app.backend) return;
  auto& sync = app.db_sync;
  sync.sync_rx = app.backend->library().spawn_db_sync_with_target_name(direction, backend::ReplaceExisting::yes,
                                                                       std::nullopt);
  sync.sync_direction = direction;
  sync.status_text = i18n::translate("正在强制同步…");
}

sw::DatabasePageData database_page_data(const QuillmarApp& app) {
  const DatabasePageArea& page = app.db_page;
  sw::DatabasePageData data;
  data.database_name = page.database_name;
  data.sync_folder = page.sync_folder;
  data.last_synced_at = page.last_synced_at;
  data.sync_message = app.db_sync.status_text;
  data.choosing_folder = page.choose_rx.has_value();
  data.syncing = app.db_sync.sync_rx.has_value();
  data.force_sync_offered = page.force_sync_direction.has_value();
  data.cache_size = page.cache_size;
  data.measuring_cache = page.cache_size_rx.has_value();
  data.pruning_cache = page.prune_rx.has_value();
  data.prune_days = page.prune_days;
  data.cache_message = page.cache_message;
  return data;
}

}  // namespace quillmar::app
