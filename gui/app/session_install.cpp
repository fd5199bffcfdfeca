// The two ends of the library session: installing a loaded session into the tabs and the
// list, and gathering the session to store (declared in session_flush.h).
#include <cmath>
#include <utility>

#include "core/db/app_db.h"
#include "gui/app/inspector_panel.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_reload.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/app/session_io.h"
#include "gui/app/stored_ui_values.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"
#include "gui/models/list_road.h"
#include "gui/models/saved_library_tabs.h"
#include "gui/models/sidebar_state.h"

namespace quillmar::app {

namespace {

// The session is taken by mutable reference because the playback history is moved out of it; the
// other values are copied.
void take_sidebar_and_history(QuillmarApp& app, session_state::LibrarySessionState& session) {
  app.sidebar.sidebar_visible = session.sidebar_visible;
  app.sidebar.details_visible = session.details_visible;
  app.player.playback_history = std::move(session.playback_history);
  app.tabs.sidebar_tab = session.sidebar_tab;
}

}  // namespace

void install_library_session(QuillmarApp& app, session_state::LibrarySessionState session, bool write_back) {
  install_prepared_library_session(app, session_state::prepare_session(std::move(session)), write_back);
}

void install_prepared_library_session(QuillmarApp& app, session_state::PreparedSession prepared, bool write_back) {
  // What is installed now replaces a session still being read.
  app.ui_state.session_io.read_rx.reset();
  // Makes `session_saving_allowed` false until the tabs, the sidebar and the list agree again, so
  // a mark made by the calls below cannot store a half-installed session.
  app.library.session_installing = true;
  // Clears what an earlier install may have left; its wish to store again must not carry over to
  // this one.
  app.library.resave_session_after_restore = false;
  auto& tabs = app.tabs;
  auto& lists = prepared.lists;
  // The tabs being replaced are freed on a worker when they hold many paths.
  session_state::OpenTabLists replaced{std::move(tabs.tab_ids), std::move(tabs.tab_colors),
                                       std::move(tabs.tab_view_states), std::move(tabs.tab_runtime_states),
                                       std::move(tabs.tab_collapsed_dirs)};
  // The paths are counted before `replaced` is moved. At or below the limit it is simply freed
  // when this function returns.
  std::size_t replaced_paths = 0;
  for (const auto& runtime : replaced.runtime_states) replaced_paths += runtime->selected_paths.size();
  for (const auto& collapsed : replaced.collapsed_directories) replaced_paths += collapsed->size();
  if (replaced_paths > backend::LARGE_RELEASE_ELEMENTS) backend::release_on_worker(std::move(replaced));
  // The tab lists run in parallel, one entry per tab under the same index, so they are replaced
  // together. The titles decide how many tabs there are.
  tabs.tab_titles = std::move(prepared.labels);
  tabs.tab_ids = std::move(lists.ids);
  tabs.tab_colors = std::move(lists.colors);
  tabs.tab_view_states = std::move(lists.view_states);
  tabs.tab_runtime_states = std::move(lists.runtime_states);
  // May hold fewer entries than there are titles. The loop below fills the gap with the sidebar's
  // current folders: 5 titles and 3 sets give two added copies.
  tabs.tab_collapsed_dirs = std::move(lists.collapsed_directories);
  while (tabs.tab_collapsed_dirs.size() < tabs.tab_titles.size()) tabs.tab_collapsed_dirs.emplace_back(app.sidebar.collapsed_dirs);
  // An index past the end goes to the last tab: index 7 with 3 tabs gives 2. The empty case is
  // tested first because `size() - 1` would wrap around.
  tabs.active_tab = tabs.tab_titles.empty() ? 0 : std::min(prepared.active_index, tabs.tab_titles.size() - 1);
  const std::size_t active = tabs.active_tab;
  // The prepared folders, scroll offset and selection belong to `prepared.active_index`. If the
  // clamp chose another tab they would describe the wrong one, and that tab's own entries are used
  // instead.
  const bool prepared_active = active == prepared.active_index && active < tabs.tab_runtime_states.size();
  if (prepared_active) {
    set_collapsed_dirs(app, std::move(prepared.active_collapsed));
  } else if (active < tabs.tab_collapsed_dirs.size()) {
    set_collapsed_dirs(app, tabs.tab_collapsed_dirs[active]);
  } else if (app.sidebar.directories) {
    // Reached only when there are no tabs, as the loop above gave each tab a set. If the
    // directories are not known either, the sidebar keeps the folders it has.
    set_collapsed_dirs(app, default_directory_collapsed_paths(*app.sidebar.directories));
  }
  take_sidebar_and_history(app, prepared.session);
  // A copy, so moving it into the list below leaves the tab's own entry intact.
  LibraryTabViewState view = active < tabs.tab_view_states.size() ? tabs.tab_view_states[active] : LibraryTabViewState{};
  float scroll = 0.0f;
  PendingImportSelection restore;
  if (prepared_active) {
    scroll = prepared.active_scroll_offset;
    restore = std::move(prepared.active_restore);
  } else if (active < tabs.tab_runtime_states.size()) {
    const session_state::LibraryTabRuntimeState& runtime = tabs.tab_runtime_states[active];
    scroll = runtime.scroll_offset;
    restore = pending_session_restore_selection(runtime.selected_paths, runtime.primary_path, runtime.anchor_path);
  } else {
    // Even an empty selection makes a restore, because the scroll offset and the storing again
    // after the install are carried out by it.
    restore = pending_session_restore_selection({}, std::nullopt, std::nullopt);
  }
  // The first page's limit is derived from the scroll offset, as the offset is restored when that
  // page arrives.
  apply_library_tab_state_with_initial_limit(app, std::move(view), first_page_limit_for_scroll(scroll));
  // Made after the call above, so that it records the serial of the query the list now has. A
  // serial read earlier could differ from it, and the restore would be dropped as outdated.
  app.road.pending_session_restore = PendingSessionRestore{std::move(restore), app.list.query_serial, scroll};
  app.library.resave_session_after_restore = write_back;
  // Cleared before the branch below, which may mark the session dirty; with the flag still set
  // that mark would be ignored.
  app.library.session_installing = false;
  // Without a backend no first page will come to apply it, and nothing could store the
  // session again.
  if (!app.backend) {
    app.library.resave_session_after_restore = false;
    apply_pending_session_restore(app);
  }
}

session_state::LibrarySessionState current_library_session_state(const QuillmarApp& app) {
  return session_state::gather_session(capture_library_session(app));
}

void apply_pending_session_restore(QuillmarApp& app) {
  auto& road = app.road;
  if (!road.pending_session_restore) return;
  // Moved out and reset before anything is applied. `mark_session_dirty` skips saving the live
  // view into the active tab while a restore waits, so one left in place would keep the restored
  // view out of the tab.
  PendingSessionRestore restore = std::move(*road.pending_session_restore);
  road.pending_session_restore.reset();
  // Recorded with serial 7 and met by a list at 8, the selection belongs to rows no longer asked
  // for. It is dropped, together with the wish to store the session again.
  if (restore.request_serial != app.list.query_serial) {
    app.library.resave_session_after_restore = false;
    return;
  }
  // With autoplay false the focused row's file may be loaded, but the restore does not ask for it
  // to be played.
  apply_path_selection(app, restore.selection, false);
  // The restored rows may describe the sounds differently from what the inspector read
  // before (another library, another tab): read them again.
  clear_inspector_reads(app);
  // Applying the selection may have asked the list to scroll to the focused row, which would
  // override the stored offset set next.
  app.list.scroll_to_selection = false;
  // Written as a test for greater than zero so that NaN also ends as 0, just like a negative
  // offset such as -12.
  app.list.scroll_offset = restore.scroll_offset > 0.0f ? restore.scroll_offset : 0.0f;
  if (app.library.resave_session_after_restore) {
    app.library.resave_session_after_restore = false;
    mark_session_dirty(app);
  }
  // A restored selection of thousands of paths is freed on a worker.
  if (restore.selection.paths.size() > backend::LARGE_RELEASE_ELEMENTS) {
    backend::release_on_worker(std::move(restore.selection));
  }
}

void install_stored_library_session(QuillmarApp& app, std::optional<std::string> session_text,
                                    std::optional<std::string> legacy_tabs_text,
                                    std::optional<std::string> legacy_history_text) {
  // Everything the reading needs is put into the request by value, since a large session is read
  // on a worker while the app state goes on changing.
  backend::SessionReadRequest request;
  request.session_text = std::move(session_text);
  request.legacy_tabs_text = std::move(legacy_tabs_text);
  request.legacy_history_text = std::move(legacy_history_text);
  request.remember = app.settings.settings.remember_session_state;
  request.default_name = i18n::translate(DEFAULT_TAB_TITLE);
  request.default_color = random_palette_color(app.tabs.supertag_palette);
  // The random colour is drawn once and shared, so the request and the tab state have the same
  // default.
  app.tabs.default_tab_color = request.default_color;
  // Only without a stored session are the sidebar's collapsed folders sent along; otherwise
  // copying them is spared.
  if (!request.session_text) {
    request.collapsed_when_made.assign(app.sidebar.collapsed_dirs.begin(), app.sidebar.collapsed_dirs.end());
  }
  read_and_install_session(app, std::move(request));
}

void install_saved_library_tabs(QuillmarApp& app, const std::optional<std::string>& text) {
  auto read = read_saved_library_tabs(text ? std::optional<std::string_view>(*text) : std::nullopt);
  // The copy needs an open library. It is made here, while the text is being read, and not at the
  // next flush as `keep_unreadable_texts` does for its keys.
  if (read.unreadable_stored && app.backend) {
    sidebar_tree::keep_unreadable_copy(*app.backend->core().db, SAVED_LIBRARY_TABS_KEY, *read.unreadable_stored);
  }
  // Replaces the whole list, so saved tabs of a library open before do not mix with these.
  app.tabs.saved_library_tabs = std::move(read.tabs);
}

}  // namespace quillmar::app
