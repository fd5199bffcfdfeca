/*
 * Runs one frame of the results list and applies what the user did in it. draw_results_list first
 * settles work left from earlier frames (finished metadata writes, a delayed header sort), then
 * takes a snapshot of the application state for the views to draw from. The views change nothing
 * themselves: they push requests into a local queue, and carry_out_results_request applies those
 * after the drawing. Rows are mostly addressed by path and looked up again when needed, so work
 * that outlives a frame keeps paths and not row indices.
 */
#include "gui/app/results_list.h"

#include "gui/app/daw_transfers.h"
#include "gui/app/import_flow.h"
#include "gui/app/supertag_actions.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/base/text.h"
#include "gui/app/action_notices.h"
#include "gui/app/app_state.h"
#include "gui/app/drag_out.h"
#include "gui/app/inspector_panel.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_reload.h"
#include "gui/app/list_scopes.h"
#include "gui/app/player_transport.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/backend/backend_events.h"
#include "gui/backend/backend_messages.h"
#include "gui/i18n/i18n.h"
#include "gui/models/asset_cells.h"
#include "gui/models/supertag_config.h"
#include "gui/style/theme_color.h"
#include "gui/views/results/results_view.h"
#include "gui/views/tabs/tab_strip_view.h"
#include "gui/widgets/repaint_wish.h"

namespace quillmar::app {
namespace {

using asset_list::ReorderDrag;

constexpr std::string_view kListSessionKey = "library-session-state";

// A linear search that stops at the first match; where a path is listed twice, a change made
// through this lookup reaches the first row only.
std::optional<std::size_t> first_row_of(const QuillmarApp& app, std::string_view path) {
  const auto& rows = app.list.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].path == path) return i;
  }
  return std::nullopt;
}

// The pills wear the configured colours, as the inspector's do.
void ensure_tag_colours(QuillmarApp& app) {
  auto& results = app.results;
  // The map is rebuilt only when the configuration differs from the copy it was built from, so
  // calling this on each draw costs one comparison.
  if (results.tag_colours_source == app.supertag) return;
  results.tag_colours = app.supertag.color_map();
  results.tag_colours_source = app.supertag;
}

// An index past the end and an empty id both count as no active tab; a header sort is then not
// accepted, and one already waiting is dropped.
std::optional<std::string> active_tab_id(const QuillmarApp& app) {
  const auto& ids = app.tabs.tab_ids;
  if (app.tabs.active_tab < ids.size() && !ids[app.tabs.active_tab].empty()) return ids[app.tabs.active_tab];
  return std::nullopt;
}

// The scroll moved the list: the tab remembers where it stands.
void save_scroll_session(QuillmarApp& app) {
  if (!app.settings.settings.remember_session_state || !session_saving_allowed(app)) return;
  // While a session restore is still pending the list's state is not written into the tab, which
  // would replace what the restore is to bring back. The key is marked dirty in both cases.
  if (!app.road.pending_session_restore) save_library_tab_state_at(app, app.tabs.active_tab);
  mark_ui_key_dirty(app, kListSessionKey);
}

void apply_scroll(QuillmarApp& app, const requests::SetListScroll& scroll) {
  const float before = app.list.scroll_offset;
  app.results.list_scroll_x = scroll.x;
  app.list.scroll_offset = scroll.y;
  app.results.scroll_sample = scroll.sample;
  // The wish to show the selection stands until the view reports that it used it, so a frame that
  // could not scroll does not lose it.
  if (scroll.consumed_scroll_request) app.list.scroll_to_selection = false;
  // The offset is stored above in any case; only the saving has a threshold. A move from 100.0 to
  // 100.4 saves nothing, one from 100.0 to 101.0 does.
  if (std::fabs(scroll.y - before) > 0.5f) save_scroll_session(app);
}

// Ends the drag first, then puts it back as a settling one only if the order of the ids really
// changed. A tab dropped on its own place therefore has no settling phase.
void drop_tab(QuillmarApp& app, ReorderDrag drag) {
  app.results.tab_drag.reset();
  const std::vector<std::string> before = app.tabs.tab_ids;
  reorder_library_tab(app, drag.key, drag.target);
  if (app.tabs.tab_ids != before) {
    drag.settling = true;
    app.results.tab_drag = std::move(drag);
  }
}

// The shown order as the user sees it, without hidden columns and the fill column. drop_column
// compares it before and after, so a move that only passes hidden columns counts as no move.
std::vector<std::string> visible_keys(const QuillmarApp& app) {
  std::vector<std::string> keys;
  for (const auto& c : app.list.columns) {
    if (c.visible && !c.is_fill) keys.push_back(c.key);
  }
  return keys;
}

void drop_column(QuillmarApp& app, ReorderDrag drag) {
  app.results.column_drag.reset();
  const std::vector<std::string> before = visible_keys(app);
  list_engine::reorder_columns_to(app.list.columns, drag.key,
                                  drag.target ? std::optional<std::string_view>(*drag.target) : std::nullopt);
  if (visible_keys(app) != before) {
    drag.settling = true;
    app.results.column_drag = std::move(drag);
    // The column view is marked for saving only here, after a visible change.
    mark_ui_key_dirty(app, sidebar_tree::kAssetColumnViewKey);
  }
}

// The pointer goes into the columns vector and holds only until that vector is changed; null when
// no column has the key.
list_engine::AssetColumn* column_of(QuillmarApp& app, std::string_view key) {
  for (auto& c : app.list.columns) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

void open_menu(QuillmarApp& app, ListMenuRequest menu) { app.results.context_menu = std::move(menu); }

std::string hex_of(theme::Color32 premultiplied) {
  // The colour is divided by its alpha first, since a translucent premultiplied colour would come
  // out too dark. The alpha itself is dropped: components 255, 128 and 0 give "#ff8000".
  const theme::Color32 c = theme::unmultiply(premultiplied);
  return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
}

// A drag from a selected row takes the whole selection (in the list's order, then any
// selected sounds not among the loaded rows), from any other row that row alone.
void drag_out_row(QuillmarApp& app, std::size_t row) {
  if (row >= app.list.rows.size()) return;
  const std::string& path = app.list.rows[row].path;
  const PathSet& selected = app.list.selected_paths;
  if (!selected.contains(path)) return start_asset_file_drag(app, {path});
  std::vector<std::string> paths;
  PathSet seen;
  for (const auto& r : app.list.rows) {
    // The insert into `seen` filters too: a path listed in two rows is handed to the drag once.
    if (selected.contains(r.path) && seen.insert(r.path).second) paths.push_back(r.path);
  }
  std::vector<std::string> rest;
  for (const std::string& p : selected) {
    if (!seen.contains(p)) rest.push_back(p);
  }
  // Sorted so that the result does not hang on the set's own iteration order. With rows b, a
  // loaded and a, b, y, z selected, the drag carries b, a, y, z.
  std::sort(rest.begin(), rest.end());
  paths.insert(paths.end(), rest.begin(), rest.end());
  start_asset_file_drag(app, paths);
}

// What the library has for the field now (the value a refused edit puts back).
std::string stored_value(const QuillmarApp& app, std::string_view path, std::string_view key) {
  // A path that is not among the loaded rows gives an empty string, the same as an empty field.
  if (auto row = first_row_of(app, path)) return asset_list::row_metadata_field_value(app.list.rows[*row], key);
  return {};
}

}  // namespace

bool import_running(const QuillmarApp& app) {
  if (!app.backend) return false;
  const auto progress = app.backend->import().import_progress();
  // The user's import while its worker runs: a finished, failed or cancelled one (and the
  // folder watcher's) never keeps the list away.
  return progress && progress->source == backend::messages::IMPORT_SOURCE_COMMAND &&
         backend::is_active_import_phase(progress->phase);
}

// Several members are pointers into `app` (the selection, the played paths, the scores, the tag
// colours). The state is meant for one draw and must not be kept across changes to them.
asset_list::ResultsViewState results_view_state(const QuillmarApp& app) {
  asset_list::ResultsViewState s;
  const ListArea& list = app.list;
  s.import_running = import_running(app);
  if (!app.backend) s.no_library = import_refusal(app);
  s.rows = list.rows;
  s.selected_paths = &list.selected_paths;
  s.current_row = list.selected_index;
  s.scroll_selection_into_view = list.scroll_to_selection;
  s.scroll_x = app.results.list_scroll_x;
  s.scroll_y = list.scroll_offset;
  s.scroll_sample = app.results.scroll_sample;
  s.has_more_rows = list.has_more_pages;
  s.page_request_in_flight = list.page_loading;
  s.text_search = !text::trim_unicode_white_space(list.search_text).empty();
  // The similarity chip stands for the rows (an empty answer leaves no scores behind).
  if (app.road.similarity_label && list.scope_label == app.road.similarity_label) {
    s.similarity_outcome = app.similarity.status.value_or(i18n::translate("没有足够相似的素材。"));
  } else {
    if (list.scope_label && !text::trim_unicode_white_space(*list.scope_label).empty()) {
      s.narrowed_scope = translate_scope_label(*list.scope_label);
    }
    if (s.text_search) s.narrowed_search = std::string(text::trim_unicode_white_space(list.search_text));
  }
  s.columns = list.columns;
  s.sort_key = list.sort_key;
  s.sort_ascending = list.sort_ascending;
  s.column_drag = app.results.column_drag;
  s.header_focus_key = app.results.header_keyboard_key;
  s.tab_titles = app.tabs.tab_titles;
  s.tab_ids = app.tabs.tab_ids;
  s.tab_colors = app.tabs.tab_colors;
  s.default_tab_color = app.tabs.default_tab_color;
  s.active_tab = app.tabs.active_tab;
  s.tab_drag = app.results.tab_drag;
  s.inline_edit = app.results.inline_edit;
  s.pill_drag = app.results.super_tag_pill_drag;
  s.grid_hover = app.results.grid_hover;
  const auto& settings = app.settings.settings;
  // Only the exact text "grid" selects the grid, so an unknown layout value falls back to the
  // list; the colour mode below is random for all values but "fixed".
  s.grid_layout = settings.list_layout == "grid";
  s.grid_random_colours = settings.grid_waveform_color_mode != "fixed";
  s.grid_hover_autoplay = settings.grid_hover_autoplay;
  s.remember_session_state = settings.remember_session_state;
  s.plugin_window_open = app.results.plugin_window_open;
  s.settings_window_open = app.results.settings_window_open;
  s.context_menu_open = app.results.context_menu.has_value() || app.context_menu.has_value();
  const auto& transport = app.player.transport;
  s.played_paths = &transport.played_paths;
  s.player_path = transport.loaded_path;
  // A duration of zero, as with nothing loaded, gives 0 and avoids the division. 30 s of 120 s
  // gives 0.25, and a playhead past the end is held at 1.
  s.playback_progress = transport.duration_seconds > 0.0
                            ? static_cast<float>(std::clamp(transport.playhead_seconds / transport.duration_seconds, 0.0, 1.0))
                            : 0.0f;
  s.similarity_scores = &app.road.similarity_scores;
  s.tag_colours = &app.results.tag_colours;
  s.palette = app.tabs.supertag_palette;
  s.accent = app.theme.theme.accent;
  s.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Main, te_recording(app, style::Page::Main)};
  s.pictures = app.results.pictures;
  return s;
}

void draw_results_list(QuillmarApp& app, requests::RequestQueue& queue, std::vector<requests::ResultsRequest>* seen) {
  ensure_tag_colours(app);
  pad_tab_lists(app);
  // Write answers and a due sort are handled before the snapshot is taken, so this frame already
  // draws their outcome.
  poll_metadata_writes(app);
  if (auto wait = apply_pending_header_sort(app, ImGui::GetTime())) {
    // Rounded up, as a frame that came a fraction early would find the sort not yet due: 0.0123 s
    // becomes 13 ms.
    widgets::request_repaint_after(std::chrono::milliseconds(static_cast<long>(std::ceil(*wait * 1000.0))));
  }
  if (app.debug.inline_edit && !app.list.rows.empty()) {
    // The developer's preset: the first row's description in its editor.
    app.debug.inline_edit = false;
    const auto& row = app.list.rows.front();
    app.results.inline_edit = asset_list::InlineEdit{row.path, "description", row.description.value_or(""), true, true};
    app.list.selected_paths = {row.path};
    app.list.selected_index = 0;
  }
  // The views' requests are collected here first, because those for the list are applied in this
  // function and the others go on to the caller's queue.
  requests::RequestQueue local;
  {
    // The snapshot lives only in this block. It is gone before the requests below change the rows
    // and sets it refers to.
    const asset_list::ResultsViewState state = results_view_state(app);
    if (!state.import_running) views::tabs::draw_tab_strip(state, local);
    views::results::draw_results_panel(state, local);
  }
  // Carried out before anything else reads the list, so the next page and a new sort
  // start in this frame.
  for (requests::Request& request : local.take_all()) {
    if (auto* results = std::get_if<requests::ResultsRequest>(&request)) {
      // Copied before the call below moves the request away; callers that pass null get no record.
      if (seen != nullptr) seen->push_back(*results);
      carry_out_results_request(app, std::move(*results));
    } else {
      queue.push(std::move(request));
    }
  }
  const bool dragging = app.results.tab_drag || app.results.column_drag || app.results.super_tag_pill_drag;
  // A settling drag goes on without pointer input, so frames are asked for at about 60 per second
  // until all three drags are cleared.
  if (dragging) widgets::request_repaint_after(std::chrono::milliseconds(16));
  if (!app.results.grid_hover.hovered_path.empty() && !app.results.grid_hover.triggered) {
    // The time left until the hover delay is over, so that a resting pointer still gets the frame
    // that starts playback. Once the moment has passed it is held at 0, which asks for a frame at
    // once.
    const double wait = app.results.grid_hover.hover_start + asset_list::HOVER_PLAY_DELAY_SECONDS - ImGui::GetTime();
    widgets::request_repaint_after(std::chrono::milliseconds(static_cast<long>(std::ceil(std::max(wait, 0.0) * 1000.0))));
  }
}

void carry_out_results_request(QuillmarApp& app, requests::ResultsRequest request) {
  // The visitor takes the request by non-const reference so that branches can move strings and
  // drags out of it. The request is used up afterwards.
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, requests::ActivateLibraryTab>) {
          activate_library_tab(app, r.index);
        } else if constexpr (std::is_same_v<T, requests::AddLibraryTab>) {
          add_library_tab(app);
        } else if constexpr (std::is_same_v<T, requests::SetTabDrag>) {
          app.results.tab_drag = std::move(r.drag);
        } else if constexpr (std::is_same_v<T, requests::DropLibraryTab>) {
          drop_tab(app, std::move(r.drag));
        } else if constexpr (std::is_same_v<T, requests::RequestHeaderSort>) {
          request_header_sort(app, std::move(r.sort_key), ImGui::GetTime(), r.interval_seconds);
        } else if constexpr (std::is_same_v<T, requests::CancelHeaderSort>) {
          app.results.pending_header_sort.reset();
        } else if constexpr (std::is_same_v<T, requests::FocusHeaderCell>) {
          app.results.header_keyboard_key = std::move(r.key);
        } else if constexpr (std::is_same_v<T, requests::ResizeColumn>) {
          if (auto* c = column_of(app, r.key)) {
            c->width = std::max(asset_list::min_column_width(r.key), r.width);
            // A width set by hand ends the column's autofit record. Saving is not marked here but
            // by a separate PersistColumns request.
            app.results.column_autofit.erase(r.key);
          }
        } else if constexpr (std::is_same_v<T, requests::AutofitColumn>) {
          if (auto* c = column_of(app, r.key)) {
            c->width = asset_list::apply_autofit(app.results.column_autofit, r.key, c->width, r.fit);
            mark_ui_key_dirty(app, sidebar_tree::kAssetColumnViewKey);
          }
        } else if constexpr (std::is_same_v<T, requests::PersistColumns>) {
          mark_ui_key_dirty(app, sidebar_tree::kAssetColumnViewKey);
        } else if constexpr (std::is_same_v<T, requests::SetColumnDrag>) {
          app.results.column_drag = std::move(r.drag);
        } else if constexpr (std::is_same_v<T, requests::DropColumn>) {
          drop_column(app, std::move(r.drag));
        } else if constexpr (std::is_same_v<T, requests::OpenTabMenu>) {
          open_menu(app, {.kind = 0, .origin = 0, .x = r.x, .y = r.y, .index = r.index});
        } else if constexpr (std::is_same_v<T, requests::OpenHeaderMenu>) {
          open_menu(app, {.kind = 1, .origin = 1, .x = r.x, .y = r.y});
        } else if constexpr (std::is_same_v<T, requests::OpenFileMenu>) {
          // A row index past the end still opens the menu, with an empty path.
          const std::string path = r.row < app.list.rows.size() ? app.list.rows[r.row].path : std::string{};
          open_menu(app, {.kind = 3, .origin = 3, .x = r.x, .y = r.y, .index = r.row, .path = path});
        } else if constexpr (std::is_same_v<T, requests::OpenSuperTagMenu>) {
          open_menu(app, {.kind = 4, .origin = 4, .x = r.x, .y = r.y, .path = r.asset_path, .tag = r.tag});
        } else if constexpr (std::is_same_v<T, requests::SetListScroll>) {
          apply_scroll(app, r);
        } else if constexpr (std::is_same_v<T, requests::LoadMoreRows>) {
          // Only raises a flag; no page is requested at this point.
          app.list.load_more_requested = true;
        } else if constexpr (std::is_same_v<T, requests::RowClick>) {
          apply_asset_click(app, r.row, r.command, r.shift, r.seek_seconds);
        } else if constexpr (std::is_same_v<T, requests::RowDoubleClick>) {
          play(app, r.row);
        } else if constexpr (std::is_same_v<T, requests::DragOutRow>) {
          drag_out_row(app, r.row);
        } else if constexpr (std::is_same_v<T, requests::ToggleAssetMark>) {
          toggle_asset_mark_color(app, r.path);
        } else if constexpr (std::is_same_v<T, requests::SetHoveredEditCell>) {
          app.results.hovered_edit_cell = std::move(r.cell);
        } else if constexpr (std::is_same_v<T, requests::SetGridHover>) {
          app.results.grid_hover = std::move(r.state);
        } else if constexpr (std::is_same_v<T, requests::HoverPlayStart>) {
          // Hovering acts as a plain click: it replaces the selection and moves the anchor. The
          // seek of 0.0 makes it play from the start and bypasses the autoplay path.
          apply_asset_click(app, r.row, false, false, 0.0);
        } else if constexpr (std::is_same_v<T, requests::HoverPlayStop>) {
          pause_hover_playback(app);
        } else if constexpr (std::is_same_v<T, requests::SetPillDrag>) {
          app.results.super_tag_pill_drag = std::move(r.drag);
        } else if constexpr (std::is_same_v<T, requests::DropPill>) {
          finish_super_tag_pill_drag(app, r.drop);
        } else if constexpr (std::is_same_v<T, requests::SetInlineEditBuffer>) {
          // Text that arrives after the edit was closed, for instance by a commit earlier in the
          // same batch, is ignored.
          if (app.results.inline_edit) app.results.inline_edit->buffer = std::move(r.text);
        } else if constexpr (std::is_same_v<T, requests::InlineEditFocused>) {
          if (app.results.inline_edit) app.results.inline_edit->focus_pending = false;
        } else if constexpr (std::is_same_v<T, requests::CommitInlineEdit>) {
          commit_inline_edit(app, r.asset_path, r.field_key, r.text);
        } else if constexpr (std::is_same_v<T, requests::CancelInlineEdit>) {
          app.results.inline_edit.reset();
        } else if constexpr (std::is_same_v<T, requests::BeginInspectorEdit>) {
          app.results.inline_edit =
              asset_list::InlineEdit{r.asset_path, r.field_key, asset_list::buffer_for_field_edit(r.field_key, r.value), false, true};
        } else if constexpr (std::is_same_v<T, requests::ChooseImportFolders>) {
          choose_folders_to_import(app);
        } else {
          // The condition depends on T, so it fails only when a request type without a branch gets
          // here; a new type then stops the build.
          static_assert(std::is_same_v<T, void>, "every results request is carried out");
        }
      },
      request);
}

// Shift selects a range and takes precedence over command, command toggles one row, and a plain
// click selects that row alone. In all three cases the clicked row becomes the current one and is
// then handed to the player.
void apply_asset_click(QuillmarApp& app, std::size_t index, bool command, bool shift, std::optional<double> seek) {
  ListArea& list = app.list;
  if (index >= list.rows.size()) return;
  const std::string path = list.rows[index].path;
  // Without an anchor the clicked row stands in for it, so a first shift-click selects just that
  // row.
  const std::string anchor = list.anchor_path && !list.anchor_path->empty() ? *list.anchor_path : path;
  std::vector<std::string> range;
  if (shift) {
    const auto a = first_row_of(app, anchor);
    const auto k = first_row_of(app, path);
    if (a && k) {
      // The range works in both directions and follows the list's order: an anchor at row 5 and a
      // click on row 2 give rows 2 to 5.
      for (std::size_t i = std::min(*a, *k); i <= std::max(*a, *k); ++i) range.push_back(list.rows[i].path);
    }
  }
  // Read before the set changes; the command branch needs to know afterwards whether it added or
  // removed the row.
  const bool was_selected = list.selected_paths.contains(path);
  if (shift) {
    // The range is empty when the anchor is no longer among the loaded rows, and the clicked row
    // is then selected alone. The anchor is left as it is, so further shift-clicks turn around the
    // same row.
    list.selected_paths = range.empty() ? list_engine::PathSet{path} : list_engine::PathSet(range.begin(), range.end());
    list.selection_order = range;
  } else if (command) {
    std::vector<std::string> all{path};
    list.selected_paths =
        list_engine::update_selected_path_set(all, list.selected_paths, std::nullopt, path, list_engine::SelectionGesture::toggle);
    // Removed first and appended only if newly selected, so the order lists a path once, with the
    // latest addition last.
    std::erase(list.selection_order, path);
    if (!was_selected) list.selection_order.push_back(path);
    list.anchor_path = path;
  } else {
    list.selected_paths = {path};
    list.selection_order = {path};
    list.anchor_path = path;
  }
  list.selected_index = index;
  if (seek) {
    play_at_seconds(app, index, *seek);
  } else {
    select_asset_with_autoplay(app, index, true);
  }
}

// Holds the sort back for the interval, during which a CancelHeaderSort can still drop it. A
// second request replaces the first and restarts the wait.
void request_header_sort(QuillmarApp& app, std::string sort_key, double now_seconds, double interval_seconds) {
  const auto id = active_tab_id(app);
  if (!id) return;
  interval_seconds = std::max(interval_seconds, 0.0);
  // The tab's id is kept with the sort to tie it to that tab. At 10.0 s with an interval of 0.25 s
  // it is due at 10.25 s, and the repaint is asked for in 250 ms.
  app.results.pending_header_sort = PendingHeaderSort{std::move(sort_key), *id, now_seconds + interval_seconds};
  widgets::request_repaint_after(std::chrono::milliseconds(static_cast<long>(std::ceil(interval_seconds * 1000.0))));
}

// The key itself survives a switch to the grid; it just has no effect there and applies again when
// the list layout returns.
bool header_holds_keyboard(const QuillmarApp& app) {
  return app.results.header_keyboard_key && app.settings.settings.list_layout != "grid";
}

void move_header_keyboard(QuillmarApp& app, int step) {
  auto& focus = app.results.header_keyboard_key;
  std::vector<const list_engine::AssetColumn*> shown;
  for (const auto& c : app.list.columns) {
    if (c.visible && !c.is_fill) shown.push_back(&c);
  }
  if (shown.empty()) {
    focus.reset();
    return;
  }
  // With no focus set the search also runs to the end, so the first step puts the keyboard on the
  // first column.
  const auto at = std::find_if(shown.begin(), shown.end(), [&](const auto* c) { return focus && c->key == *focus; });
  // A column hidden since it took the keyboard hands it to the first one shown.
  if (at == shown.end()) {
    focus = shown.front()->key;
    return;
  }
  // Steps stop at the ends and do not wrap: from the last of four columns, index 3, a step of 1
  // stays at 3.
  const auto index = std::clamp<std::ptrdiff_t>((at - shown.begin()) + step, 0, std::ssize(shown) - 1);
  focus = shown[static_cast<std::size_t>(index)]->key;
}

void activate_header_keyboard(QuillmarApp& app, double now_seconds, double interval_seconds) {
  const auto& focus = app.results.header_keyboard_key;
  if (!focus) return;
  // A column without a sort key keeps the keyboard but does nothing when activated.
  if (auto sort = asset_list::col_sort_key(*focus)) request_header_sort(app, std::string(*sort), now_seconds, interval_seconds);
}

// Returns the seconds still to wait, or nothing when no sort is pending, it was dropped or it has
// just been applied. The caller turns the result into a repaint request.
std::optional<double> apply_pending_header_sort(QuillmarApp& app, double now_seconds) {
  auto& pending = app.results.pending_header_sort;
  if (!pending) return std::nullopt;
  const auto id = active_tab_id(app);
  // The user changed tabs during the wait; the sort is discarded so that it does not hit the other
  // tab's list.
  if (!id || *id != pending->tab_id) {
    pending.reset();
    return std::nullopt;
  }
  if (pending->due_at <= now_seconds) {
    // The key is taken out before the reset destroys it, and the pending sort is cleared before
    // toggling, so it runs once.
    const std::string key = std::move(pending->sort_key);
    pending.reset();
    toggle_sort(app, key);
    return std::nullopt;
  }
  return pending->due_at - now_seconds;
}

bool reorder_asset_supertag(QuillmarApp& app, std::string_view path, std::string_view tag,
                            const std::optional<std::string>& before) {
  const auto row = first_row_of(app, path);
  if (!row) return false;
  db::AssetRowDto& r = app.list.rows[*row];
  const auto text = asset_list::reordered_super_tags(r.super_tag.value_or(""), tag,
                                                     before ? std::optional<std::string_view>(*before) : std::nullopt);
  // No new text means there is nothing to reorder, and nothing is written.
  if (!text) return false;
  // The write comes before the change to the row, so a refused write leaves the row showing the
  // stored tags.
  if (!write_asset_supertags(app, path, *text)) return false;
  if (app.backend) app.backend->sidebar().spawn_sidebar_snapshot_refresh();
  r.super_tag = *text;
  if (app.results.super_tag_pill_drag && app.results.super_tag_pill_drag->owner != path) app.results.super_tag_pill_drag.reset();
  clear_inspector_details(app);
  return true;
}

void finish_super_tag_pill_drag(QuillmarApp& app, const asset_list::PendingSuperTagPillReorder& drop) {
  if (reorder_asset_supertag(app, drop.asset_path, drop.tag, drop.target)) {
    // After a successful write a fresh drag is built that is already settling: the pill starts at
    // from_x, where it was let go, and heads for to_x. A refused reorder just clears the drag.
    asset_list::SuperTagPillDrag settling;
    settling.owner = drop.asset_path;
    settling.kind = drop.kind;
    settling.drag.key = drop.tag;
    settling.drag.target = drop.target;
    settling.drag.pointer_x = settling.drag.current_x = drop.from_x;
    settling.drag.settle_x = drop.to_x;
    settling.drag.moved = settling.drag.settling = true;
    app.results.super_tag_pill_drag = std::move(settling);
  } else {
    app.results.super_tag_pill_drag.reset();
  }
}

void toggle_asset_mark_color(QuillmarApp& app, std::string_view path) {
  const auto row = first_row_of(app, path);
  std::string colour;
  // A path that is not loaded counts as unmarked and gets a colour. A marked row skips this block,
  // so `colour` stays empty and the write below removes the mark.
  if (!row || !app.list.rows[*row].mark_color || app.list.rows[*row].mark_color->empty()) {
    style::ResolvedStyle look;
    if (app.theme.style_registry) {
      look = app.theme.style_registry->lock()->resolve_for_state(style::Page::Main, style::ComponentClass::ListTagBox,
                                                                 style::InteractionState::Default);
    }
    colour = stored_mark_color(hex_of(look.selected_tag_color));
  }
  if (!write_asset_mark_color(app, path, colour)) return;
  if (row) {
    auto& mark = app.list.rows[*row].mark_color;
    // An empty colour is stored as no value, and the row changes only once the write was accepted.
    mark = colour.empty() ? std::nullopt : std::optional<std::string>(colour);
  }
}

void begin_hovered_metadata_edit(QuillmarApp& app, std::optional<std::pair<float, float>> pointer) {
  const auto& cell = app.results.hovered_edit_cell;
  if (!cell || !pointer) return;
  const auto [x, y] = *pointer;
  // The hovered cell was recorded by an earlier request, so the pointer is checked against its box
  // again. The edges count as inside; outside, an open editor stays as it is.
  if (x < cell->min_x || x > cell->max_x || y < cell->min_y || y > cell->max_y) return;
  const auto row = first_row_of(app, cell->asset_path);
  if (!row) return;
  const auto key = asset_list::editable_field_key(cell->column_key);
  if (!key) {
    // A column that cannot be edited closes an editor that is open elsewhere.
    app.results.inline_edit.reset();
    return;
  }
  std::string value = asset_list::cell_text(app.list.rows[*row], cell->column_key).value_or("");
  // The row has no text for this column, so the inspector's fields for that file are searched by
  // name, ignoring case. A "User Comments" column thus also finds a field called "UserComments".
  // The first match ends the search, even if its value is empty.
  if (value.empty() && app.backend) {
    const std::string column = text::ascii_lowercase(cell->column_key);
    for (const auto& field : app.backend->inspector().read_metadata_fields(cell->asset_path)) {
      const std::string name = text::ascii_lowercase(field.key);
      const bool match = column == "user comments" ? (name == "usercomments" || name == "user comments")
                         : column == "fx name"     ? (name == "fxname" || name == "fx name")
                                                   : name == column;
      if (match) {
        value = field.value;
        break;
      }
    }
  }
  app.results.inline_edit =
      asset_list::InlineEdit{cell->asset_path, std::string(*key), asset_list::buffer_for_field_edit(*key, value), true, true};
}

void commit_inline_edit(QuillmarApp& app, const std::string& path, const std::string& field_key, const std::string& text) {
  // This destroys the edit, so the three string arguments must not refer into it.
  app.results.inline_edit.reset();
  end_transfer_refusal(app);
  const auto row = first_row_of(app, path);
  const std::string filename = row ? app.list.rows[*row].filename : std::string{};
  if (field_key == "filename") {
    // A name that fails the check leaves the row and the library untouched; the editor is already
    // closed and the reason goes to the search notice.
    if (auto checked = asset_list::check_filename_stem(text); !checked) {
      app.search_notice = i18n::translate(checked.error());
      return;
    }
  }
  const std::string value = asset_list::commit_edited_field(field_key, filename, text);
  // Must be read before the row is patched below, or `before` would equal `value` and the edit
  // would not be sent.
  const std::string before = stored_value(app, path, field_key);
  if (row) asset_list::patch_row_metadata_field(app.list.rows[*row], field_key, value);
  // An unchanged value is not written. Without a backend the row keeps the new text, but nothing
  // is queued.
  if (!app.backend || value == before) return;
  // The row shows the new value now; a refusal puts the stored one back.
  app.results.metadata_writes.push_back(
      {path, field_key, value, before, app.backend->library().spawn_set_asset_metadata_field(path, field_key, value)});
}

void poll_metadata_writes(QuillmarApp& app) {
  auto& writes = app.results.metadata_writes;
  for (auto it = writes.begin(); it != writes.end();) {
    auto received = it->answer.try_recv();
    // Any error but Disconnected means the answer is still to come, and the entry waits for the
    // next frame. A closed channel cannot answer any more and is treated as a failed write.
    if (!received && received.error() != RecvError::Disconnected) {
      ++it;
      continue;
    }
    const Result<void> answer = received ? std::move(*received) : Result<void>(err(i18n::translate("后台任务异常结束")));
    if (!answer) {
      // Refused: the row goes back to the stored value unless a later edit replaced it.
      if (auto row = first_row_of(app, it->path)) {
        auto& r = app.list.rows[*row];
        // If a field goes from A to B and then to C, and the write of B is refused, the row shows
        // C and is left alone.
        if (asset_list::row_metadata_field_value(r, it->field_key) == it->value) {
          asset_list::patch_row_metadata_field(r, it->field_key, it->previous);
        }
      }
      app.search_notice = i18n::tf("保存元数据失败：{}", {i18n::translate_filled(answer.error())});
    }
    // Finished entries leave the list whether they succeeded or not; erase gives the next
    // iterator, so the loop has no increment of its own.
    it = writes.erase(it);
  }
}

}  // namespace quillmar::app
