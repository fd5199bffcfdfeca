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
#include "gui/app/stored_ui_values.h"
#include "gui/i18n/i18n.h"
#include "gui/models/list_road.h"
#include "gui/models/saved_library_tabs.h"
#include "gui/models/sidebar_state.h"

namespace quillmar::app {

namespace {

void take_session_tabs(TabsArea& tabs, const session_state::LibrarySessionState& session, const PathSet& collapsed) {
  tabs.tab_titles.clear();
  for (const auto& tab : session.tabs) tabs.tab_titles.push_back(tab.name);
  auto lists = session_state::spread_session(session);
  tabs.tab_ids = std::move(lists.ids);
  tabs.tab_colors = std::move(lists.colors);
  tabs.tab_view_states = std::move(lists.view_states);
  tabs.tab_runtime_states = std::move(lists.runtime_states);
  tabs.tab_collapsed_dirs = std::move(lists.collapsed_directories);
  while (tabs.tab_collapsed_dirs.size() < tabs.tab_titles.size()) tabs.tab_collapsed_dirs.push_back(collapsed);
}

std::size_t active_index_of(const session_state::LibrarySessionState& session) {
  for (std::size_t i = 0; i < session.tabs.size(); ++i) {
    if (session.tabs[i].id == session.active_tab_id) return i;
  }
  return 0;
}

void take_sidebar_and_history(QuillmarApp& app, const session_state::LibrarySessionState& session) {
  app.sidebar.sidebar_visible = session.sidebar_visible;
  app.sidebar.details_visible = session.details_visible;
  app.player.playback_history = session.playback_history;
  app.tabs.sidebar_tab = session.sidebar_tab;
}

}  // namespace

void install_library_session(QuillmarApp& app, session_state::LibrarySessionState session, bool write_back) {
  app.library.session_installing = true;
  app.library.resave_session_after_restore = false;
  auto& tabs = app.tabs;
  const std::size_t found = active_index_of(session);
  take_session_tabs(tabs, session, app.sidebar.collapsed_dirs);
  tabs.active_tab = tabs.tab_titles.empty() ? 0 : std::min(found, tabs.tab_titles.size() - 1);
  const std::size_t active = tabs.active_tab;
  if (active < tabs.tab_collapsed_dirs.size()) {
    set_collapsed_dirs(app, tabs.tab_collapsed_dirs[active]);
  } else if (app.sidebar.directories) {
    set_collapsed_dirs(app, default_directory_collapsed_paths(*app.sidebar.directories));
  }
  take_sidebar_and_history(app, session);
  LibraryTabViewState view = active < tabs.tab_view_states.size() ? tabs.tab_view_states[active] : LibraryTabViewState{};
  session_state::LibraryTabRuntimeState runtime =
      active < tabs.tab_runtime_states.size() ? tabs.tab_runtime_states[active] : session_state::LibraryTabRuntimeState{};
  apply_library_tab_state_with_initial_limit(app, std::move(view), first_page_limit_for_scroll(runtime.scroll_offset));
  app.road.pending_session_restore = PendingSessionRestore{
      pending_session_restore_selection(std::move(runtime.selected_paths), std::move(runtime.primary_path),
                                        std::move(runtime.anchor_path)),
      app.list.query_serial, runtime.scroll_offset};
  app.library.resave_session_after_restore = write_back;
  app.library.session_installing = false;
  // Without a backend no first page will come to apply it, and nothing could store the
  // session again.
  if (!app.backend) {
    app.library.resave_session_after_restore = false;
    apply_pending_session_restore(app);
  }
}

session_state::LibrarySessionState current_library_session_state(const QuillmarApp& app) {
  const auto& tabs = app.tabs;
  session_state::OpenTabLists lists{tabs.tab_ids, tabs.tab_colors, tabs.tab_view_states, tabs.tab_runtime_states,
                                    tabs.tab_collapsed_dirs};
  session_state::ActiveTabLive live;
  live.index = tabs.active_tab;
  live.view_state = current_library_tab_state(app);
  live.runtime_state = current_library_tab_runtime_state(app);
  live.collapsed_directories = app.sidebar.collapsed_dirs;
  live.selection_restore_pending = app.road.pending_session_restore.has_value();
  const auto fresh = [&] { return random_palette_color(tabs.supertag_palette); };
  session_state::LibrarySessionState state;
  for (std::size_t i = 0; i < tabs.tab_titles.size(); ++i) {
    state.tabs.push_back(session_state::gather_session_tab(i, tabs.tab_titles[i], lists, live, fresh));
  }
  if (tabs.active_tab < tabs.tab_ids.size()) {
    state.active_tab_id = tabs.tab_ids[tabs.active_tab];
  } else if (!tabs.tab_ids.empty()) {
    state.active_tab_id = tabs.tab_ids.front();
  } else {
    state.active_tab_id = session_state::next_session_tab_id();
  }
  state.sidebar_tab = tabs.sidebar_tab;
  state.sidebar_visible = app.sidebar.sidebar_visible;
  state.details_visible = app.sidebar.details_visible;
  state.playback_history = app.player.playback_history;
  return state;
}

void apply_pending_session_restore(QuillmarApp& app) {
  auto& road = app.road;
  if (!road.pending_session_restore) return;
  PendingSessionRestore restore = std::move(*road.pending_session_restore);
  road.pending_session_restore.reset();
  if (restore.request_serial != app.list.query_serial) {
    app.library.resave_session_after_restore = false;
    return;
  }
  apply_path_selection(app, restore.selection, false);
  // The restored rows may describe the sounds differently from what the inspector read
  // before (another library, another tab): read them again.
  clear_inspector_reads(app);
  app.list.scroll_to_selection = false;
  app.list.scroll_offset = restore.scroll_offset > 0.0f ? restore.scroll_offset : 0.0f;
  if (app.library.resave_session_after_restore) {
    app.library.resave_session_after_restore = false;
    mark_session_dirty(app);
  }
}

void install_stored_library_session(QuillmarApp& app, const std::optional<std::string>& session_text,
                                    const std::optional<std::string>& legacy_tabs_text,
                                    const std::optional<std::string>& legacy_history_text) {
  auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  const std::string default_name = i18n::translate(DEFAULT_TAB_TITLE);
  app.tabs.default_tab_color = random_palette_color(app.tabs.supertag_palette);
  auto loaded = session_state::load(view(session_text), view(legacy_tabs_text), view(legacy_history_text), default_name,
                                    app.tabs.default_tab_color);
  if (loaded.unreadable_stored && app.backend) {
    sidebar_tree::keep_unreadable_copy(*app.backend->core().db, session_state::SESSION_KEY, *loaded.unreadable_stored);
  }
  // A session made here rather than read (none stored yet) keeps the folders the library
  // tree has collapsed, instead of opening them all.
  if (!session_text) {
    const std::vector<std::string> collapsed(app.sidebar.collapsed_dirs.begin(), app.sidebar.collapsed_dirs.end());
    for (auto& tab : loaded.state.tabs) {
      if (tab.collapsed_directory_paths.empty()) tab.collapsed_directory_paths = collapsed;
    }
  }
  install_library_session(app, std::move(loaded.state), loaded.write_back);
}

void install_saved_library_tabs(QuillmarApp& app, const std::optional<std::string>& text) {
  auto read = read_saved_library_tabs(text ? std::optional<std::string_view>(*text) : std::nullopt);
  if (read.unreadable_stored && app.backend) {
    sidebar_tree::keep_unreadable_copy(*app.backend->core().db, SAVED_LIBRARY_TABS_KEY, *read.unreadable_stored);
  }
  app.tabs.saved_library_tabs = std::move(read.tabs);
}

}  // namespace quillmar::app
