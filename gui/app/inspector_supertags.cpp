/*
 * Builds the views that the colour palette and the tag pills draw from, and turns their clicks
 * into changes of the application state. Drawing only fills a queue, and the requests run after
 * both rows are drawn, so the palette and the selection do not change halfway through.
 */
#include "gui/app/inspector_supertags.h"

#include <imgui.h>

#include <type_traits>

#include "gui/app/app_state.h"
#include "gui/app/color_manager.h"
#include "gui/app/list_scopes.h"
#include "gui/app/supertag_actions.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/models/supertag_panel.h"
#include "gui/models/results_list.h"
#include "gui/models/toolbar_state.h"
#include "gui/views/inspector/supertag_rows.h"

namespace quillmar::app {

namespace {

style::StyleCtx inspector_supertag_style(const QuillmarApp& app) {
  return style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Main,
                         te_recording(app, style::Page::Main)};
}

}  // namespace

supertag::MarkPaletteView mark_palette_view(const QuillmarApp& app) {
  return {app.supertag.color_palette, inspector_supertag_style(app)};
}

supertag::SelectedTagsView selected_tags_view(const QuillmarApp& app) {
  supertag::SelectedTagsView view;
  view.accent = supertag::panel_colors(app.theme.theme).accent;
  view.style = inspector_supertag_style(app);
  const auto& list = app.list;
  // An index beyond the rows counts as no focus. The view then carries its accent and style but no
  // path, tags or colours.
  if (!list.selected_index || *list.selected_index >= list.rows.size()) return view;
  const auto& row = list.rows[*list.selected_index];
  view.asset_path = row.path;
  view.tags = asset_list::split_super_tags(row.super_tag.value_or(""));
  view.colours = app.supertag.color_map();
  return view;
}

void draw_inspector_supertags(QuillmarApp& app) {
  views::inspector::SuperTagQueue queue;
  // Clear of the panel's rounded border.
  ImGui::SetCursorPos({ImGui::GetCursorPosX() + 8.0f, ImGui::GetCursorPosY() + 8.0f});
  // The group holds the shifted left edge for every line inside it; the cursor move alone would
  // affect only the first.
  ImGui::BeginGroup();
  views::inspector::show_mark_color_palette(mark_palette_view(app), queue);
  views::inspector::show_selected_asset_supertags(selected_tags_view(app), queue);
  ImGui::EndGroup();
  for (const auto& request : queue) carry_out_supertag_request(app, request);
}

void carry_out_supertag_request(QuillmarApp& app, const supertag::SuperTagRequest& request) {
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, supertag::MarkWithColour>) {
          const bool focused = app.list.selected_index && *app.list.selected_index < app.list.rows.size();
          if (!focused) {
            scope_by_mark_color(app, r.colour);
          } else {
            (void)set_selected_asset_mark_color(app, r.colour);
          }
        } else if constexpr (std::is_same_v<T, supertag::AddPaletteColour>) {
          add_palette_color_via_panel(app);
        } else if constexpr (std::is_same_v<T, supertag::ScopeByTag>) {
          scope_by_tag(app, r.tag);
        } else if constexpr (std::is_same_v<T, supertag::OpenSuperTagRowMenu>) {
          app.context_menu = r.menu;
        }
      },
      request);
}

void add_palette_color_via_panel(QuillmarApp& app) {
  // An open colour edit is confirmed first, so the copy below is taken after that edit has ended.
  if (app.color_edit.state.active) color_manager::confirm_color_edit(app);
  if (app.supertag.color_palette.size() >= supertag_config::MAX_PALETTE_COLORS) return;
  // Copied before the grey is added: the snapshot holds the palette without the new slot.
  supertag_config::SuperTagConfig before = app.supertag;
  const auto added = app.supertag.add_palette_color("#888888");
  if (!added) return;
  color_manager::ColorEditTarget target;
  // The new colour is the last one: with three colours before, the size is now 4 and the slot is
  // 3.
  target.palette_slot = app.supertag.color_palette.size() - 1;
  // Read back from the palette, so the picker starts from what was stored; the lighter grey serves
  // only if that text does not parse.
  target.color = toolbar::parse_hex_color(app.supertag.color_palette.back()).value_or(theme::Color32{0xA0, 0xA0, 0xA0, 255});
  target.supertag_snapshot = std::move(before);
  color_manager::start_color_edit(app, std::move(target));
}

}  // namespace quillmar::app
