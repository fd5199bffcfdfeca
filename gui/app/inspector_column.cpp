/*
 * Decides which page the details column shows, and draws the tab strip with that page below it.
 * The page is not stored as one value: it follows from three page flags and the rack's open flag,
 * read in a fixed order. Choosing a tab therefore has to set its own flag and clear the others. A
 * click on the strip is applied before the content is drawn, so the new page appears in the same
 * frame.
 */
#include "gui/app/inspector_column.h"

#include <imgui.h>

#include <algorithm>
#include <optional>

#include "gui/app/app_state.h"
#include "gui/backend/backend.h"
#include "gui/app/dsp_rack_panel.h"
#include "gui/app/fast_fx_panel_actions.h"
#include "gui/app/inspector_panel.h"
#include "gui/app/list_pictures.h"
#include "gui/app/supertag_panel_actions.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/views/player/fast_fx_panel_view.h"
#include "gui/widgets/item_size.h"

namespace quillmar::app {
namespace {

using views::inspector::InspectorTab;

// Taken off on both sides: an available width of 300 leaves 280 for the content.
constexpr float kColumnContentInset = 10.0f;

// The error text goes with the page, so an old message is not there when the page is shown again.
void close_fast_fx_page(QuillmarApp& app) {
  app.player.fast_fx_page_shown = false;
  app.player.fast_fx.error_text.clear();
}

void draw_inspector_tab_content(QuillmarApp& app, requests::RequestQueue& queue) {
  const std::optional<InspectorTab> tab = current_inspector_tab(app);
  // No tab stands for the rack, which has a panel of its own instead of a page.
  if (!tab) {
    if (app.inspector.dsp_rack_open) draw_dsp_rack_panel(app);
    return;
  }
  switch (*tab) {
    case InspectorTab::BuiltInEffects:
      load_fast_fx_page(app);
      ImGui::BeginChild("fast-fx-details-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
      views::player::draw_fast_fx_panel({app.player.fast_fx, fast_fx_palette(app)}, queue);
      ImGui::EndChild();
      return;
    case InspectorTab::SuperTag:
      draw_supertag_panel(app);
      return;
    case InspectorTab::Images:
      draw_artwork_side(app, queue);
      return;
    // current_inspector_tab answers none for the rack, so this case only completes the switch.
    case InspectorTab::Rack:
      return;
    case InspectorTab::Metadata:
      draw_inspector(app, queue);
      return;
  }
}

}  // namespace

// The first flag that is set wins, and the page flags outrank the rack. Metadata has no flag: it
// is what remains when nothing else is set.
std::optional<InspectorTab> current_inspector_tab(const QuillmarApp& app) {
  if (app.inspector.inspector_supertag_tab) return InspectorTab::SuperTag;
  if (app.player.fast_fx_page_shown) return InspectorTab::BuiltInEffects;
  if (app.inspector.inspector_artwork_tab) return InspectorTab::Images;
  if (app.inspector.dsp_rack_open) return std::nullopt;
  return InspectorTab::Metadata;
}

void toggle_dsp_rack(QuillmarApp& app) {
  auto& inspector = app.inspector;
  // Flipped first, so the test below sees the new state: false means the rack has just been
  // closed.
  inspector.dsp_rack_open = !inspector.dsp_rack_open;
  if (!inspector.dsp_rack_open) {
    // The slots' editors belong to the panel: they go with it.
    if (app.backend) app.backend->close_vst_editors();
    app.plugin_editor.rack_editor_plugin_id.reset();
    app.plugin_editor.rack_editor_slot_id.reset();
    return;
  }
  app.polls.rack.data.loaded = false;  // read again for this opening
  // The three page flags must be cleared on opening. Any one left set would win in
  // current_inspector_tab, and its page would be drawn under a strip that marks the rack.
  close_fast_fx_page(app);
  inspector.inspector_supertag_tab = false;
  inspector.inspector_artwork_tab = false;
  app.sidebar.details_visible = true;
}

void choose_inspector_tab(QuillmarApp& app, InspectorTab tab) {
  auto& inspector = app.inspector;
  // The rack's own tab shows or hides the rack; any other tab hides it too.
  if (tab == InspectorTab::Rack) {
    app.list_pictures.artwork_popover.reset();
    toggle_dsp_rack(app);
    return;
  }
  // A click on the page already shown changes nothing and leaves the popover open. With the rack
  // open the click goes on, because the rack has to close.
  if (!inspector.dsp_rack_open && tab == current_inspector_tab(app)) return;
  app.list_pictures.artwork_popover.reset();
  // The rack is known to be open here, so the toggle can only close it, including its editors.
  if (inspector.dsp_rack_open) toggle_dsp_rack(app);
  switch (tab) {
    case InspectorTab::SuperTag:
      inspector.inspector_supertag_tab = true;
      inspector.inspector_artwork_tab = false;
      close_fast_fx_page(app);
      app.sidebar.details_visible = true;
      break;
    case InspectorTab::BuiltInEffects:
      // The page reads the rack's state again when it holds none.
      app.player.fast_fx_page_shown = true;
      inspector.inspector_supertag_tab = false;
      inspector.inspector_artwork_tab = false;
      app.sidebar.details_visible = true;
      break;
    case InspectorTab::Metadata:
      inspector.inspector_supertag_tab = false;
      inspector.inspector_artwork_tab = false;
      close_fast_fx_page(app);
      break;
    case InspectorTab::Rack:
      break;
    case InspectorTab::Images:
      inspector.inspector_artwork_tab = true;
      inspector.inspector_supertag_tab = false;
      close_fast_fx_page(app);
      app.sidebar.details_visible = true;
      // Choosing the tab is what asks for the pictures, before the page is first drawn.
      ensure_unique_artworks_loaded(app);
      break;
  }
}

void draw_inspector_column(QuillmarApp& app, requests::RequestQueue& queue) {
  apply_supertag_debug_switch(app);
  views::inspector::InspectorTabsState tabs;
  tabs.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Main,
                               te_recording(app, style::Page::Main)};
  // The rack is put in by hand, since current_inspector_tab would answer none and the strip would
  // mark no tab.
  tabs.current = app.inspector.dsp_rack_open ? std::optional(InspectorTab::Rack) : current_inspector_tab(app);
  tabs.border_subtle = app.theme.theme.border_subtle;
  if (const auto clicked = views::inspector::draw_inspector_tabs(tabs)) choose_inspector_tab(app, *clicked);

  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  ImGui::SetCursorScreenPos(ImVec2(at.x + kColumnContentInset, at.y + kColumnContentInset));
  // ImGui reads a zero child size as the remaining space and a negative one as a distance from the
  // edge. A column 15 wide would give -5, so the size is kept at one pixel or more.
  const ImVec2 size = widgets::at_least_one_pixel(
      ImVec2(available.x - 2 * kColumnContentInset, available.y - 2 * kColumnContentInset));
  ImGui::BeginChild("details-panel-content", size, false, ImGuiWindowFlags_NoBackground);
  draw_inspector_tab_content(app, queue);
  ImGui::EndChild();
}

}  // namespace quillmar::app
