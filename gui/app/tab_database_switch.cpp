/*
 * Starts the move to another library: it refuses while another job runs, writes the open library's
 * session, empties the view and the player and hands the work to the backend. The receiver and the
 * follow-up action are left in the application state for the code that ends the switch. The order
 * matters, since the session has to be captured and written while the old library's state is still
 * in place.
 */
#include "gui/app/tab_database_switch.h"

#include <utility>

#include "gui/app/database_snapshot.h"
#include "gui/app/library_tabs.h"
#include "gui/app/player_transport.h"
#include "gui/app/session_flush.h"
#include "gui/app/session_io.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

bool database_job_running(const QuillmarApp& app) {
  return app.jobs.db_switch_rx.has_value() || app.jobs.tab_database_action_rx.has_value() ||
         app.jobs.db_action_rx.has_value();
}

Result<void> save_session_before_library_change(QuillmarApp& app) {
  // A session write on its way lands in this library first (a failed one is marked again).
  wait_for_session_write(app);
  if (session_saving_allowed(app)) {
    // A restored selection still waits for its first page, so the tab's present state is not saved
    // over the stored one.
    if (!app.road.pending_session_restore) save_library_tab_state_at(app, app.tabs.active_tab);
    mark_ui_key_dirty(app, session_state::SESSION_KEY);
  }
  return write_pending_ui_keys_before_replacement(app, [](QuillmarApp& target) -> Result<void> {
    // Written into this library before it is replaced, not by a worker that may finish later.
    if (auto failed = flush_tree_state_inner(target, {.force = true, .session_in_place = true})) {
      return std::unexpected(std::move(*failed));
    }
    return {};
  });
}

std::string unsaved_ui_state_refusal(std::string_view error) {
  return i18n::tf("✕ {}", {i18n::tf("界面状态未能保存，库未更换：{}", {error})});
}

void spawn_db_switch_with_tab_action(QuillmarApp& app, std::string target,
                                     std::optional<PendingLibraryTabDatabaseAction> action) {
  if (database_job_running(app) || app.switching.current_database_unknown) {
    app.search_notice = i18n::translate("数据库操作进行中，请稍候…");
    return;
  }
  // Taken while the old view is still there, ahead of `reset_database_view`; both early returns
  // below drop it again.
  app.switching.switch_saved_session = current_library_session_state(app);
  // A failed write stops the switch here only when there is a backend; without one the block below
  // gives up anyway.
  if (auto saved = save_session_before_library_change(app); !saved && app.backend) {
    // The open library stays, with what could not be written still marked for it.
    app.switching.switch_saved_session.reset();
    app.search_notice = unsaved_ui_state_refusal(saved.error());
    return;
  }
  app.library.post_switch_maintenance_due = false;
  app.library.post_switch_background_work_due = false;
  app.library.database_change_pending = true;
  if (!app.backend) {
    app.library.database_change_pending = false;
    app.switching.switch_saved_session.reset();
    return;
  }
  app.backend->sidebar().clear_sidebar_snapshot();
  auto rx = app.backend->library().spawn_database_switch(target);
  reset_database_view(app);
  empty_player(app);
  // The old name is kept before the next line overwrites it.
  app.library.switch_previous_database_name = app.library.current_database_name;
  app.library.current_database_name = target;
  app.library.switch_target_database_name = target;
  app.jobs.db_switch_rx = std::move(rx);
  app.switching.pending_tab_database_action = std::move(action);
  app.search_notice = i18n::tf("正在加载库「{}」…", {target});
}

}  // namespace quillmar::app
