// Phase 17: the panels of the main window in their fixed order, the steps that need their
// rectangles (the next list page among them), the windows and overlays in their drawing
// order, and the frame's end.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

#include "gui/app/ai_voice_window.h"
#include "gui/app/app_state.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/fast_fx_panel_actions.h"
#include "gui/app/frame_dialogs.h"
#include "gui/app/frame_end.h"
#include "gui/app/frame_steps.h"
#include "gui/app/frame_windows.h"
#include "gui/app/folder_watch_prompt.h"
#include "gui/app/inspector_column.h"
#include "gui/app/inspector_panel.h"
#include "gui/app/list_pages.h"
#include "gui/app/list_reload.h"
#include "gui/app/panel_layout.h"
#include "gui/app/player_panel.h"
#include "gui/app/player_requests.h"
#include "gui/app/waveform_menu.h"
#include "gui/app/request_dispatch.h"
#include "gui/app/toolbar_requests.h"
#include "gui/app/transport_actions.h"
#include "gui/app/sidebar_actions.h"
#include "gui/app/settings_preview_step.h"
#include "gui/app/workflow_window.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/app/results_list.h"
#include "gui/style/style_class.h"
#include "gui/style/theme_color.h"
#include "gui/views/inspector/inspector_view.h"
#include "gui/views/player/fast_fx_panel_view.h"
#include "gui/views/player/player_view.h"
#include "gui/app/list_pictures.h"
#include "gui/views/toolbar/toolbar_view.h"
#include "gui/widgets/item_size.h"

namespace quillmar::app {
namespace {

using style::ComponentClass;
using style::InteractionState;
using style::Page;

constexpr float kSplitterThickness = 4.0f;
constexpr std::int64_t kFollowingPageRows = 250;
const ImGuiID kRememberedWidthKey = ImHashStr("remembered-width");

struct PanelStyles {
  style::ResolvedStyle toolbar, player, sidebar, inspector, list;
};

PanelStyles resolve_panel_styles(const QuillmarApp& app) {
  auto resolve = [&](ComponentClass component) {
    return app.theme.style_registry->lock()->resolve_for_state(Page::Main, component, InteractionState::Default);
  };
  // One short hold of the registry per panel, in this order, before anything is drawn.
  PanelStyles styles;
  styles.toolbar = resolve(ComponentClass::ToolbarBackground);
  styles.player = resolve(ComponentClass::PlayerBackground);
  styles.sidebar = resolve(ComponentClass::SidebarBackground);
  styles.inspector = resolve(ComponentClass::DetailsBackground);
  styles.list = resolve(ComponentClass::ListBackground);
  return styles;
}

ImU32 toolkit_colour(theme::Color32 premultiplied) {
  const theme::Color32 c = theme::unmultiply(premultiplied);
  return IM_COL32(c.r, c.g, c.b, c.a);
}

float corner_radius(float radius) { return std::clamp(std::round(radius), 0.0f, 255.0f); }

// The gradient of a panel's style over its frame. Rounded gradients come with the painting
// layer; until then the two colours run top to bottom, or left to right for angles nearer
// the horizontal.
void paint_gradient(ImDrawList* draw, const ImRect& r, const style::Gradient& gradient) {
  const ImU32 from = toolkit_colour(gradient.from);
  const ImU32 to = toolkit_colour(gradient.to);
  const float angle = std::fmod(std::fabs(gradient.angle), 180.0f);
  if (angle > 45.0f && angle < 135.0f) {
    draw->AddRectFilledMultiColor(r.Min, r.Max, from, to, to, from);
  } else {
    draw->AddRectFilledMultiColor(r.Min, r.Max, from, from, to, to);
  }
}

// One panel: its window over `frame_rect`, filled from its style, its body in the content
// area (the frame less `inner`), and its border painted above the body.
void draw_panel(const char* id, const ImRect& frame_rect, const Margins& inner, const style::ResolvedStyle& look,
                bool border, const std::function<void()>& body) {
  ImGui::SetNextWindowPos(frame_rect.Min);
  ImGui::SetNextWindowSize(frame_rect.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, corner_radius(look.corner_radius));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, look.fill_gradient ? 0u : toolkit_colour(look.fill));
  constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                      ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin(id, nullptr, kPanel);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (look.fill_gradient) paint_gradient(draw, frame_rect, *look.fill_gradient);
  const ImRect content = shrink(frame_rect, inner);
  ImGui::SetCursorScreenPos(content.Min);
  ImGui::BeginChild("content", widgets::at_least_one_pixel(content.GetSize()), false, ImGuiWindowFlags_NoBackground);
  body();
  ImGui::EndChild();
  if (border && look.stroke_width > 0.0f) {
    draw->AddRect(frame_rect.Min, frame_rect.Max, toolkit_colour(look.stroke_color), corner_radius(look.corner_radius),
                  0, look.stroke_width);
  }
  ImGui::End();
}

// A resize handle in the gap between two panels; the distance dragged on this frame.
float splitter(const char* id, const ImRect& gap, bool vertical) {
  ImGui::SetNextWindowPos(gap.Min);
  ImGui::SetNextWindowSize(widgets::at_least_one_pixel(gap.GetSize()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar(2);
  ImGui::InvisibleButton("handle", widgets::at_least_one_pixel(gap.GetSize()));
  const bool engaged = ImGui::IsItemHovered() || ImGui::IsItemActive();
  const float moved = ImGui::IsItemActive() ? (vertical ? ImGui::GetIO().MouseDelta.y : ImGui::GetIO().MouseDelta.x)
                                            : 0.0f;
  ImGui::End();
  if (engaged) ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeNS : ImGuiMouseCursor_ResizeEW);
  return moved;
}

// A side panel's width as the toolkit remembers it under the panel's id.
std::optional<float> remembered_width(const char* panel_id) {
  ImGuiWindow* window = ImGui::FindWindowByName(panel_id);
  if (window == nullptr) return std::nullopt;
  const float width = window->StateStorage.GetFloat(kRememberedWidthKey, -1.0f);
  return width > 0.0f ? std::optional<float>(width) : std::nullopt;
}

void remember_width(const char* panel_id, float width) {
  if (ImGuiWindow* window = ImGui::FindWindowByName(panel_id)) {
    window->StateStorage.SetFloat(kRememberedWidthKey, width);
  }
}

// Drawn with the toolbar's own drawing, so the toolbar's popups lie above it.
void draw_toolbar_separator(const ImRect& toolbar, ImU32 colour) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(toolbar.Min, toolbar.Max, false);
  draw->AddLine(ImVec2(toolbar.Min.x, toolbar.Max.y - 0.5f), ImVec2(toolbar.Max.x, toolbar.Max.y - 0.5f), colour, 1.0f);
  draw->PopClipRect();
}

struct Drags {
  float player = 0.0f;
  float sidebar = 0.0f;
  float inspector = 0.0f;
};

Drags draw_splitters(const PanelLayout& layout) {
  Drags drags;
  const float middle_top = layout.toolbar.Max.y;
  const float middle_bottom = layout.player.Min.y;
  drags.player = splitter("##player-splitter", ImRect(0, layout.list.Max.y, layout.toolbar.Max.x, middle_bottom), true);
  if (layout.sidebar) {
    drags.sidebar = splitter("##sidebar-splitter",
                             ImRect(layout.sidebar->Max.x, middle_top, layout.list.Min.x, middle_bottom), false);
  }
  if (layout.inspector) {
    drags.inspector = splitter("##details-splitter",
                               ImRect(layout.list.Max.x, middle_top, layout.inspector->Min.x, middle_bottom), false);
  }
  return drags;
}

// The player panel with its transport bar, then its menu and identify-settings window.
void draw_player(QuillmarApp& app, FrameContext& frame, requests::RequestQueue& queue) {
  const style::StyleCtx ctx{app.theme.style_registry, app.theme.te_hits, Page::Main, te_recording(app, Page::Main)};
  const PlayerPanelState panel = prepare_player_panel_here(app, frame.repaint);
  run_daw_session_probe(app, frame);
  note_player_message_line(app);
  TransportBarView bar = transport_bar_view(app);
  bar.folder_watch = folder_watch_transport_status(app, frame.now);
  views::player::draw_player_panel({ctx, std::move(bar), &panel}, queue);
  draw_player_panel_windows(app);
}

// The inspector column: its tab strip and the current tab's content.
void draw_details(QuillmarApp& app, requests::RequestQueue& queue) { draw_inspector_column(app, queue); }

void carry_out_requests(QuillmarApp& app, FrameContext& frame, requests::RequestQueue& queue);

bool submits_search(const requests::Request& request) {
  const auto* toolbar = std::get_if<requests::ToolbarRequest>(&request);
  return toolbar != nullptr && std::holds_alternative<requests::SubmitSearch>(*toolbar);
}

// Enter in the search field: the toolbar's requests are carried out as soon as it has
// drawn, so the search's query runs while the other panels draw and the list below can
// wait for its first page. The instant the page was asked for, when a search left.
std::optional<std::chrono::steady_clock::time_point> submit_search_before_list(QuillmarApp& app, FrameContext& frame,
                                                                             requests::RequestQueue& queue) {
  if (!queue.any(submits_search)) return std::nullopt;
  const std::uint64_t serial = app.list.query_serial;
  carry_out_requests(app, frame, queue);
  if (app.list.query_serial == serial || !app.jobs.page_rx) return std::nullopt;
  return std::chrono::steady_clock::now();
}

// The list of the frame that sent a search draws its rows when they come within the bound
// (counted from the request, not from here).
void take_search_page_before_list(QuillmarApp& app, std::optional<std::chrono::steady_clock::time_point> asked) {
  if (!asked) return;
  const auto left = app.road.search_page_wait - (std::chrono::steady_clock::now() - *asked);
  take_page_within(app, std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left)));
}

// Draws the five panels in their order; the layout in force.
PanelLayout draw_panels(QuillmarApp& app, FrameContext& frame, requests::RequestQueue& queue) {
  const PanelStyles styles = resolve_panel_styles(app);
  PanelLayoutInput input;
  // The theme editor's dock and inspector take the top and the right edge.
  const EditorInsets insets = theme_editor_insets(app);
  input.screen = ImVec2(ImGui::GetIO().DisplaySize.x - insets.right, ImGui::GetIO().DisplaySize.y - insets.top);
  input.sidebar_visible = app.sidebar.sidebar_visible;
  input.details_visible = app.sidebar.details_visible;
  input.rack_shown = app.inspector.dsp_rack_open;
  input.player_height = app.player.player_height;
  input.sidebar_width = remembered_width("sidebar");
  input.inspector_width = remembered_width("details");
  PanelLayout layout = lay_out_panels(input);
  shift_layout(layout, insets.top);

  draw_panel("toolbar", layout.toolbar, TOOLBAR_INNER_MARGIN, styles.toolbar, false,
             [&] {
               draw_toolbar_separator(layout.toolbar, toolkit_colour(app.theme.theme.border_subtle));
               views::toolbar::draw_toolbar(toolbar_state_of(app), queue, frame.window);
             });
  te_hit(app, Page::Main, layout.toolbar, ComponentClass::ToolbarBackground);
  const auto search_asked = submit_search_before_list(app, frame, queue);
  draw_panel("player", layout.player, PLAYER_INNER_MARGIN, styles.player, true,
             [&] { draw_player(app, frame, queue); });
  te_hit(app, Page::Main, layout.player, ComponentClass::PlayerBackground);
  if (layout.sidebar) {
    draw_panel("sidebar", *layout.sidebar, {}, styles.sidebar, true, [&] { draw_sidebar(app, queue); });
    te_hit(app, Page::Main, *layout.sidebar, ComponentClass::SidebarBackground);
    remember_width("sidebar", layout.sidebar_width);
  }
  if (layout.inspector) {
    draw_panel("details", *layout.inspector, {}, styles.inspector, true,
               [&] { draw_details(app, queue); });
    te_hit(app, Page::Main, *layout.inspector, ComponentClass::DetailsBackground);
    remember_width("details", layout.inspector_width);
  }
  take_search_page_before_list(app, search_asked);
  draw_panel("list", layout.list, {}, styles.list, true, [&] { draw_results_list(app, queue); });
  te_hit(app, Page::Main, layout.list, ComponentClass::ListBackground);

  draw_artwork_popover_window(app, queue);
  const Drags drags = draw_splitters(layout);
  app.player.player_height = std::clamp(layout.player_height - drags.player, PLAYER_MIN_HEIGHT, PLAYER_MAX_HEIGHT);
  if (drags.sidebar != 0.0f) remember_width("sidebar", layout.sidebar_width + drags.sidebar);
  if (drags.inspector != 0.0f) remember_width("details", layout.inspector_width - drags.inspector);
  return layout;
}

// The results list's one-frame request for the next page.
void request_next_page(QuillmarApp& app) {
  ListArea& list = app.list;
  if (!list.load_more_requested) return;
  list.load_more_requested = false;
  if (!list.has_more_pages || list.page_loading || !app.backend || similarity_holds_list(app)) return;
  const db::AssetQueryPageDto page = next_page_request(list);
  list.page_loading = true;
  app.jobs.page_rx.reset();
  app.jobs.page_rx = app.backend->query().spawn_query_page(list.query, page, app.settings.advanced_filter.applied.to_dto(),
                                                          list.query_serial, backend::PageKind::more);
}

// A primary click decides whether the folder tree has the arrow keys: inside the shown
// sidebar's frame (its edges too) while it shows the folders; anywhere else it has not.
void update_directory_tree_focus(QuillmarApp& app, const PanelLayout& layout) {
  if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left) || !ImGui::IsMousePosValid()) return;
  const ImVec2 at = ImGui::GetIO().MousePos;
  const std::optional<ImRect>& sidebar = layout.sidebar;
  const bool inside = sidebar && at.x >= sidebar->Min.x && at.x <= sidebar->Max.x && at.y >= sidebar->Min.y &&
                      at.y <= sidebar->Max.y;
  app.sidebar.directory_tree_focused = inside && app.sidebar.sidebar_visible &&
                                       app.tabs.sidebar_tab == session_state::SidebarTabKey::library;
}

// The steps after the results list that need the panels' rectangles.
void after_list_steps(QuillmarApp& app, const PanelLayout& layout) {
  update_directory_tree_focus(app, layout);
  request_next_page(app);
}

// The views' requests of this frame, carried out against the backend after they drew.
void carry_out_requests(QuillmarApp& app, FrameContext& frame, requests::RequestQueue& queue) {
  for (requests::Request& request : queue.take_all()) {
    if (auto* toolbar = std::get_if<requests::ToolbarRequest>(&request)) {
      carry_out_toolbar_request(app, frame, std::move(*toolbar));
      continue;
    }
    if (auto* player = std::get_if<requests::PlayerRequest>(&request)) {
      carry_out_player_request(app, std::move(*player));
      continue;
    }
    if (auto* sidebar = std::get_if<requests::SidebarRequest>(&request)) {
      carry_out_sidebar_request(app, std::move(*sidebar));
      continue;
    }
    if (auto* artwork = std::get_if<artwork_browser::ArtworkRequest>(&request)) {
      carry_out_artwork_request(app, std::move(*artwork));
      continue;
    }
    if (!app.backend) continue;
    // Answers on channels of their own are kept by the parts whose views ask for them.
    (void)carry_out(*app.backend, std::move(request));
  }
}

}  // namespace

db::AssetQueryPageDto next_page_request(const ListArea& list) {
  db::AssetQueryPageDto page;
  page.limit = kFollowingPageRows;
  // Both: the engine continues after the cursor where its order pages by key, and skips
  // the loaded rows where it pages by position (a cursor is ignored there).
  page.offset = static_cast<std::int64_t>(list.rows_loaded);
  page.cursor = list.next_cursor;
  page.include_metadata_fields = list_engine::visible_columns_need_metadata_fields(list.columns);
  return page;
}

void draw_layout_and_windows(QuillmarApp& app, FrameContext& frame) {
  requests::RequestQueue queue;
  run_toolbar_frame_duties(app, frame);
  draw_theme_editor_panels(app, frame);
  if (theme_editor_previews_settings(app)) {
    // The settings page's preview takes the whole window: the frame ends with the overlay.
    draw_settings_preview_step(app, frame);
    draw_theme_editor_overlay_and_picker(app, frame);
    return;
  }
  if (theme_editor_previews_workflow(app)) {
    draw_workflow_preview_step(app, frame);
    draw_theme_editor_overlay_and_picker(app, frame);
    return;
  }
  if (theme_editor_previews_ai_voice(app)) {
    draw_ai_voice_preview_step(app, frame);
    draw_theme_editor_overlay_and_picker(app, frame);
    return;
  }
  const PanelLayout layout = draw_panels(app, frame, queue);
  after_list_steps(app, layout);
  for (const WindowStep& step : window_steps()) step.draw(app, frame);
  draw_file_dialog_step(app, frame);
  carry_out_requests(app, frame, queue);
  request_frame_end_repaints(app, frame);
  log_frame_time(app, frame);
  // The first fully drawn frame ends the start-up (a settings page previewed alone does not).
  app.list.startup_completed = true;
}

}  // namespace quillmar::app
