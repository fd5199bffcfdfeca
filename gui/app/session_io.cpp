#include "gui/app/session_io.h"

#include <utility>

#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/library_tabs.h"
#include "gui/app/session_flush.h"
#include "gui/app/stored_ui_values.h"
#include "gui/i18n/i18n.h"
#include "gui/models/list_road.h"

namespace quillmar::app {

namespace {

namespace dlc = diagnostic_log_commands;

void take_write_answer(QuillmarApp& app, backend::SessionWriteDone done) {
  if (done.written) return;
  const bool same_library =
      app.backend && app.backend->core().db->current_path() == done.library && !app.library.database_change_pending;
  dlc::write_stderr("[Quillmar][ui-state] write failed key={}: {}{}", session_state::SESSION_KEY,
                    done.written.error(), same_library ? "" : " (its library is no longer open: dropped)");
  if (same_library) mark_ui_key_dirty(app, session_state::SESSION_KEY);
}

}  // namespace

session_state::SessionCapture capture_library_session(const QuillmarApp& app) {
  const auto& tabs = app.tabs;
  session_state::SessionCapture capture;
  capture.labels = tabs.tab_titles;
  capture.lists = {tabs.tab_ids, tabs.tab_colors, tabs.tab_view_states, tabs.tab_runtime_states,
                   tabs.tab_collapsed_dirs};
  auto& live = capture.active;
  const std::size_t active = tabs.active_tab;
  live.index = active;
  live.view_state = current_library_tab_state(app);
  // The live state is the active tab's stored one as a rule (every mark stores it): shared
  // then, else copied.
  auto runtime = current_library_tab_runtime_state(app);
  if (active < tabs.tab_runtime_states.size() && tabs.tab_runtime_states[active] == runtime) {
    live.runtime_state = tabs.tab_runtime_states[active];
  } else {
    live.runtime_state = std::move(runtime);
  }
  if (active < tabs.tab_collapsed_dirs.size() && tabs.tab_collapsed_dirs[active] == app.sidebar.collapsed_dirs) {
    live.collapsed_directories = tabs.tab_collapsed_dirs[active];
  } else {
    live.collapsed_directories = app.sidebar.collapsed_dirs;
  }
  live.selection_restore_pending = app.road.pending_session_restore.has_value();
  capture.palette = tabs.supertag_palette;
  capture.sidebar_tab = tabs.sidebar_tab;
  capture.sidebar_visible = app.sidebar.sidebar_visible;
  capture.details_visible = app.sidebar.details_visible;
  capture.playback_history = app.player.playback_history;
  return capture;
}

SessionWriteRoute route_session_write(QuillmarApp& app, bool forced) {
  auto& io = app.ui_state.session_io;
  if (io.write_rx) return SessionWriteRoute::held_back;
  if (!app.backend) return SessionWriteRoute::in_place;
  auto capture = capture_library_session(app);
  if (forced && session_state::captured_path_count(capture) <= SESSION_INLINE_WRITE_MAX_PATHS) {
    return SessionWriteRoute::in_place;
  }
  const auto& core = app.backend->core();
  io.write_rx = backend::spawn_session_write(core.db, core.db->current_path(), std::move(capture), core.repaint);
  return SessionWriteRoute::started;
}

void wait_for_session_write(QuillmarApp& app) {
  auto& io = app.ui_state.session_io;
  if (!io.write_rx) return;
  auto answer = io.write_rx->recv();
  io.write_rx.reset();
  if (answer) take_write_answer(app, std::move(*answer));
}

void read_and_install_session(QuillmarApp& app, backend::SessionReadRequest request) {
  const bool large = request.session_text && request.session_text->size() > SESSION_INLINE_READ_MAX_BYTES;
  if (!large || !app.backend) {
    app.ui_state.session_io.read_rx.reset();
    auto done = backend::load_session_for_install(app.backend ? app.backend->core().db.get() : nullptr,
                                                  std::move(request));
    install_prepared_library_session(app, std::move(done.prepared), done.write_back);
    return;
  }
  const auto& core = app.backend->core();
  app.ui_state.session_io.read_rx = backend::spawn_session_read(core.db, std::move(request), core.repaint);
}

void poll_session_io(QuillmarApp& app) {
  auto& io = app.ui_state.session_io;
  if (io.write_rx) {
    if (auto answer = io.write_rx->try_recv()) {
      io.write_rx.reset();
      take_write_answer(app, std::move(*answer));
    } else if (answer.error() == RecvError::Disconnected) {
      io.write_rx.reset();
      mark_ui_key_dirty(app, session_state::SESSION_KEY);
    }
  }
  if (io.read_rx) {
    if (auto answer = io.read_rx->try_recv()) {
      io.read_rx.reset();
      install_prepared_library_session(app, std::move(answer->prepared), answer->write_back);
    } else if (answer.error() == RecvError::Disconnected) {
      // The reader ended without an answer: the tabs on screen are another library's, and
      // must not be stored into this one.
      io.read_rx.reset();
      install_library_session(app,
                              session_state::default_state(i18n::translate(DEFAULT_TAB_TITLE),
                                                           random_palette_color(app.tabs.supertag_palette)),
                              false);
    }
  }
}

}  // namespace quillmar::app
