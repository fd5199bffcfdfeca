// The six-bar level meter with its dB scale, and the radar: the whole file once round the
// circle from 12 o'clock, its spectral strip as coloured sectors with band needles, the
// playhead's needle, a click to seek and a drag to scratch ("wave-radar").
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui/views/player/player_paint.h"
#include "gui/views/player/player_panel_parts.h"
#include "gui/widgets/repaint_wish.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::player::panel {
namespace {

namespace rq = requests;

// Indexed by band number in `radar_spectrum`, whose band loop runs to 4, so this table and that
// loop have to change together. The colours are straight, not premultiplied, and go through
// `straight`, not `col`.
constexpr Color32 kNeedleBands[4] = {{255, 111, 24, 255}, {255, 210, 43, 255}, {136, 224, 69, 255}, {90, 175, 222, 255}};

// Angles are in radians and turn clockwise on screen because y grows downwards: 0 points right and
// -pi/2 points to 12 o'clock, which is why callers subtract a quarter turn.
ImVec2 polar(ImVec2 c, float radius, float angle) {
  return {c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)};
}

void meter_bar(ImDrawList& draw, const PanelFrame& f, int i, float level) {
  const app::PanelRect& m = f.layout.meter;
  // The 9 points are the 6 above and the 3 below the bar. The floor of 1 keeps the divisions by
  // `h` below defined on a very low panel.
  const float h = std::max(m.height() - 9.0f, 1.0f);
  const float x = m.x0 + 8.0f + 12.0f * static_cast<float>(i);
  const float top = m.y0 + 6.0f, bottom = m.y1 - 3.0f;
  draw.AddRectFilled(v2(x, top), v2(x + 8.0f, bottom), col(f.meter.tag_color), 3.0f);
  const float fill = app::meter_fill_height(level, h);
  // Ten slices imitate a gradient. Each takes its colour from its middle's height on the whole
  // bar, not on the filled part, so a given height keeps its colour at any level. With h = 100 and
  // fill = 50, the top slice runs from 45 to 50 and is coloured for 0.475.
  for (int k = 1; k <= 10; ++k) {
    const float lo = fill * static_cast<float>(k - 1) / 10.0f, hi = fill * static_cast<float>(k) / 10.0f;
    if (hi - lo <= 0.0f) continue;
    const Color32 c = app::meter_stop_colour(std::clamp((lo + hi) / 2.0f / h, 0.0f, 1.0f));
    draw.AddRectFilled(v2(x, bottom - hi), v2(x + 8.0f, bottom - lo), straight(c));
  }
  // A rounded cap, 3 points high, closes the top of the fill; it is left out when the fill is too
  // low to hold it.
  if (fill > 2.0f) {
    draw.AddRectFilled(v2(x, bottom - fill), v2(x + 8.0f, bottom - fill + 3.0f),
                       straight(app::meter_stop_colour(fill / h)), 3.0f);
  }
}

// The rings at 0.45 r and 0.9 r bound the spectrum: `radar_spectrum` starts its sectors at the
// inner one, and a level of 1 doubles that radius to reach the outer one. Change these factors
// together.
void radar_rings(ImDrawList& draw, const PanelFrame& f, ImVec2 c, float r) {
  const Color32 s = f.meter.stroke_color, t = f.meter.text_color;
  draw.AddCircleFilled(c, r + 2.0f, col(f.meter.fill), 64);
  draw.AddCircle(c, r + 1.0f, col(scale_all(s, 0.55f)), 64, 1.0f);
  draw.AddCircle(c, 0.45f * r, col(scale_all(t, 0.28f)), 48, 1.0f);
  draw.AddCircle(c, 0.684f * r, col(scale_all(t, 0.28f * 0.55f)), 48, 1.0f);
  draw.AddCircle(c, 0.9f * r, col(scale_all(s, 0.55f * 0.72f)), 64, 1.0f);
  constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;
  for (int i = 0; i < 12; ++i) {
    const float a = static_cast<float>(i) * std::numbers::pi_v<float> / 6.0f - kHalfPi;
    draw.AddLine(polar(c, 0.45f * r, a), polar(c, 0.9f * r, a), col(scale_all(t, 0.28f * 0.35f)), 0.6f);
  }
  for (int i = 0; i < 4; ++i) {
    const float a = static_cast<float>(i) * kHalfPi - kHalfPi;
    draw.AddLine(polar(c, 0.88f * r, a), polar(c, 0.96f * r, a), col(scale_all(t, 0.45f)), 1.0f);
  }
}

// Draws nothing without a strip or with no sectors, which also keeps the division for `step` away
// from zero.
void radar_spectrum(ImDrawList& draw, const PanelFrame& f, ImVec2 c, float r) {
  if (f.s.radar_xray == nullptr) return;
  const auto sectors = app::radar_sectors(*f.s.radar_xray);
  if (sectors.empty()) return;
  const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(sectors.size());
  // Normally 0.27 of a step wins, so a sector fills 54 % of its share and leaves a gap. With 360
  // sectors, step is about 0.0175 and half about 0.0047. The 0.002 floor only takes over above
  // roughly 850 sectors, where the sectors would get too thin to see.
  const float half = std::max(std::clamp(0.08f * step, 0.002f, 0.012f), 0.27f * step);
  const float inner = 0.45f * r;
  std::optional<std::pair<ImVec2, Color32>> previous;
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    const app::RadarSector& s = sectors[i];
    // A silent sector also breaks the ridge line, so the next tip isn't joined to one across the
    // gap.
    if (s.empty) {
      previous.reset();
      continue;
    }
    const float theta = (static_cast<float>(i) + 0.5f) * step - std::numbers::pi_v<float> / 2.0f;
    // The exponent below 1 lifts quiet levels: 0.1 becomes about 0.26, so the sector reaches 1.26
    // times the inner radius instead of 1.1.
    const float outer = inner * (1.0f + std::pow(s.level, 0.58f));
    const Color32 sector = rgba(s.colour.r, s.colour.g, s.colour.b, s.alpha);
    for (const float k : {0.11f, 0.2f}) {
      draw.AddQuadFilled(polar(c, inner, theta - half), polar(c, outer, theta - half), polar(c, outer, theta + half),
                         polar(c, inner, theta + half), col(scale_all(sector, k)));
    }
    const ImVec2 tip = polar(c, outer, theta);
    for (std::size_t b = 0; b < 4; ++b) {
      const float v = s.bands[b];
      if (v <= 0.012f) continue;
      // Spreads the four needles at -1.5, -0.5, 0.5 and 1.5 times 0.18 step, so the outer two lie
      // on the usual sector's edges at 0.27 step.
      const float a = theta + (static_cast<float>(b) - 1.5f) * 0.18f * step;
      const ImVec2 from = polar(c, inner - 1.5f, a), to = polar(c, inner * (1.0f + std::pow(v, 0.54f)), a);
      // A wide dark line goes down first and the thin bright one over it, which gives the needle
      // an outline. `scale_rgb` keeps both opaque, so scaling darkens them and doesn't fade them.
      draw.AddLine(from, to, straight(scale_rgb(kNeedleBands[b], 0.1f)), std::clamp(0.065f * r, 1.6f, 3.8f));
      draw.AddLine(from, to, straight(scale_rgb(kNeedleBands[b], std::clamp(0.4f * std::pow(v, 0.54f) + 0.48f, 0.0f, 1.0f))),
                   std::clamp(0.018f * r, 0.8f, 1.55f));
    }
    if (previous) {
      const Color32 a = previous->second, b = s.colour;
      const Color32 mix{static_cast<std::uint8_t>((a.r + b.r) / 2), static_cast<std::uint8_t>((a.g + b.g) / 2),
                        static_cast<std::uint8_t>((a.b + b.b) / 2), 165};
      draw.AddLine(previous->first, tip, straight(mix), 0.9f);
    }
    previous = std::make_pair(tip, s.colour);
  }
}

// The lines come first because the filled hub has to cover their inner ends, which start inside it
// on a small radar.
void radar_needle(ImDrawList& draw, const PanelFrame& f, ImVec2 c, float r) {
  const float a = app::radar_needle_angle(f.s.playhead, f.s.duration);
  const Color32 p = f.meter.selected_fill;
  const ImVec2 from = polar(c, 0.081f * r, a), to = polar(c, 0.9f * r + 2.0f, a);
  draw.AddLine(from, to, col(scale_all(p, 0.1f)), 4.0f);
  draw.AddLine(from, to, col(scale_all(p, 0.9f)), 1.4f);
  draw.AddCircleFilled(c, 6.0f, col(f.meter.fill), 24);
  draw.AddCircle(c, 6.0f, col(scale_all(p, 0.72f)), 24, 1.0f);
  draw.AddCircleFilled(c, 2.0f, col(p), 12);
  draw.AddCircleFilled(to, 1.6f, col(scale_all(p, 0.85f)), 12);
}

void radar_pointer(const PanelFrame& f, ImVec2 c, rq::RequestQueue& queue) {
  const app::PanelRect& r = f.layout.radar;
  ImGui::SetCursorScreenPos(min_of(r));
  ImGui::InvisibleButton("wave-radar", widgets::at_least_one_pixel(v2(r.width(), r.height())));
  if (f.s.duration <= 0.0) return;
  const ImVec2 p = ImGui::GetIO().MousePos;
  // ImGui reports an invalid position when there is no mouse; no time can be worked out from it.
  if (!ImGui::IsMousePosValid(&p)) return;
  const double t = app::radar_pointer_time(p.x - c.x, p.y - c.y, f.s.duration);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  if (dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  // Whether a scratch has begun must outlast the frame, so it lives in the window's storage.
  // `scratching` holds the value from before this frame, which the release below relies on.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID id = ImGui::GetID("wave-radar-scratch");
  const bool scratching = storage->GetBool(id, false);
  // ImGui calls it a drag only once the pointer has passed its threshold, so a plain click never
  // begins a scratch. The first drag frame sends the begin, later ones the moves.
  if (dragging && !scratching) {
    storage->SetBool(id, true);
    push(queue, rq::BeginRadarScratch{t});
  } else if (dragging) {
    push(queue, rq::ScratchRadar{t});
  }
  // A scratch keeps moving the needle while the pointer holds still.
  if (dragging) widgets::request_repaint();
  // True in the one frame after release. A scratch is ended and doesn't also seek; a press without
  // a scratch seeks only if let go over the radar.
  if (ImGui::IsItemDeactivated()) {
    if (scratching) {
      push(queue, rq::EndRadarScratch{});
    } else if (ImGui::IsItemHovered()) {
      push(queue, rq::SeekRadar{t});
    }
    storage->SetBool(id, false);
  }
}

}  // namespace

void paint_meter(const PanelFrame& f, ImDrawList& draw) {
  const app::PanelRect& m = f.layout.meter;
  style_shadow(draw, m, f.meter);
  style_fill(draw, m, f.meter);
  for (int i = 0; i < 6; ++i) meter_bar(draw, f, i, f.s.meter_levels[static_cast<std::size_t>(i)]);
  // Must match the height used in `meter_bar`, or the scale drifts away from the bars.
  const float h = std::max(m.height() - 9.0f, 1.0f);
  const Font font = font_of(style::FontWeight::Regular, f.meter.font_size);
  for (const app::MeterLabel& label : app::METER_LABELS) {
    const ImVec2 ts = text_size(font, label.text);
    // The ends' labels stay inside the meter: at the list header's size the scale's first
    // and last ran over its edges.
    const float y = std::clamp(m.y0 + 6.0f + label.fraction * h - ts.y / 2.0f, m.y0, std::max(m.y1 - ts.y, m.y0));
    // The sixth bar ends at 8 + 5 * 12 + 8 = 76 points, so labels at 78 just clear it.
    text(draw, font, v2(m.x0 + 78.0f, y), col(f.meter.text_color), label.text);
  }
}

void paint_radar_background(const PanelFrame& f, ImDrawList& draw) {
  if (f.layout.radar_shown) style_fill(draw, f.layout.radar, f.meter);
}

void draw_radar(const PanelFrame& f, ImDrawList& draw, rq::RequestQueue& queue) {
  const app::PanelRect& rect = f.layout.radar;
  if (!f.layout.radar_shown || rect.width() <= 4.0f || rect.height() <= 4.0f) return;
  const ImVec2 c((rect.x0 + rect.x1) / 2.0f, (rect.y0 + rect.y1) / 2.0f);
  // Half the shorter side less a 9 point margin: 200 by 120 gives 51. The margin leaves room for
  // the backing disc, which reaches 2 points past `r`.
  const float r = std::max(std::min(rect.width(), rect.height()) / 2.0f - 9.0f, 5.0f);
  radar_rings(draw, f, c, r);
  radar_spectrum(draw, f, c, r);
  radar_needle(draw, f, c, r);
  radar_pointer(f, c, queue);
}

}  // namespace quillmar::views::player::panel
