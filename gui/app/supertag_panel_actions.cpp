/*
 * Fills the tag side panel from the application state and writes the panel's answers back once it
 * is drawn. For each draw a fresh state value is built, the view gets only that value, and the
 * frame it returns is applied after the child window is closed. The tags of the edit targets are
 * gathered once per build, so marking the pills needs set lookups and no new scan of the list. The
 * pill drag makes a round trip: it goes from the shared results state into the panel's state,
 * comes back in the frame and is stored again.
 */
#include "gui/app/supertag_panel_actions.h"

#include <imgui.h>

#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/text.h"
#include "gui/app/app_state.h"
#include "gui/app/list_scopes.h"
#include "gui/app/selection.h"
#include "gui/app/supertag_actions.h"
#include "gui/app/supertag_config_actions.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/models/results_list.h"
#include "gui/views/inspector/supertag_panel.h"
#include "gui/widgets/repaint_wish.h"

namespace quillmar::app {
namespace {

// The tags of every sound an edit acts on (the selection, else the focused sound), each
// as a set; none when there is no such sound, and an empty set for one not loaded.
std::vector<std::unordered_set<std::string>> tags_of_edit_targets(const QuillmarApp& app) {
  const auto paths = selected_asset_paths_for_edit(app);
  std::vector<std::unordered_set<std::string>> out;
  if (paths.empty()) return out;
  std::unordered_map<std::string_view, const db::AssetRowDto*> rows;
  // The keys view the rows' path text and the values point at the rows, so the map may live only
  // while the list stays unchanged, as it does in this call. For duplicate paths the first row
  // wins.
  for (const auto& row : app.list.rows) rows.emplace(row.path, &row);
  for (const auto& path : paths) {
    std::unordered_set<std::string> tags;
    const auto found = rows.find(path);
    if (found != rows.end() && found->second->super_tag) {
      for (auto& tag : asset_list::split_super_tags(*found->second->super_tag)) tags.insert(std::move(tag));
    }
    // Pushed even when empty: a target without tags must count, since it makes each pill read as
    // not carried by all.
    out.push_back(std::move(tags));
  }
  return out;
}

// The same answer as `selected_has_tag`, over sets read once per frame.
bool every_target_carries(const std::vector<std::unordered_set<std::string>>& targets, const std::string& path) {
  const std::string wanted = text::trimmed(path);
  // With no targets the loop below would pass without a test and mark each pill as carried, so
  // that case is answered first.
  if (targets.empty() || wanted.empty()) return false;
  for (const auto& tags : targets) {
    if (!tags.contains(wanted)) return false;
  }
  return true;
}

void open_panel_menu(QuillmarApp& app, context_menu::MenuState menu) { app.context_menu = std::move(menu); }

}  // namespace

supertag::SuperTagPanelState supertag_panel_state(const QuillmarApp& app) {
  supertag::SuperTagPanelState s;
  const auto targets = tags_of_edit_targets(app);
  for (const auto& c : app.supertag.categories) {
    supertag::PanelCategory category{c.name, {}, app.supertag_collapsed.contains(c.name)};
    for (const auto& t : c.tags) {
      category.tags.push_back({t.name, t.color, every_target_carries(targets, supertag::panel_tag_path(c.name, t.name))});
    }
    s.categories.push_back(std::move(category));
  }
  s.filter_mode = app.supertag_filter_mode;
  s.reveal_category = app.supertag_reveal_category;
  s.drag = app.results.super_tag_pill_drag;
  s.colors = supertag::panel_colors(app.theme.theme);
  s.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Main,
                            te_recording(app, style::Page::Main)};
  return s;
}

void apply_supertag_panel_frame(QuillmarApp& app, supertag::PanelFrame frame) {
  supertag::PanelActions& a = frame.actions;
  if (a.reorder) {
    const auto& r = *a.reorder;
    const bool changed = reorder_supertag_config_tag(
        app, r.category, r.tag, r.before ? std::optional<std::string_view>(*r.before) : std::nullopt);
    // The released drag ends here; only a real change of order puts a settling one in its place,
    // from the drop point to the slot.
    frame.drag.reset();
    if (changed) {
      asset_list::SuperTagPillDrag settle;
      settle.owner = r.category;
      settle.kind = supertag::PANEL_DRAG_KIND;
      settle.drag.key = r.tag;
      settle.drag.target = r.before;
      settle.drag.current_x = r.current.x;
      settle.current_y = r.current.y;
      settle.drag.settle_x = r.slot.x;
      settle.settle_y = r.slot.y;
      settle.drag.moved = settle.drag.settling = true;
      frame.drag = std::move(settle);
    }
  }
  // Set before the click is handled, so a click in the same frame follows the new mode.
  if (a.new_mode) app.supertag_filter_mode = *a.new_mode;
  // `erase` returns 0 when the category was not collapsed, and then it is inserted: the state
  // flips either way.
  if (a.toggled_category && app.supertag_collapsed.erase(*a.toggled_category) == 0) {
    app.supertag_collapsed.insert(*a.toggled_category);
  }
  if (a.clicked_tag) {
    if (app.supertag_filter_mode) {
      scope_by_tag(app, *a.clicked_tag);
    } else {
      tag_selected_asset(app, *a.clicked_tag);
    }
  }
  if (a.add_tag_category) prompt_add_supertag(app, *a.add_tag_category);
  if (a.context_menu) open_panel_menu(app, std::move(*a.context_menu));
  // While a row drag is active the shared drag slot is left alone, and the panel's own drag from
  // this frame is dropped.
  if (!frame.row_drag_active) app.results.super_tag_pill_drag = std::move(frame.drag);
  if (frame.repaint_soon) widgets::request_repaint_after(std::chrono::milliseconds(16));
}

void draw_supertag_panel(QuillmarApp& app) {
  // The side panel's content area: 10 points in from the column on every side.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {10.0f, 10.0f});
  ImGui::BeginChild("details-panel-content", {0.0f, 0.0f}, false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  supertag::PanelFrame frame = views::inspector::show_supertag_panel(supertag_panel_state(app));
  ImGui::EndChild();
  // The view has seen the reveal request, so it lasts one draw; clearing it before the actions run
  // would keep a request set by one of them.
  app.supertag_reveal_category.reset();
  apply_supertag_panel_frame(app, std::move(frame));
}

void apply_supertag_debug_switch(QuillmarApp& app) {
  if (!std::exchange(app.debug.supertag, false)) return;
  app.inspector.inspector_supertag_tab = true;
  app.inspector.inspector_artwork_tab = false;
}

}  // namespace quillmar::app
