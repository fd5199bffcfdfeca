/*
 * Connects the toolbar view to the application in both directions: a snapshot of the state goes
 * out to be drawn, and a request coming back is dispatched by `std::visit` to the handler that
 * changes the state. Handlers that alter filters or the session mark them dirty, and those that
 * change the applied filter then ask for the list again. Popups, menu positions and one-shot flags
 * live in `app.toolbar`; a one-shot flag stays set until a request reports that the field has
 * taken it.
 */
#include "gui/app/toolbar_requests.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/base/text.h"
#include "gui/app/ai_model_check.h"
#include "gui/app/ai_voice_window.h"
#include "gui/app/frame_windows.h"
#include "gui/app/list_reload.h"
#include "gui/app/list_scopes.h"
#include "gui/app/search_commit.h"
#include "gui/app/search_translation.h"
#include "gui/app/session_flush.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/app/workflow_window.h"
#include "gui/i18n/i18n.h"
#include "gui/models/app_settings.h"
#include "gui/views/settings/settings_window_view.h"
#include "gui/widgets/glass_surface.h"

namespace quillmar::app {

namespace {

namespace rq = requests;
using advanced_filter::ADVANCED_FILTER_STATE_KEY;
using toolbar::Chip;
using toolbar::ChipKind;
using toolbar::NavKind;

constexpr std::uint64_t kFilterRows = 100;

// Applying, resetting, loading a preset and removing a chip all ask for the list through here, so
// they share one row count. The result of the call is dropped.
void reload_without_rows(QuillmarApp& app) {
  (void)ask_for_list(app, kFilterRows, false);
}

void mark_filter_dirty(QuillmarApp& app) { mark_ui_key_dirty(app, ADVANCED_FILTER_STATE_KEY); }

// The stored value is normalised first, so whatever does not come out as "grid" counts as the list
// layout and the toggle moves it to grid.
void toggle_list_layout(QuillmarApp& app) {
  const bool grid = sidebar_tree::normalize_list_layout(app.settings.settings.list_layout) == "grid";
  set_list_layout(app, grid ? "list" : "grid");
}

// Every window of the toolbar is built; the AI voice button shows only where the engines run.
toolbar::NavState nav_availability() {
  // The press handler and the state snapshot both read this, so a button drawn as unavailable is
  // also refused when pressed.
  toolbar::NavState nav;
  nav.plugins_ready = true;
  nav.editor_ready = true;
  nav.metadata_translation_ready = true;
  nav.ai_voice_ready = true;
  nav.ai_voice_supported = ai_voice_supported();
  return nav;
}

// A press either changes state in `app`, calls the window's own opener, or records a menu with the
// press position as its origin. There is one `open_menu` slot, so opening a menu here replaces the
// one that was up. The menu cases set the slot instead of toggling it: a second press does not
// close the menu.
void press_nav_button(QuillmarApp& app, const rq::PressNavButton& press) {
  auto& bar = app.toolbar;
  // A button whose window this build lacks opens nothing (the view draws it disabled).
  if (!toolbar::nav_unavailable_reason(press.kind, nav_availability()).empty()) return;
  switch (press.kind) {
    case NavKind::Plugins:
      // Open mode, hanging under the button.
      app.plugins.picker_open = !app.plugins.picker_open;
      // These fields are written whether the press opened or closed the picker, so one left in
      // insert mode returns to open mode. The anchor is the one stored by the last
      // `NoteNavAnchors`, not the position of the press.
      app.plugins.picker_insert_mode = false;
      app.plugins.picker_anchor = plugin_picker::AnchorPoint{bar.plugin_picker_anchor_x, bar.plugin_picker_anchor_y};
      bar.plugin_picker_transient = false;
      break;
    case NavKind::Editor:
      // An open editor comes forward; a translation window turns into the editor.
      press_workflow_editor_button(app);
      break;
    case NavKind::TranslateMetadata:
      // Without its model the window stays shut and the download is offered.
      if (require_ai_model(app, AiModelKind::Translation)) press_workflow_translation_button(app);
      break;
    case NavKind::AiVoice:
      if (require_ai_model(app, AiModelKind::Voice)) open_ai_voice_window(app);
      break;
    case NavKind::Database:
      bar.open_menu = toolbar::ToolbarMenu::Database;
      bar.menu_x = press.x;
      bar.menu_y = press.y;
      break;
    case NavKind::Settings:
      // A press never closes the settings window: one that is already open is raised, and the flag
      // ends up true either way.
      if (bar.settings_window_open) bring_window_forward(views::settings::kSettingsWindowId);
      bar.settings_window_open = true;
      break;
    case NavKind::History:
      toggle_history_scope(app);
      break;
    case NavKind::Mine:
      bar.open_menu = toolbar::ToolbarMenu::User;
      bar.menu_x = press.x;
      bar.menu_y = press.y;
      break;
  }
}

void run_logo_action(QuillmarApp& app, rq::LogoAction action) {
  switch (action) {
    case rq::LogoAction::ToggleLeftPane:
      app.sidebar.sidebar_visible = !app.sidebar.sidebar_visible;
      mark_session_dirty(app);
      break;
    case rq::LogoAction::ToggleRightPane:
      app.sidebar.details_visible = !app.sidebar.details_visible;
      mark_session_dirty(app);
      break;
    case rq::LogoAction::LocateFocus:
      // A selected index or a set of selected paths is enough; with neither, the action does
      // nothing. The snapshot's `has_focus_or_selection` uses the same test.
      if (app.list.selected_index || !app.list.selected_paths.empty()) {
        app.list.scroll_to_selection = true;
        if (app.backend) app.backend->core().repaint->request_repaint();
      }
      break;
    case rq::LogoAction::ToggleListLayout:
      toggle_list_layout(app);
      break;
  }
}

// Visitor with one overload for each request type. `std::visit` must be able to call it for every
// alternative, so a type added to the variant needs an overload here before the code compiles. The
// overloads take mutable references because some move text or drafts out of the request, which is
// spent afterwards.
struct Carry {
  QuillmarApp& app;
  FrameContext& frame;

  void operator()(rq::EditSearchInput& r) const {
    // A true result has to mean that `deferred_search_at` holds a time, because it is dereferenced
    // here. The repaint booked for that time gives an idle window a frame when the delayed search
    // falls due.
    if (on_search_typed(app, std::move(r.text), frame.now)) frame.repaint.request_repaint_at(*app.road.deferred_search_at);
  }
  void operator()(rq::SubmitSearch&) const { on_search_enter(app); }
  void operator()(rq::SearchFocusTaken&) const { app.toolbar.search_focus_requested = false; }
  void operator()(rq::NoteSearchField& r) const {
    // The selection is overwritten on each report, also with none. The cursor and paste requests
    // are dropped only when the field says it took them; until then the next snapshot offers them
    // again.
    app.toolbar.search_selection = r.selection;
    if (r.cursor_taken) app.toolbar.search_cursor_request.reset();
    if (r.paste_taken) app.toolbar.search_paste_requested = false;
  }
  void operator()(rq::OpenSearchMenu& r) const {
    app.toolbar.search_history_open = false;
    app.toolbar.search_focus_requested = true;
    app.toolbar.open_menu = toolbar::ToolbarMenu::Search;
    app.toolbar.menu_x = r.x;
    app.toolbar.menu_y = r.y;
  }
  void operator()(rq::ToggleSearchHistory&) const {
    app.toolbar.search_history_open = !app.toolbar.search_history_open;
    // Opening the history closes the filter panel, while closing it leaves the panel alone. The
    // panel's own toggle is handed the history flag as well.
    if (app.toolbar.search_history_open) app.settings.advanced_filter.panel_open = false;
  }
  void operator()(rq::CloseSearchHistory&) const { app.toolbar.search_history_open = false; }
  void operator()(rq::ApplySearchHistoryEntry& r) const { apply_search_history_entry(app, r.entry); }
  void operator()(rq::ClearSearchHistory&) const {
    app.list.search_history.clear();
    app.toolbar.search_history_open = false;
    app.status_message = i18n::translate("已清空搜索历史。");
  }
  void operator()(rq::ClearSearchChip&) const { clear_search(app); }
  void operator()(rq::ToggleScopeLock&) const {
    auto& locked = app.road.scope_locked;
    const auto& label = app.list.scope_label;
    if (!label) return;
    // The lock holds a scope label, not a plain flag. Locked on "A" while "A" is shown, the press
    // unlocks; locked on "A" while "B" is shown, it moves the lock to "B".
    if (locked && *locked == *label) {
      locked.reset();
    } else {
      locked = *label;
    }
    mark_session_dirty(app);
  }
  void operator()(rq::ClearScopeChip&) const { clear_scope(app); }
  void operator()(rq::RemoveAdvancedFilterChip& r) const {
    auto& filter = app.settings.advanced_filter;
    if (!filter.remove_applied_field(r.field)) return;
    // The key is marked only while some condition remains: removing one of two chips marks it,
    // removing the last does not. The list is asked for in both cases.
    if (!filter.applied.is_empty()) mark_filter_dirty(app);
    reload_without_rows(app);
  }
  void operator()(rq::ToggleAdvancedFilterPanel&) const {
    app.settings.advanced_filter.toggle_panel(app.toolbar.search_history_open);
  }
  void operator()(rq::ToggleSearchTranslation&) const {
    if (toggle_translate_search(app)) run_search(app);
  }
  void operator()(rq::CloseAdvancedFilterPanel&) const { app.settings.advanced_filter.panel_open = false; }
  void operator()(rq::EditAdvancedFilterDraft& r) const {
    // Typing changes only the draft and the preset name; the applied filter and the list stay as
    // they are until an action runs. The name is kept because saving a preset reads it from here.
    app.settings.advanced_filter.draft = std::move(r.draft);
    app.settings.advanced_filter.preset_name = std::move(r.preset_name);
  }
  void operator()(rq::RunAdvancedFilterAction& r) const { run_advanced_filter_action(app, r.action, r.id); }
  void operator()(rq::RunLogoAction& r) const { run_logo_action(app, r.action); }
  void operator()(rq::PressNavButton& r) const { press_nav_button(app, r); }
  void operator()(rq::NoteNavAnchors& r) const {
    app.toolbar.plugin_picker_anchor_x = r.plugin_x;
    app.toolbar.plugin_picker_anchor_y = r.plugin_y;
    app.toolbar.database_menu_anchor_x = r.database_x;
    app.toolbar.database_menu_anchor_y = r.database_y;
    // An open user menu follows its button when the toolbar's layout moves; the positions of the
    // other menus are not touched here.
    if (app.toolbar.open_menu == toolbar::ToolbarMenu::User) {
      app.toolbar.menu_x = r.user_x;
      app.toolbar.menu_y = r.user_y;
    }
  }
};

}  // namespace

// Chips come in a fixed order: search, scope, then one for each applied filter field. A search for
// "rain" inside a scope with two filter fields gives four chips.
std::vector<Chip> toolbar_chips(const QuillmarApp& app) {
  const auto& list = app.list;
  const auto& palette = app.tabs.supertag_palette;
  std::vector<Chip> chips;
  // Similarity rows are no answer to the search: its chip waits for the list to be the search's again.
  if (const std::string_view search = text::trim_unicode_white_space(list.search_text);
      !search.empty() && !similarity_holds_list(app)) {
    Chip chip;
    chip.kind = ChipKind::Search;
    chip.text = i18n::translate("搜索") + ": " + std::string(search);
    // The colour comes from the fixed label, not from the query, so it does not change as the user
    // searches for other words.
    chip.colour = toolbar::chip_colour_for_text("搜索", palette);
    chips.push_back(std::move(chip));
  }
  if (list.scope_label) {
    Chip chip;
    chip.kind = ChipKind::Scope;
    chip.text = translate_scope_label(*list.scope_label);
    const std::optional<std::string> mark = list.scope ? list.scope->mark_color : std::nullopt;
    chip.colour = toolbar::scope_chip_colour(mark, *list.scope_label, palette);
    // The chip shows as locked only when the lock names this very scope; a lock left on another
    // label shows as unlocked.
    chip.locked = app.road.scope_locked && *app.road.scope_locked == *list.scope_label;
    chips.push_back(std::move(chip));
  }
  for (auto& [field, label] : app.settings.advanced_filter.applied.chips()) {
    Chip chip;
    chip.kind = ChipKind::Filter;
    // The colour has to be worked out before the label is moved into the chip; in the other order
    // it would be computed from a moved-from string.
    chip.colour = toolbar::chip_colour_for_text(label, palette);
    chip.text = std::move(label);
    chip.field = field;
    chips.push_back(std::move(chip));
  }
  return chips;
}

toolbar::ToolbarState toolbar_state_of(const QuillmarApp& app) {
  toolbar::ToolbarState s;
  s.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Main, te_recording(app, style::Page::Main)};
  const auto& theme = app.theme.theme;
  s.colours.card_background = theme.surface_elevated;
  s.colours.border = theme.border_default;
  s.colours.text_primary = theme.text_primary;
  s.colours.text_secondary = theme.text_secondary;
  s.colours.badge_outline = theme.surface_root;
  s.colours.logo_stops = {theme::unmultiply(theme.brand_gold_light), theme::unmultiply(theme.brand_gold),
                          theme::unmultiply(theme.brand_gold_mid), theme::unmultiply(theme.brand_gold_deep)};
  s.colours.light = theme.is_light;
  const widgets::GlassStyle glass = widgets::glass_style(theme);
  s.glass = {glass.fill, glass.border, glass.highlight, glass.shadow, glass.border_width};
  s.search_input = app.list.search_input;
  s.search_query = app.list.search_text;
  if (app.theme.editor.open) s.search_hint = i18n::translate("高级搜索模式");
  s.search_history = app.list.search_history;
  s.history_open = app.toolbar.search_history_open;
  s.translate_search = app.list.translate_search;
  s.focus_requested = app.toolbar.search_focus_requested;
  s.cursor_request = app.toolbar.search_cursor_request;
  s.paste_requested = app.toolbar.search_paste_requested;
  s.chips = toolbar_chips(app);
  s.filter = app.settings.advanced_filter;
  s.notice = app.search_notice;
  auto& nav = s.nav;
  // This assignment replaces the whole of `nav`, so it must come before the fields below; placed
  // after them it would reset them.
  nav = nav_availability();
  nav.sidebar_visible = app.sidebar.sidebar_visible;
  nav.details_visible = app.sidebar.details_visible;
  nav.layout_is_grid = sidebar_tree::normalize_list_layout(app.settings.settings.list_layout) == "grid";
  nav.has_focus_or_selection = app.list.selected_index.has_value() || !app.list.selected_paths.empty();
  nav.plugin_picker_open = app.plugins.picker_open;
  nav.workflow_open = app.workflow.open;
  nav.workflow_translation = app.workflow.translation_mode;
  nav.ai_voice_open = app.ai_voice.open;
  nav.settings_open = app.toolbar.settings_window_open;
  nav.history_scope_active = history_scope_active(app);
  nav.open_menu = app.toolbar.open_menu;
  nav.unread_notifications = app.toolbar.unread_notifications;
  nav.pending_watch_changes = app.folder_watch.pending_count;
  nav.tooltips_enabled = app.settings.settings.toolbar_tooltips_enabled;
  return s;
}

void carry_out_toolbar_request(QuillmarApp& app, FrameContext& frame, requests::ToolbarRequest request) {
  std::visit(Carry{app, frame}, request);
}

// `id` is read only when a saved preset is applied, renamed or deleted. Saving and deleting
// presets mark the filter state without asking for the list, because the applied filter stays the
// same.
void run_advanced_filter_action(QuillmarApp& app, requests::AdvancedFilterAction action, const std::string& id) {
  using rq::AdvancedFilterAction;
  auto& filter = app.settings.advanced_filter;
  switch (action) {
    case AdvancedFilterAction::Apply: {
      auto applied = filter.apply_draft();
      if (!applied) {
        // A draft that cannot be applied leaves its error in the panel's notice, and neither
        // marking nor reloading follows.
        filter.notice = i18n::translate_filled(applied.error());
        return;
      }
      if (!filter.applied.is_empty()) mark_filter_dirty(app);
      reload_without_rows(app);
      return;
    }
    case AdvancedFilterAction::Reset:
      if (filter.clear_applied()) reload_without_rows(app);
      return;
    case AdvancedFilterAction::SavePreset: {
      // A copy, so the argument does not alias `filter.preset_name` while `save_preset` works on
      // the same object; the refusal below reads it too.
      const std::string name = filter.preset_name;
      if (filter.save_preset(name)) {
        filter.preset_name.clear();
        filter.notice.reset();
        mark_filter_dirty(app);
        app.status_message = i18n::translate("筛选预设已保存。");
        return;
      }
      // A blank name such as two spaces asks for a name; a refusal with any other name is reported
      // as an empty filter.
      filter.notice = i18n::translate(text::trim_unicode_white_space(name).empty() ? "请输入预设名称。"
                                                                                  : "空筛选不能保存为预设。");
      return;
    }
    case AdvancedFilterAction::ApplySaved:
      if (!filter.apply_saved(id)) return;
      mark_filter_dirty(app);
      reload_without_rows(app);
      return;
    case AdvancedFilterAction::RenamePreset: {
      // The panel closes even when no preset has this id. The rename itself waits for the prompt,
      // which carries the id so that `confirm_filter_preset_rename` can address the preset after
      // its name has been edited.
      filter.panel_open = false;
      const auto it = std::find_if(filter.presets.begin(), filter.presets.end(),
                                   [&id](const auto& preset) { return preset.id == id; });
      if (it == filter.presets.end()) return;
      TextPrompt prompt;
      prompt.kind = TextPromptKind::RenameFilterPreset;
      prompt.title = i18n::translate("重命名筛选预设");
      prompt.text = it->name;
      prompt.preset_id = id;
      app.text_prompt = std::move(prompt);
      return;
    }
    case AdvancedFilterAction::DeletePreset: {
      const std::size_t before = filter.presets.size();
      std::erase_if(filter.presets, [&id](const auto& preset) { return preset.id == id; });
      // An unchanged size means no preset had the id, so nothing is marked and no message appears.
      if (filter.presets.size() == before) return;
      mark_filter_dirty(app);
      app.status_message = i18n::translate("筛选预设已删除。");
      return;
    }
  }
}

// Second half of the rename that the `RenamePreset` action starts. When `rename_preset` refuses,
// the state is not marked and the status message stays as it was.
void confirm_filter_preset_rename(QuillmarApp& app, const std::string& id, const std::string& name) {
  if (!app.settings.advanced_filter.rename_preset(id, name)) return;
  mark_filter_dirty(app);
  app.status_message = i18n::translate("筛选预设已重命名。");
}

namespace {

#ifdef QUILLMAR_TEST_HOOKS
// QUILLMAR_TEST_TOOLBAR_POPUP opens the window with one of the search box's popups up:
// "history" (with a few sample searches) or "advanced-filter".
void apply_toolbar_test_hook(QuillmarApp& app) {
  static bool applied = false;
  if (applied) return;
  // Set before the variable is read, so the hook acts at most once per process; otherwise a popup
  // the user closed would be forced up again on the next frame.
  applied = true;
  const char* popup = std::getenv("QUILLMAR_TEST_TOOLBAR_POPUP");
  if (popup == nullptr) return;
  const std::string_view which(popup);
  if (which == "history") {
    for (const char* entry : {"door slam", "风声 wind", "rain on roof", "footsteps gravel"}) {
      remember_search_history(app.list.search_history, entry);
    }
    app.toolbar.search_history_open = true;
  } else if (which == "advanced-filter") {
    app.settings.advanced_filter.toggle_panel(app.toolbar.search_history_open);
  }
}
#endif

}  // namespace

// Without the test hooks this does nothing, and the casts to void keep the unused parameters from
// raising warnings.
void run_toolbar_frame_duties(QuillmarApp& app, FrameContext& frame) {
#ifdef QUILLMAR_TEST_HOOKS
  apply_toolbar_test_hook(app);
#endif
  (void)app;
  (void)frame;
}

}  // namespace quillmar::app
