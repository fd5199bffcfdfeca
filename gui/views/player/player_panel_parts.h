#pragma once
// The player panel's parts, drawn in this order by `draw_player_panel` (player_view.cpp):
// the meter and radar (meter_radar_view.cpp), the waveform box's content
// (waveform_paint.cpp), the controls laid over it and its handles, submitted before the
// box's own "wave-seek" so that they take the pointer first (waveform_pointer.cpp,
// player_controls.cpp), and the status row (player_controls.cpp).
#include <imgui.h>

#include <optional>

#include "gui/models/player_panel.h"
#include "gui/models/requests.h"
#include "gui/style/style_ctx.h"

namespace quillmar::views::player::panel {

// What every part reads in one frame.
struct PanelFrame {
  const app::PlayerPanelState& s;
  const style::StyleCtx& ctx;
  app::PlayerPanelLayout layout;
  app::ViewWindow window;
  style::ResolvedStyle box, ruler, meter, empty;
  float ppp = 1.0f;  // physical pixels per point
};

// The badge's rectangle when it is drawn.
std::optional<app::PanelRect> badge_rect(const PanelFrame& f);

void paint_meter(const PanelFrame& f, ImDrawList& draw);
void paint_radar_background(const PanelFrame& f, ImDrawList& draw);
// The radar's rings, sectors and needle, and its pointer ("wave-radar").
void draw_radar(const PanelFrame& f, ImDrawList& draw, requests::RequestQueue& queue);

void paint_box_and_ruler(const PanelFrame& f, ImDrawList& draw);
// Lanes or the message, regions, selection, playhead, badge.
void paint_waveform_content(const PanelFrame& f, ImDrawList& draw);

// What the overlays and handles left for the box's own pointer handling.
struct OverlayOutcome {
  bool engaged = false;  // a handle is hovered, clicked or dragged
};
// The zoom handles, the badge's click, the pill row.
void draw_waveform_controls(const PanelFrame& f, ImDrawList& draw, requests::RequestQueue& queue);
// Region bars, edit points and markers with their handles.
OverlayOutcome draw_waveform_handles(const PanelFrame& f, ImDrawList& draw, requests::RequestQueue& queue);
// Whether the pointer lies over one of the overlays laid over the box.
bool over_overlay(const PanelFrame& f, ImVec2 pointer);
// "wave-seek": click to seek, drag to select or drag out, the wheel's vertical zoom, the
// menu, the cursor.
void run_wave_seek(const PanelFrame& f, const OverlayOutcome& overlays, requests::RequestQueue& queue);

void draw_status_row(const PanelFrame& f, requests::RequestQueue& queue);

void push(requests::RequestQueue& queue, requests::PlayerRequest request);

}  // namespace quillmar::views::player::panel
