/*
 * Copies tab views between the open tabs, kept as parallel lists addressed by index, and the saved
 * list, whose entries are renamed and deleted by id. Saving puts one open tab's view into the
 * saved list; applying writes an entry back onto an open tab, or hands it to a library switch when
 * it names another library. Changes to the saved list mark its own key dirty, while applying in
 * place to an inactive tab marks the session.
 */
#include "gui/app/saved_tabs.h"

#include <utility>

#include "core/base/text.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_reload.h"
#include "gui/app/session_flush.h"
#include "gui/app/tab_database_switch.h"
#include "gui/i18n/i18n.h"
#include "gui/models/list_road.h"
#include "gui/models/saved_tab_edits.h"

namespace quillmar::app {

namespace {

void mark_saved_tabs_dirty(QuillmarApp& app) { mark_ui_key_dirty(app, SAVED_LIBRARY_TABS_KEY); }

// The saved tab laid onto open tab i of the library open now.
void apply_in_place(QuillmarApp& app, std::size_t i, const SavedLibraryTab& saved) {
  auto& tabs = app.tabs;
  // The colour list may be shorter than the titles, so it grows before the write at i; the view
  // and runtime lists are written only after pad_tab_lists.
  if (tabs.tab_colors.size() <= i) tabs.tab_colors.resize(i + 1);
  tabs.tab_titles[i] = saved.name;
  tabs.tab_colors[i] = saved.color;
  pad_tab_lists(app);
  tabs.tab_view_states[i] = saved.view_state;
  tabs.tab_runtime_states[i] = {};
  if (i == tabs.active_tab) {
    apply_library_tab_state_with_initial_limit(app, saved.view_state, MIN_FIRST_PAGE_ROWS);
  } else {
    mark_session_dirty(app);
  }
  app.search_notice = i18n::translate("已应用保存的标签。");
}

}  // namespace

void save_library_tab(QuillmarApp& app, std::size_t i) {
  auto& tabs = app.tabs;
  if (i >= tabs.tab_titles.size()) return;
  std::string colour = i < tabs.tab_colors.size() ? tabs.tab_colors[i] : random_palette_color(tabs.supertag_palette);
  // The active tab's live state goes into its slot first, so the view read on the next line is
  // current.
  if (i == tabs.active_tab) save_library_tab_state_at(app, i);
  LibraryTabViewState view = i < tabs.tab_view_states.size() ? tabs.tab_view_states[i] : LibraryTabViewState{};
  save_view_under_name(tabs.saved_library_tabs, tabs.tab_titles[i], std::move(colour), std::move(view));
  mark_saved_tabs_dirty(app);
  app.search_notice = i18n::translate("标签已保存。");
}

void apply_saved_library_tab_to(QuillmarApp& app, std::size_t i, std::size_t j) {
  auto& tabs = app.tabs;
  if (j >= tabs.saved_library_tabs.size()) return;
  SavedLibraryTab saved = tabs.saved_library_tabs[j];
  if (i >= tabs.tab_titles.size()) return;
  const std::string target(text::trim_unicode_white_space(saved.view_state.database_name));
  // A blank library name counts as the open library, so such an entry applies without a switch.
  if (target.empty() || target == app.library.current_database_name) return apply_in_place(app, i, saved);
  if (i >= tabs.tab_ids.size()) return;
  // The action carries the tab's id, since an index could mean another tab once the switch is
  // done.
  std::string tab_id = tabs.tab_ids[i];
  spawn_db_switch_with_tab_action(app, target, ApplySavedTabAction{std::move(saved), std::move(tab_id)});
}

void rename_saved_library_tab(QuillmarApp& app, std::string_view id, std::string_view text) {
  if (text::trim_unicode_white_space(text).empty()) return;
  if (!rename_saved_library_tab_by_id(app.tabs.saved_library_tabs, id, text)) return;
  mark_saved_tabs_dirty(app);
  app.search_notice = i18n::translate("已重命名保存的标签。");
}

void confirm_delete_saved_library_tab(QuillmarApp& app, std::size_t j) {
  const auto& saved = app.tabs.saved_library_tabs;
  if (j >= saved.size()) return;
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("删除保存的标签");
  dialog.message = i18n::tf("确定删除保存的标签「{}」吗？此操作不会删除素材或当前标签页。", {saved[j].name});
  dialog.confirm_label = i18n::translate("删除");
  dialog.action = dialogs::confirmation_action::DeleteSavedLibraryTab{saved[j].id};
  dialog.destructive = true;
  app.modals.confirmation = std::move(dialog);
}

void delete_saved_library_tab(QuillmarApp& app, std::string_view id) {
  if (!remove_saved_library_tab_by_id(app.tabs.saved_library_tabs, id)) return;
  mark_saved_tabs_dirty(app);
  app.search_notice = i18n::translate("已删除保存的标签。");
}

}  // namespace quillmar::app
