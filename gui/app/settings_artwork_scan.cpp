#include "gui/app/settings_artwork_scan.h"

#include <chrono>

#include "gui/app/list_pictures.h"
#include "gui/app/list_reload.h"
#include "gui/app/session_flush.h"
#include "gui/backend/backend_list_pictures.h"
#include "gui/i18n/i18n.h"
#include "gui/models/sidebar_state.h"

namespace quillmar::app {

namespace {

using namespace std::chrono_literals;
namespace sw = settings_window;

constexpr auto kArtworkProgressRepaint = 200ms;

void start_missing_artwork_count(QuillmarApp& app) {
  if (app.backend && !app.artwork_scan.count_job) {
    app.artwork_scan.count_job = app.backend->artwork().spawn_count_missing_artwork();
  }
}

void poll_missing_artwork_count(QuillmarApp& app) {
  auto& art = app.artwork_scan;
  if (!art.count_job) return;
  auto answer = art.count_job->try_recv();
  if (!answer) {
    // A count that ended without an answer leaves the last one standing.
    if (answer.error() == RecvError::Disconnected) art.count_job.reset();
    return;
  }
  art.count_job.reset();
  if (!*answer) return;
  art.missing_count = **answer;
  const auto& scan = app.inspector.artwork_missing_scan;
  if (scan.exhausted) art.message = sw::artwork_extract_finished_notice(scan.last_stored, **answer);
}

void artwork_extraction_done(QuillmarApp& app, std::uint64_t loaded) {
  auto& art = app.artwork_scan;
  app.inspector.artwork_missing_scan = {true, loaded};
  // Remembered at once: a library switched right after still knows it was scanned.
  mark_ui_key_dirty(app, sidebar_tree::kArtworkMissingScanKey);
  flush_now(app);
  art.message = sw::artwork_extract_finished_notice(loaded, std::nullopt);
  // Said where the user is: a load asked for from the question after an import is far
  // from the settings page.
  app.search_notice = (loaded > 0 ? "✓ " : "") + *art.message;
  invalidate_unique_artworks(app);
  if (loaded > 0) refresh_data(app);
  start_missing_artwork_count(app);
}

void poll_artwork_extraction(QuillmarApp& app) {
  auto& art = app.artwork_scan;
  if (!art.extract_job) return;
  auto answer = art.extract_job->try_recv();
  if (!answer) {
    if (answer.error() == RecvError::Disconnected) {
      art.extract_job.reset();
      art.message = i18n::tf("加载封面失败：{}", {i18n::translate("封面任务异常结束。")});
      app.search_notice = "✕ " + *art.message;
    }
    return;
  }
  art.extract_job.reset();
  if (*answer) {
    artwork_extraction_done(app, **answer);
  } else {
    art.message = i18n::tf("加载封面失败：{}", {i18n::translate_filled(answer->error())});
    app.search_notice = "✕ " + *art.message;
    invalidate_unique_artworks(app);
  }
}

}  // namespace

void poll_artwork_actions(QuillmarApp& app, backend::RepaintHandle& repaint) {
  poll_missing_artwork_count(app);
  poll_artwork_extraction(app);
  if (app.artwork_scan.count_job || app.artwork_scan.extract_job) repaint.request_repaint_after(kArtworkProgressRepaint);
}

void start_missing_artwork_extraction(QuillmarApp& app) {
  if (!app.backend || app.artwork_scan.extract_job) return;
  app.artwork_scan.extract_job = app.backend->artwork().spawn_extract_missing_artwork();
  app.artwork_scan.message = i18n::translate("正在加载封面…");
  app.search_notice = app.artwork_scan.message;
}

void start_all_artwork_extraction(QuillmarApp& app) {
  if (!app.backend || app.artwork_scan.extract_job) return;
  app.artwork_scan.extract_job = app.backend->artwork().spawn_extract_all_artwork();
  app.artwork_scan.message = i18n::translate("正在重新加载封面…");
  app.search_notice = app.artwork_scan.message;
}

dialogs::ConfirmationDialog reload_all_artwork_confirmation() {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("重新加载封面");
  dialog.message = i18n::translate("确定重新扫描全部素材的封面吗？大型素材库可能需要几分钟，期间可继续使用。");
  dialog.confirm_label = i18n::translate("重新加载");
  dialog.action = dialogs::confirmation_action::ExtractAllArtwork{};
  return dialog;
}

void run_artwork_command(QuillmarApp& app, FrameContext& frame, const sw::ArtworkCommand& command) {
  switch (command.kind) {
    case sw::ArtworkCommandKind::LoadMissing: start_missing_artwork_extraction(app); break;
    case sw::ArtworkCommandKind::ReloadAll: app.modals.confirmation = reload_all_artwork_confirmation(); break;
  }
  frame.repaint.request_repaint();
}

void database_page_artwork_step(QuillmarApp& app, FrameContext& frame) {
  if (!app.artwork_scan.page_counted) {
    start_missing_artwork_count(app);
    app.artwork_scan.page_counted = true;
  }
  poll_artwork_actions(app, frame.repaint);
}

sw::ArtworkScanPageData artwork_scan_page_data(const QuillmarApp& app) {
  const auto& art = app.artwork_scan;
  sw::ArtworkScanPageData data;
  data.counting = art.count_job.has_value();
  data.extracting = art.extract_job.has_value();
  data.missing_count = art.missing_count;
  data.scan_done = app.inspector.artwork_missing_scan.exhausted;
  if (data.extracting && app.backend) data.progress = backend::artwork_extraction_progress();
  data.message = art.message;
  return data;
}

}  // namespace quillmar::app
