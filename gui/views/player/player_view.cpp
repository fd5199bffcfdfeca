/*
 * Lays out and draws the whole player panel for one frame. The layout, resolved styles and visible
 * time window are gathered in one `PanelFrame`, which the parts read; user input leaves only as
 * requests in the queue. Painting and pointer handling are interleaved, so call order decides both
 * what covers what and which item gets the pointer first. The status row and transport band follow
 * once the zone's clip is popped. At the end the areas are recorded against their style components
 * and the panel claims its height in the window's layout.
 */
#include "gui/views/player/player_view.h"

#include <imgui.h>

#include "gui/views/player/player_paint.h"
#include "gui/views/player/player_panel_parts.h"
#include "gui/views/player/transport_bar.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::player {
namespace {

using style::ComponentClass;

void record(const style::StyleCtx& ctx, const app::PanelRect& r, ComponentClass component) {
  ctx.record({r.x0, r.y0, r.x1, r.y1}, component);
}

// The transport band's background and the bar, with the clip widened over the band.
void draw_transport_band(const style::StyleCtx& ctx, const PlayerPanelView& view, const app::PlayerPanelLayout& l,
                         requests::RequestQueue& queue) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Widens the transport area by 10 points left, right and above, but not below. Passing false to
  // `PushClipRect` replaces the current clip instead of narrowing it, without which the margins
  // could be cut off.
  const app::PanelRect band{l.transport.x0 - 10, l.transport.y0 - 10, l.transport.x1 + 10, l.transport.y1};
  draw.PushClipRect(panel::min_of(band), panel::max_of(band), false);
  panel::style_fill(draw, band, ctx.resolve(ComponentClass::PlayerTransportBg));
  ImGui::SetCursorScreenPos(panel::min_of(l.transport));
  ImGui::BeginChild("player-transport", widgets::at_least_one_pixel(ImVec2(l.transport.width(), kTransportBarHeight)), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  draw_transport_bar(ctx, view.transport, queue);
  ImGui::EndChild();
  draw.PopClipRect();
}

}  // namespace

void draw_player_panel(const PlayerPanelView& view, requests::RequestQueue& queue) {
  // Stands in for a missing panel state. It is static because `PanelFrame` keeps a reference to
  // it.
  static const app::PlayerPanelState kEmpty{};
  const app::PlayerPanelState& s = view.panel != nullptr ? *view.panel : kEmpty;
  const style::StyleCtx& ctx = view.ctx;
  // Taken before any part moves the cursor; the layout starts from it and the closing `Dummy`
  // returns to it.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Filled by position, so the order must match the fields of `PanelFrame`. The window stays empty
  // here and is set just below; a framebuffer scale of zero falls back to 1.
  panel::PanelFrame f{s,
                      ctx,
                      app::player_panel_layout(origin.x, origin.y, avail.x, avail.y, s.show_radar, kTransportBarHeight),
                      {},
                      ctx.resolve(ComponentClass::PlayerWaveformBox),
                      ctx.resolve(ComponentClass::PlayerRuler),
                      ctx.resolve(ComponentClass::PlayerMeter),
                      ctx.resolve(ComponentClass::EmptyStateBody),
                      ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f};
  f.window = app::waveform_view_window(s.duration, s.zoom_factor, s.playhead, s.reverse);
  const app::PlayerPanelLayout& l = f.layout;

  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // The zone reaches 10 points into the panel's margins on both sides.
  draw.PushClipRect(panel::min_of(l.zone), panel::max_of(l.zone), false);
  panel::paint_meter(f, draw);
  panel::paint_radar_background(f, draw);
  panel::paint_box_and_ruler(f, draw);
  panel::draw_radar(f, draw, queue);
  panel::paint_waveform_content(f, draw);
  panel::draw_waveform_controls(f, draw, queue);
  const panel::OverlayOutcome overlays = panel::draw_waveform_handles(f, draw, queue);
  panel::run_wave_seek(f, overlays, queue);
  draw.PopClipRect();
  panel::draw_status_row(f, queue);
  draw_transport_band(ctx, view, l, queue);

  record(ctx, l.zone, ComponentClass::PlayerBackground);
  record(ctx, l.meter, ComponentClass::PlayerMeter);
  if (l.radar_shown) record(ctx, l.radar, ComponentClass::PlayerMeter);
  record(ctx, l.ruler, ComponentClass::PlayerRuler);
  record(ctx, l.lanes, ComponentClass::PlayerWaveformBox);
  record(ctx, l.status, ComponentClass::PlayerBackground);
  record(ctx, l.transport, ComponentClass::PlayerTransportBg);
  // The panel keeps its whole height so the window lays nothing under it.
  ImGui::SetCursorScreenPos(origin);
  // The height runs from the origin to the bottom of the status row: 100 to 420 claims 320. It
  // comes from the layout, not from where the parts left the cursor.
  ImGui::Dummy(widgets::at_least_one_pixel(ImVec2(avail.x, l.status.y1 - origin.y)));
}

}  // namespace quillmar::views::player
