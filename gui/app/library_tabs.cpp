/*
 * Keeps the tabs as six parallel lists, where one index means the same tab in each, plus notices
 * stored by tab id. The list and sidebar on screen hold the active tab's live state, and its slot
 * may be out of date until save_library_tab_state_at copies that state back. Operations therefore
 * save first, then change the lists and active_tab, and then apply the slot of the tab to show.
 * Adding, removing or moving a tab has to touch all six lists, or titles, ids and views drift
 * apart.
 */
#include "gui/app/library_tabs.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/list_reload.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/app/stored_ui_values.h"
#include "gui/app/tab_database_switch.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"
#include "gui/models/list_road.h"

namespace quillmar::app {

namespace {

using session_state::LibraryTabRuntimeState;

// current_library_tab_state recognises a history view by this start of the scope label, so it has
// to agree with the text such labels are built from.
constexpr std::string_view kHistoryPrefix = "播放历史";


void notice(QuillmarApp& app, std::string_view text) { app.search_notice = i18n::translate(text); }

// The titles decide how many tabs exist. The other lists can be shorter, which is why they are
// padded or bounds-checked before use.
std::size_t tab_count(const QuillmarApp& app) { return app.tabs.tab_titles.size(); }

// The collapsed folders of tab i, or the default set when the tab has none.
std::unordered_set<std::string> collapsed_of(QuillmarApp& app, std::size_t i) {
  // After padding each existing tab has an entry, so the default set below is reached only for an
  // index beyond the list.
  pad_tab_lists(app);
  if (i < app.tabs.tab_collapsed_dirs.size()) return app.tabs.tab_collapsed_dirs[i];
  if (app.sidebar.directories) return default_directory_collapsed_paths(*app.sidebar.directories);
  return {};
}

// The notice line as the tab `left` leaves it is kept with that tab; the tab `entered`
// brings back what was said over it (a tab asked for anew says its own words later).
void hand_notice_between_tabs(QuillmarApp& app, std::size_t left, std::optional<std::size_t> entered) {
  auto& tabs = app.tabs;
  if (left < tabs.tab_ids.size()) {
    if (app.search_notice) {
      // Stored by id, not by position, so a notice stays with its tab when others are closed or
      // reordered.
      tabs.tab_notices[tabs.tab_ids[left]] = *app.search_notice;
    } else {
      tabs.tab_notices.erase(tabs.tab_ids[left]);
    }
  }
  app.search_notice.reset();
  if (!entered || *entered >= tabs.tab_ids.size()) return;
  if (const auto kept = tabs.tab_notices.find(tabs.tab_ids[*entered]); kept != tabs.tab_notices.end()) {
    // The text moves back to the notice line and its entry goes, so from here on there is one
    // copy. The next hand-over stores whatever the line says then.
    app.search_notice = std::move(kept->second);
    tabs.tab_notices.erase(kept);
  }
}

// Saves nothing itself: the caller must already have saved the tab on screen and put the lists and
// `i` in their final order. The slot is passed by value, so it stays filled while the restore is
// pending.
void show_tab(QuillmarApp& app, std::size_t i) {
  set_collapsed_dirs(app, collapsed_of(app, i));
  const auto& tabs = app.tabs;
  apply_library_tab_with_runtime(app, tabs.tab_view_states[i], tabs.tab_runtime_states[i]);
}

// Does nothing while a database change is pending, so the session is neither marked nor flushed
// from here in that state.
void mark_and_flush(QuillmarApp& app) {
  if (app.library.database_change_pending) return;
  mark_session_dirty(app);
  flush_now(app);
}

// A fresh tab's entries appended to the six lists.
void append_fresh_tab(QuillmarApp& app, std::string title) {
  auto& tabs = app.tabs;
  // Padding comes first because push_back on a short list would put the new tab's entry under an
  // older tab's index. The caller still has to set active_tab.
  pad_tab_lists(app);
  tabs.tab_titles.push_back(std::move(title));
  tabs.tab_colors.push_back(random_palette_color(tabs.supertag_palette));
  tabs.tab_ids.push_back(session_state::next_session_tab_id());
  tabs.tab_view_states.emplace_back();
  tabs.tab_runtime_states.emplace_back();
  tabs.tab_collapsed_dirs.push_back(app.sidebar.collapsed_dirs);
}

// Keeps the positions `kept` (ascending) of all six lists.
void keep_positions(QuillmarApp& app, const std::vector<std::size_t>& kept) {
  // Entries are moved out, so a position may appear in `kept` just once. An entry's new index is
  // its place in `kept`; active_tab still holds the old index, and the caller must set it.
  auto& tabs = app.tabs;
  pad_tab_lists(app);
  auto keep = [&](auto& list) {
    std::remove_reference_t<decltype(list)> out;
    for (std::size_t i : kept) {
      if (i < list.size()) out.push_back(std::move(list[i]));
    }
    list = std::move(out);
  };
  keep(tabs.tab_titles);
  keep(tabs.tab_ids);
  keep(tabs.tab_colors);
  keep(tabs.tab_view_states);
  keep(tabs.tab_runtime_states);
  keep(tabs.tab_collapsed_dirs);
}

// Tolerates a list that is shorter than the titles, where the tab simply has no entry to remove.
template <typename List>
void erase_at(List& list, std::size_t i) {
  if (i < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

// Grows the view, runtime and collapsed-folder lists to the number of titles and never shrinks
// them. Ids and colours are not filled in here. Growing can reallocate, so don't hold references
// to entries across a call.
void pad_tab_lists(QuillmarApp& app) {
  auto& tabs = app.tabs;
  const std::size_t n = tabs.tab_titles.size();
  if (tabs.tab_view_states.size() < n) tabs.tab_view_states.resize(n);
  if (tabs.tab_runtime_states.size() < n) tabs.tab_runtime_states.resize(n);
  while (tabs.tab_collapsed_dirs.size() < n) tabs.tab_collapsed_dirs.push_back(app.sidebar.collapsed_dirs);
}

LibraryTabViewState current_library_tab_state(const QuillmarApp& app) {
  const auto& list = app.list;
  LibraryTabViewState state;
  state.database_name = app.library.current_database_name;
  state.search = list.search_text;
  state.asset_filter = list.asset_filter;
  state.scope = list.scope;
  // The similarity chip names rows no query brings back: the tab keeps the chip they replaced.
  const bool similarity_chip = app.road.similarity_label && list.scope_label == app.road.similarity_label;
  state.scope_label = similarity_chip ? app.road.label_before_similarity : list.scope_label;
  state.scope_locked = app.road.scope_locked;
  // Without a sort key the state's sort stays at its default, and the direction is not recorded.
  if (list.sort_key) state.sort = LibraryTabSort{*list.sort_key, list.sort_ascending};
  state.advanced_filter = app.settings.advanced_filter.applied;
  state.history_filter_active = list.scope_label && list.scope_label->starts_with(kHistoryPrefix);
  return state;
}

LibraryTabRuntimeState current_library_tab_runtime_state(const QuillmarApp& app) {
  const auto& list = app.list;
  LibraryTabRuntimeState runtime;
  // The primary row is remembered by path because its index means nothing once the rows are loaded
  // again. An index past the current rows gives no primary path.
  if (list.selected_index && *list.selected_index < list.rows.size()) {
    runtime.primary_path = list.rows[*list.selected_index].path;
  }
  runtime.selected_paths = ordered_selected_paths(app);
  // The primary row always belongs to the saved selection: selected a and b with primary c is
  // stored as a, b, c.
  if (runtime.primary_path &&
      std::find(runtime.selected_paths.begin(), runtime.selected_paths.end(), *runtime.primary_path) ==
          runtime.selected_paths.end()) {
    runtime.selected_paths.push_back(*runtime.primary_path);
  }
  if (list.anchor_path && !list.anchor_path->empty()) runtime.anchor_path = list.anchor_path;
  runtime.scroll_offset = list.scroll_offset;
  return runtime;
}

// Writes the state on screen into slot `i` whichever tab that is, so callers pass the active tab,
// and do so before active_tab or the lists change.
void save_library_tab_state_at(QuillmarApp& app, std::size_t i) {
  auto& tabs = app.tabs;
  if (i >= tab_count(app)) return;
  if (tabs.tab_view_states.size() < i + 1) tabs.tab_view_states.resize(i + 1);
  tabs.tab_view_states[i] = current_library_tab_state(app);
  if (tabs.tab_runtime_states.size() < i + 1) tabs.tab_runtime_states.resize(i + 1);
  // Replaced only when changed: a tab's lists hold up to 10,000 paths each, and an equal
  // one is compared faster than copied.
  if (!app.road.pending_session_restore) {
    // While a restore is pending, the selection and scroll on screen are not yet the tab's own.
    // Saving them would overwrite the stored ones, so a tab left early keeps what it had.
    auto runtime = current_library_tab_runtime_state(app);
    if (!(tabs.tab_runtime_states[i] == runtime)) {
      // The old value is taken out so that a large one can be freed on a worker instead of holding
      // up this thread.
      auto replaced = std::exchange(tabs.tab_runtime_states[i], std::move(runtime));
      if (replaced->selected_paths.size() > backend::LARGE_RELEASE_ELEMENTS) backend::release_on_worker(std::move(replaced));
    }
  }
  pad_tab_lists(app);
  // The sidebar's folders belong to the active tab; another tab's set must not be replaced by
  // them.
  if (i == tabs.active_tab && !(tabs.tab_collapsed_dirs[i] == app.sidebar.collapsed_dirs)) {
    auto replaced = std::exchange(tabs.tab_collapsed_dirs[i], app.sidebar.collapsed_dirs);
    if (replaced->size() > backend::LARGE_RELEASE_ELEMENTS) backend::release_on_worker(std::move(replaced));
  }
}

void apply_library_tab_with_runtime(QuillmarApp& app, LibraryTabViewState view, LibraryTabRuntimeState runtime) {
  app.library.session_installing = true;
  const float scroll = runtime.scroll_offset;
  apply_library_tab_state_with_initial_limit(app, std::move(view), first_page_limit_for_scroll(scroll));
  // Set after the apply, so that the restore carries the query serial as the apply left it.
  // Selection, anchor and scroll wait here, and save_library_tab_state_at leaves the stored
  // runtime alone until this is cleared.
  app.road.pending_session_restore = PendingSessionRestore{
      pending_session_restore_selection(std::move(runtime.selected_paths), std::move(runtime.primary_path),
                                        std::move(runtime.anchor_path)),
      app.list.query_serial, scroll};
  app.library.resave_session_after_restore = true;
  app.library.session_installing = false;
  mark_session_dirty(app);
}

// Pinning follows from position and title, with no flag of its own: the first tab is pinned while
// it bears the default title, untranslated or in the current language. Renaming it lifts the pin,
// and the same title further along pins nothing.
bool library_tab_is_pinned(const QuillmarApp& app, std::size_t i) {
  if (i != 0 || app.tabs.tab_titles.empty()) return false;
  const std::string& title = app.tabs.tab_titles.front();
  return title == DEFAULT_TAB_TITLE || title == i18n::translate(DEFAULT_TAB_TITLE);
}

LibraryTabViewState library_tab_state_at(const QuillmarApp& app, std::size_t i) {
  // The active tab's slot may lag behind the screen, so its state is read live.
  if (i == app.tabs.active_tab && i < tab_count(app)) return current_library_tab_state(app);
  if (i < app.tabs.tab_view_states.size()) return app.tabs.tab_view_states[i];
  return {};
}

void add_library_tab(QuillmarApp& app) {
  if (tab_count(app) >= MAX_LIBRARY_TABS) {
    app.search_notice = i18n::tf("最多只能打开 {} 个标签。", {std::to_string(MAX_LIBRARY_TABS)});
    return;
  }
  // Must run while active_tab still names the tab being left; the lines below clear its selection.
  save_library_tab_state_at(app, app.tabs.active_tab);
  hand_notice_between_tabs(app, app.tabs.active_tab, std::nullopt);
  // The number is the tab count plus one, so titles can repeat: with tabs 1, 2 and 3, closing 2
  // and adding one gives a second 3. Tabs are told apart by id.
  append_fresh_tab(app, i18n::tf("标签 {}", {std::to_string(tab_count(app) + 1)}));
  app.tabs.active_tab = tab_count(app) - 1;
  // Otherwise the new tab would start with the previous tab's selection and save it as its own.
  app.list.selected_paths.clear();
  app.list.selection_order.clear();
  app.list.anchor_path.reset();
  set_collapsed_dirs(app, app.sidebar.collapsed_dirs);
  // A new tab starts without translated search and with the history menu closed.
  app.list.translate_search = false;
  app.toolbar.search_translation_source.reset();
  app.toolbar.search_translation_display.reset();
  app.toolbar.search_history_open = false;
  apply_library_tab_state_with_initial_limit(app, LibraryTabViewState{}, MIN_FIRST_PAGE_ROWS);
  mark_and_flush(app);
}

void close_library_tab(QuillmarApp& app, std::size_t i) {
  if (library_tab_is_pinned(app, i)) return notice(app, "默认标签不能关闭。");
  const std::size_t n = tab_count(app);
  const std::size_t active = app.tabs.active_tab;
  if (n < 2 || i >= n || active >= n) return notice(app, "至少需要保留一个标签。");
  // Closing 1 with 3 active makes 2 active, as the tab slides left; closing 4 leaves 3. If the
  // active tab itself closes, its right neighbour takes over the index, or the left one when it
  // was last: closing 2 of three tabs gives min(2, 1) = 1.
  const std::size_t next_active = i < active ? active - 1 : (i > active ? active : std::min(i, n - 2));
  save_library_tab_state_at(app, active);
  auto& tabs = app.tabs;
  erase_at(tabs.tab_titles, i);
  erase_at(tabs.tab_colors, i);
  erase_at(tabs.tab_ids, i);
  erase_at(tabs.tab_view_states, i);
  erase_at(tabs.tab_runtime_states, i);
  erase_at(tabs.tab_collapsed_dirs, i);
  tabs.active_tab = next_active;
  // Closing a background tab leaves the screen as it is, so there is nothing to apply and the
  // session is just saved.
  if (i == active) {
    show_tab(app, next_active);
  } else {
    mark_and_flush(app);
  }
  notice(app, "标签已关闭。");
}

void close_other_library_tabs(QuillmarApp& app, std::size_t k) {
  const std::size_t n = tab_count(app);
  if (k >= n) return;
  if (library_tab_is_pinned(app, k) && n == 1) return;
  save_library_tab_state_at(app, app.tabs.active_tab);
  std::vector<std::size_t> kept;
  // Position 0 goes in first to keep the list ascending. With a pinned first tab and k = 3, `kept`
  // is 0 and 3, and the tab asked for ends up at index 1, the last one.
  if (library_tab_is_pinned(app, 0) && k != 0) kept.push_back(0);
  kept.push_back(k);
  keep_positions(app, kept);
  app.tabs.active_tab = kept.size() - 1;
  show_tab(app, app.tabs.active_tab);
  notice(app, "其他标签已关闭。");
}

void close_all_library_tabs(QuillmarApp& app) {
  if (tab_count(app) >= 1 && library_tab_is_pinned(app, 0)) {
    close_other_library_tabs(app, 0);
    // With the pinned tab alone the call above returns without a notice. Comparing the text keeps
    // this from announcing a close over some other message.
    if (app.search_notice == i18n::translate("其他标签已关闭。")) notice(app, "已关闭全部标签。");
    return;
  }
  auto& tabs = app.tabs;
  tabs.tab_titles.clear();
  tabs.tab_ids.clear();
  tabs.tab_colors.clear();
  tabs.tab_view_states.clear();
  tabs.tab_runtime_states.clear();
  tabs.tab_collapsed_dirs.clear();
  // No pinned tab to fall back on, so all lists are emptied and one fresh tab is made. Its default
  // title at position 0 makes it pinned.
  append_fresh_tab(app, i18n::translate(DEFAULT_TAB_TITLE));
  tabs.active_tab = 0;
  set_collapsed_dirs(app, app.sidebar.collapsed_dirs);
  apply_library_tab_state_with_initial_limit(app, LibraryTabViewState{}, MIN_FIRST_PAGE_ROWS);
  mark_and_flush(app);
  notice(app, "已关闭全部标签。");
}

// Tabs are named by id, since indices shift during the move. No `before`, or one that is not
// found, puts the tab at the end.
void reorder_library_tab(QuillmarApp& app, std::string_view dragged, const std::optional<std::string>& before) {
  if (before && *before == dragged) return;
  auto& tabs = app.tabs;
  const auto found = std::find(tabs.tab_ids.begin(), tabs.tab_ids.end(), dragged);
  if (found == tabs.tab_ids.end()) return;
  const auto from = static_cast<std::size_t>(found - tabs.tab_ids.begin());
  if (library_tab_is_pinned(app, from)) return;
  // Nothing may be placed ahead of the pinned tab, which has to stay at position 0 to remain
  // pinned.
  if (library_tab_is_pinned(app, 0) && before && !tabs.tab_ids.empty() && *before == tabs.tab_ids.front()) return;
  // Remembered by id because the move can shift the active tab's index even when another tab is
  // dragged.
  const std::optional<std::string> active_id =
      tabs.active_tab < tabs.tab_ids.size() ? std::optional(tabs.tab_ids[tabs.active_tab]) : std::nullopt;
  pad_tab_lists(app);
  // Colours are not covered by the padding, and `take` below needs an entry at `from` in each
  // list.
  if (tabs.tab_colors.size() <= from) tabs.tab_colors.resize(from + 1, random_palette_color(tabs.supertag_palette));
  auto take = [from](auto& list) {
    auto entry = std::move(list[from]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    return entry;
  };
  auto title = take(tabs.tab_titles);
  auto id = take(tabs.tab_ids);
  auto colour = take(tabs.tab_colors);
  auto view = take(tabs.tab_view_states);
  auto runtime = take(tabs.tab_runtime_states);
  auto collapsed = take(tabs.tab_collapsed_dirs);
  // The target is looked up after the removal, so its index fits the shortened lists: dragging A
  // before D in A B C D finds D at 2 in B C D and gives B C A D.
  std::size_t to = tabs.tab_ids.size();
  if (before) {
    const auto target = std::find(tabs.tab_ids.begin(), tabs.tab_ids.end(), *before);
    if (target != tabs.tab_ids.end()) to = static_cast<std::size_t>(target - tabs.tab_ids.begin());
  }
  auto put = [to](auto& list, auto entry) { list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(to, list.size())), std::move(entry)); };
  put(tabs.tab_titles, std::move(title));
  put(tabs.tab_ids, std::move(id));
  put(tabs.tab_colors, std::move(colour));
  put(tabs.tab_view_states, std::move(view));
  put(tabs.tab_runtime_states, std::move(runtime));
  put(tabs.tab_collapsed_dirs, std::move(collapsed));
  if (active_id) {
    const auto now_at = std::find(tabs.tab_ids.begin(), tabs.tab_ids.end(), *active_id);
    tabs.active_tab = static_cast<std::size_t>(now_at - tabs.tab_ids.begin());
  }
  // The same tab stays on screen, so only the stored order changes and nothing is applied again.
  mark_session_dirty(app);
}

void activate_library_tab(QuillmarApp& app, std::size_t i) {
  auto& tabs = app.tabs;
  if (i >= tab_count(app) || i == tabs.active_tab) return;
  const std::size_t previous = tabs.active_tab;
  diagnostic_log_commands::record_app_event(
      "ui.library_tab.activate", {{"tab_index", std::to_string(i)}, {"previous_tab_index", std::to_string(previous)}});
  save_library_tab_state_at(app, previous);
  pad_tab_lists(app);
  // Copies, because `view` is moved into the apply, and the left tab's slot is put back from
  // kept_previous after it, exactly as it was saved here.
  const LibraryTabViewState kept_previous = tabs.tab_view_states[previous];
  LibraryTabViewState view = tabs.tab_view_states[i];
  const std::string target = text::trimmed(view.database_name);
  // An empty database name, as in a fresh tab's default view, means the current database. For
  // another one the switch gets the tab's id, which holds even if positions change, and active_tab
  // and the notice are left alone here.
  if (!target.empty() && target != app.library.current_database_name) {
    if (i < tabs.tab_ids.size()) spawn_db_switch_with_tab_action(app, target, ActivateTabAction{tabs.tab_ids[i]});
    return;
  }
  hand_notice_between_tabs(app, previous, i);
  tabs.active_tab = i;
  set_collapsed_dirs(app, collapsed_of(app, i));
  apply_library_tab_with_runtime(app, std::move(view), tabs.tab_runtime_states[i]);
  if (previous < tabs.tab_view_states.size()) tabs.tab_view_states[previous] = kept_previous;
}

void rename_library_tab(QuillmarApp& app, std::size_t i, std::string_view text) {
  const std::string title = text::trimmed(text);
  // A blank title is ignored without a notice, and the old one stays.
  if (title.empty() || i >= tab_count(app)) return;
  app.tabs.tab_titles[i] = title;
  mark_session_dirty(app);
  notice(app, "标签已重命名。");
}

void rename_library_tab_to_filter(QuillmarApp& app, std::size_t i) {
  const bool active = i == app.tabs.active_tab;
  if (!active && i >= app.tabs.tab_view_states.size()) return notice(app, "当前没有可用的筛选条件。");
  // While a similarity chip shows on the active tab, this state carries the chip it replaced, so
  // the title comes from that one, or the notice below appears if there was none.
  const LibraryTabViewState state = active ? current_library_tab_state(app) : app.tabs.tab_view_states[i];
  if (!state.scope_label || text::trimmed(*state.scope_label).empty()) return notice(app, "当前没有可用的筛选条件。");
  if (i >= tab_count(app)) return;
  app.tabs.tab_titles[i] = *state.scope_label;
  mark_session_dirty(app);
  notice(app, "标签已重命名为筛选条件。");
}

void rename_library_tab_to_search(QuillmarApp& app, std::size_t i) {
  // An index without a stored view gives a default state, whose empty search ends in the notice
  // below.
  const LibraryTabViewState state = library_tab_state_at(app, i);
  const std::string search = text::trimmed(state.search);
  if (search.empty()) return notice(app, "当前没有已提交的搜索关键词。");
  if (i >= tab_count(app)) return;
  app.tabs.tab_titles[i] = search;
  mark_session_dirty(app);
  notice(app, "标签已重命名为搜索关键词。");
}

}  // namespace quillmar::app
