/*
 * Draws the plot of one effect slot in immediate mode and turns presses on it into at most one
 * pending action. fast_fx_draw_visualizer picks a drawer by the slot's kind; the drawer first
 * reserves its item and background through fast_fx_plot_frame, then wraps the returned area in a
 * Plot and paints grid, curve and caption over it, since later draws cover earlier ones. The slot
 * is only read here: drags pass through editable and clicks through maybe_enable, which leave
 * their result in the frame's pending action and next_drag. Moving plots take their phase from the
 * frame's time and ask for the next repaint themselves. The EQ cut toggle below is a separate item
 * that shares the text and colour helpers.
 */
#include "gui/views/player/fast_fx_curves.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/native_fx/biquad.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/repaint_wish.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::player {
namespace {

namespace act = app::fast_fx_action;
using app::NativeFxKind;
using theme::Color32;
using widgets::to_imgui;

constexpr float kPi = std::numbers::pi_v<float>;
// Height of the whole item. The plot inside is inset by 10 at top and bottom, so the drawers work
// with 118.
constexpr float kPlotHeight = 138.0f;
// About 30 frames a second for the moving plots.
constexpr std::chrono::milliseconds kAnimationRepaint{33};
// 97 points span 96 equal steps, so i / 96 runs from exactly 0 to exactly 1. The drawers and
// sweep_frequency divide by a literal 96, which has to change together with this count.
constexpr int kSweepPoints = 97;

// Reads 0xRRGGBB as an opaque colour: 0x111A20 gives 17, 26, 32 with alpha 255. Anything above the
// low 24 bits is dropped by the casts.
constexpr Color32 hex(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}
// Four premultiplied bytes.
constexpr Color32 premul(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return {r, g, b, a}; }

constexpr Color32 kFrameFill = hex(0x111A20);
constexpr Color32 kFrameStroke = hex(0x2C3A40);
constexpr Color32 kGrid = hex(0x2B383D);
constexpr Color32 kGridText = hex(0x7E9195);
constexpr Color32 kSummaryActive = hex(0xB7C7CA);
constexpr Color32 kSummaryInactive = premul(0x84, 0x8F, 0x91, 0xB8);
constexpr Color32 kDry = hex(0x72B93A);
constexpr Color32 kCentreLine = hex(0x3A4A50);

// Screen rectangle of one plot plus the draw list to paint on. It is rebuilt by each drawer on
// each call and holds a reference to the window's draw list, so it must not be kept beyond the
// frame. Screen y grows downwards: top is the smaller number, and larger values are drawn by
// subtracting from bottom or mid.
struct Plot {
  ImDrawList& draw;
  float left, top, right, bottom;
  // The smallest size its words are drawn at.
  float least_text = 0;
  float w() const { return right - left; }
  float h() const { return bottom - top; }
  float mid() const { return (top + bottom) * 0.5f; }
  // Frequencies on a log axis from 20 Hz to 20 kHz.
  float x_of(float f) const {
    // The range 20 Hz to 20 kHz is a factor of 1000, hence the divisor. 1000 Hz lands at ln 50 /
    // ln 1000, about 0.57 of the width. The clamp keeps zero or negative frequencies out of the
    // logarithm and pins anything outside the range to the nearer edge.
    return left + w() * (std::log(std::clamp(f, 20.0f, 20000.0f)) - std::log(20.0f)) / std::log(1000.0f);
  }
};

// Inverse of Plot::x_of for the sweep: equal steps of i are equal distances on the log axis. i = 0
// gives 20 Hz, 48 about 632 Hz and 96 gives 20 kHz.
float sweep_frequency(int i) { return 20.0f * std::pow(1000.0f, static_cast<float>(i) / 96.0f); }

// text applies this minimum by itself but measure does not, so whoever measures a label for
// placing has to pass the size through here first, or the label is laid out smaller than it is
// drawn.
float sized(const Plot& p, float size) { return std::max(size, p.least_text); }

void text(const Plot& p, ImVec2 pos, float size, Color32 colour, const std::string& s) {
  size = sized(p, size);
  // When no font comes back for this weight and size, the current ImGui font is used at the plain
  // size; otherwise the size returned with the font counts, not the requested one. measure makes
  // the same choice, so measured and drawn widths agree.
  const auto scaled = widgets::font_for(style::FontWeight::Regular, size);
  ImFont* font = scaled.font != nullptr ? scaled.font : ImGui::GetFont();
  p.draw.AddText(font, scaled.font != nullptr ? scaled.size : size, pos, to_imgui(colour), s.c_str());
}

ImVec2 measure(float size, const std::string& s) {
  const auto scaled = widgets::font_for(style::FontWeight::Regular, size);
  ImFont* font = scaled.font != nullptr ? scaled.font : ImGui::GetFont();
  return font->CalcTextSizeA(scaled.font != nullptr ? scaled.size : size, FLT_MAX, 0.0f, s.c_str());
}

// An axis figure centred under its line, kept inside the plot at its ends.
float axis_label_x(const Plot& p, float x, float width) {
  // The inner max keeps the upper bound from dropping below the lower one when the label is wider
  // than the plot; std::clamp is undefined for reversed bounds. Such a label starts at the left
  // edge.
  return std::clamp(x - width * 0.5f, p.left + 2.0f, std::max(p.left + 2.0f, p.right - 2.0f - width));
}

void summary(const Plot& p, bool active, const std::string& s) {
  text(p, ImVec2(p.left + 6, p.top + 4), 9, active ? kSummaryActive : kSummaryInactive, s);
}

void curve(const Plot& p, const std::vector<ImVec2>& points, Color32 accent) {
  // A line needs two points, and a fully transparent accent would add vertices that show nothing.
  if (points.size() < 2 || accent.a == 0) return;
  p.draw.AddPolyline(points.data(), static_cast<int>(points.size()), to_imgui(accent), 0, 2.0f);
}

void line(const Plot& p, ImVec2 a, ImVec2 b, Color32 c, float width) { p.draw.AddLine(a, b, to_imgui(c), width); }

void bar(const Plot& p, ImVec2 a, ImVec2 b, Color32 c) {
  // Takes the two corners in any order; callers give centre-relative offsets and need not sort
  // them.
  p.draw.AddRectFilled(ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)), ImVec2(std::max(a.x, b.x), std::max(a.y, b.y)),
                       to_imgui(c), 2.0f);
}

std::string tr(std::string_view s) { return i18n::translate(s); }

float param(const app::FastFxSlotDto& slot, std::uint32_t id, float fallback) {
  return app::slot_parameter(slot, id, fallback);
}

// An inactive slot is drawn at time zero, so its plot stands still in the same pose however long
// it is off.
double animation_time(CurveFrame& f) { return f.active ? f.time : 0.0; }

void ask_next_frame(bool active) {
  // Only an active slot asks for another frame; a plot that stands still does not keep the window
  // repainting.
  if (active) widgets::request_repaint_after(kAnimationRepaint);
}

// The drag steps of the editable plots, read in order: start, dragged, stop.
template <typename Dragged>
void editable(CurveFrame& f, const PlotArea& area, std::optional<std::uint32_t> grabbed, Dragged dragged) {
  // An inactive slot takes no edits and leaves next_drag untouched.
  if (!f.active) return;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool known = ImGui::IsMousePosValid(&mouse);
  // The parameter is fixed at the press. Later frames use the remembered id, so a drag that passes
  // over another node keeps moving the first one.
  if (area.drag_started && known && grabbed) f.next_drag = app::FastFxCurveDrag{f.slot.id, *grabbed};
  const auto& drag = f.next_drag;
  // `drag` refers to next_drag itself, so it already sees a drag begun in the line above: a press
  // edits the value at once, before the mouse moves. The slot id check keeps a drag that began on
  // one slot from writing into another.
  if (area.dragging && known && drag && drag->slot_id == f.slot.id) dragged(mouse, drag->parameter_id);
  // Comes last so that a drag frame is handled before the state is dropped.
  if (area.drag_stopped) f.next_drag.reset();
}

void maybe_enable(CurveFrame& f, const PlotArea& area) {
  // Only a click on an inactive plot does something here: it asks to switch the slot on. It never
  // switches one off.
  if (!f.active && area.clicked) f.pending = act::SetActive{f.slot.id, true};
}

// --- EQ ---

void draw_eq(CurveFrame& f) {
  // Drags are sensed only while the slot is active, and clicks not at all, so unlike most of the
  // other plots this one does not switch its slot on.
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, false);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const auto& s = f.slot;
  const float low_cut = param(s, 0, 28), low_shelf = param(s, 1, 0), mid_f = param(s, 2, 1000),
              mid_gain = param(s, 3, 0), mid_q = param(s, 4, 1.0f), high_shelf = param(s, 5, 0),
              high_cut = param(s, 6, 19000), low_q = param(s, 7, 0.707f), high_q = param(s, 8, 0.707f);
  // The two cut switches travel as float parameters; 0.5 and above counts as on.
  const bool low_on = param(s, 9, 1.0f) >= 0.5f;
  const bool high_on = param(s, 10, 1.0f) >= 0.5f;
  // Maps decibels to y, with 24 dB reaching 42 % of the height from the middle. In a plot 118
  // high, 12 dB lies about 25 above the centre line. Values beyond 24 dB either way flatten at the
  // limit. The drag code below inverts this, so the 0.42 and 24 have to change in both places.
  const auto y_of = [&](float db) { return p.mid() - 0.42f * p.h() * std::clamp(db, -24.0f, 24.0f) / 24.0f; };
  for (const float db : {-24.0f, -12.0f, 0.0f, 12.0f, 24.0f}) {
    const float y = y_of(db);
    line(p, ImVec2(p.left, y), ImVec2(p.right, y), db == 0.0f ? hex(0x687B80) : kGrid, db == 0.0f ? 1.0f : 0.5f);
    // The outer lines' figures would stand above the plot's top and on the frequencies' row.
    if (std::fabs(db) > 12.0f) continue;
    const std::string label = fmt::format("{:.0f}", db);
    text(p, ImVec2(p.left + 3, y - 1 - measure(sized(p, 8), label).y), 8, kGridText, label);
  }
  // Left end of the room still free for a figure. Each drawn figure moves it to its own right edge
  // plus a gap of 3; a skipped one leaves it where it was, so the next figure is tested against
  // the last drawn one.
  float free_from = p.left;
  for (const float hz : {20.0f, 100.0f, 1000.0f, 10000.0f, 20000.0f}) {
    const float x = p.x_of(hz);
    line(p, ImVec2(x, p.top), ImVec2(x, p.bottom), kGrid, 0.5f);
    const std::string label =
        hz < 1000.0f ? fmt::format("{}", static_cast<int>(hz)) : fmt::format("{}k", static_cast<int>(hz / 1000));
    const ImVec2 size = measure(sized(p, 8), label);
    // A figure that would run into the one before it is left out.
    const float at = axis_label_x(p, x, size.x);
    if (at < free_from) continue;
    text(p, ImVec2(at, p.bottom - 1 - size.y), 8, kGridText, label);
    free_from = at + size.x + 3.0f;
  }
  // Keeps a sample rate of zero from reaching the filters.
  const std::uint32_t rate = std::max<std::uint32_t>(f.sample_rate, 1);
  native_fx::Biquad hp(rate), ls(rate), pk(rate), hs(rate), lp(rate);
  hp.set(native_fx::BiquadType::HighPass, low_cut, low_q, 0);
  ls.set(native_fx::BiquadType::LowShelf, 180, 0.707f, low_shelf);
  pk.set(native_fx::BiquadType::Peak, mid_f, mid_q, mid_gain);
  // Both shelves have a fixed corner and Q, 180 Hz and 5500 Hz at 0.707; only their gain is a
  // parameter. That is why they have no node to drag.
  hs.set(native_fx::BiquadType::HighShelf, 5500, 0.707f, high_shelf);
  lp.set(native_fx::BiquadType::LowPass, high_cut, high_q, 0);
  std::vector<ImVec2> points;
  points.reserve(kSweepPoints);
  for (int i = 0; i < kSweepPoints; ++i) {
    const float fi = sweep_frequency(i);
    // Filters in series multiply their gains, so their decibels add: +6 dB from the peak and -2 dB
    // from a shelf give +4. The two cuts count only when switched on, the other three take part
    // regardless.
    float sum = ls.magnitude_db_at(fi) + pk.magnitude_db_at(fi) + hs.magnitude_db_at(fi);
    if (low_on) sum += hp.magnitude_db_at(fi);
    if (high_on) sum += lp.magnitude_db_at(fi);
    points.emplace_back(p.x_of(fi), y_of(sum));
  }
  curve(p, points, f.accent);

  // The id is both the node's name in a drag and the parameter that holds its frequency, which is
  // what lets the drag code send it back unchanged.
  struct Node {
    std::uint32_t id;
    ImVec2 at;
    Color32 colour;
    bool enabled;
  };
  // The cut nodes sit on the 0 dB line whatever the curve does there, since they move in frequency
  // only. The middle node stands at its own gain, not on the summed curve.
  const std::array<Node, 3> nodes{Node{0, ImVec2(p.x_of(low_cut), y_of(0)), hex(0x5AB8D8), low_on},
                                  Node{2, ImVec2(p.x_of(mid_f), y_of(mid_gain)), hex(0xE4B25B), true},
                                  Node{6, ImVec2(p.x_of(high_cut), y_of(0)), hex(0xA98BE8), high_on}};
  for (const Node& node : nodes) {
    if (node.enabled) {
      p.draw.AddCircleFilled(node.at, 5, to_imgui(node.colour), 16);
      p.draw.AddCircle(node.at, 8, to_imgui(scaled_colour(node.colour, 0.45f)), 20, 1.0f);
    } else {
      p.draw.AddCircleFilled(node.at, 5, to_imgui(scaled_colour(node.colour, 0.3f)), 16);
      p.draw.AddCircle(node.at, 8, to_imgui(scaled_colour(node.colour, 0.18f)), 20, 1.0f);
    }
  }
  std::optional<std::uint32_t> grabbed;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (ImGui::IsMousePosValid(&mouse)) {
    // Takes the nearest enabled node closer than 16 units. With nodes 10 and 7 away the second
    // wins; at exactly 16 nothing is grabbed, and of two equal distances the earlier in the array
    // stays.
    float best = 16.0f;
    for (const Node& node : nodes) {
      if (!node.enabled) continue;
      const float d = std::hypot(mouse.x - node.at.x, mouse.y - node.at.y);
      if (d < best) {
        best = d;
        grabbed = node.id;
      }
    }
  }
  // A press that misses every node leaves the drag as it was.
  if (area.drag_started && !grabbed) area.drag_started = false;
  editable(f, area, grabbed, [&](ImVec2 m, std::uint32_t node) {
    // Inverse of x_of: the share of the width becomes an exponent of 1000, so the middle of the
    // plot gives about 632 Hz. The clamp holds a pointer outside the plot at 20 Hz or 20 kHz, and
    // the max avoids dividing by a zero width.
    const float frequency = 20.0f * std::pow(1000.0f, std::clamp((m.x - p.left) / std::max(p.w(), 1.0f), 0.0f, 1.0f));
    if (node == 2) {
      // Inverse of y_of, limited to 24 dB either way. A pointer height that is not finite keeps
      // the present gain, so only the frequency moves.
      const float gain = std::isfinite(m.y)
                             ? std::clamp((p.mid() - m.y) / (0.42f * p.h()) * 24.0f, -24.0f, 24.0f)
                             : mid_gain;
      // Both values go in one action, because a second assignment to pending would replace the
      // first.
      f.pending = act::SetParameters{f.slot.id, {{2, frequency}, {3, gain}}};
    } else {
      f.pending = act::SetParameter{f.slot.id, node, frequency};
    }
  });
}

// --- delay, reverb ---

void draw_delay(CurveFrame& f) {
  // Drags and clicks are sensed whether or not the slot is active; editable ignores drags while it
  // is off and maybe_enable ignores clicks while it is on.
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", true, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float time = std::clamp(param(f.slot, 0, 250), 1.0f, 2000.0f);
  const float feedback = std::clamp(param(f.slot, 1, 0.35f), 0.0f, 0.95f);
  const float mix = std::clamp(param(f.slot, 2, 0.25f), 0.0f, 1.0f);
  line(p, ImVec2(p.left, p.mid()), ImVec2(p.right, p.mid()), hex(0x55686D), 1.0f);
  const std::array<const char*, 5> labels{"0 ms", "500", "1 s", "1.5 s", "2 s"};
  float free_from = p.left;
  for (int k = 0; k <= 4; ++k) {
    const float x = p.left + k * p.w() / 4;
    line(p, ImVec2(x, p.top), ImVec2(x, p.bottom), kGrid, 0.5f);
    const ImVec2 size = measure(sized(p, 8), labels[k]);
    const float at = axis_label_x(p, x, size.x);
    if (at < free_from) continue;
    text(p, ImVec2(at, p.bottom - 1 - size.y), 8, kGridText, labels[k]);
    free_from = at + size.x + 3.0f;
  }
  // The dry signal, centred on left + 7. That is time zero for the echoes and the marker, which is
  // why they add 7 and scale by w - 7.
  bar(p, ImVec2(p.left + 5, p.mid() - 0.42f * p.h()), ImVec2(p.left + 9, p.mid() + 0.42f * p.h()), kDry);
  // One pair of bars per repeat, up to 12 or the 2 s end of the axis: 250 ms draws 8, 100 ms stops
  // at 12.
  for (int e = 1; e <= 12 && e * time <= 2000.0f; ++e) {
    const float x = (p.left + 7) + (e * time / 2000.0f) * (p.w() - 7);
    // Each repeat is the one before times the feedback: 0.35 gives 1, 0.35, 0.1225. With no
    // feedback the first echo is still full, as 0 to the power 0 is 1.
    const float g = std::pow(feedback, static_cast<float>(e - 1));
    // Half height of the echo. At a mix of 0.25 the first one is 0.46 * 0.38 of the plot, about 21
    // of 118. The floor of 1.5 keeps faded repeats visible: even the shorter side, 0.82 * 1.5 =
    // 1.23, still clears the gap of 1 at the middle.
    const float b = std::max(1.5f, g * (0.72f * mix + 0.28f) * 0.38f * p.h());
    const float a = std::clamp(std::round(g * (0.65f * mix + 0.35f) * 208.0f), 0.0f, 255.0f);
    const float k = std::clamp(a / 255.0f, 0.15f, 1.0f);
    // Tilts the bars by turns: odd echoes reach 0.82 b up and 1.18 b down, even ones the reverse.
    const float o = e % 2 == 1 ? -0.18f : 0.18f;
    bar(p, ImVec2(x - 2, p.mid() - (1 + o) * b), ImVec2(x + 2, p.mid() - 1), scaled_colour(f.accent, k));
    bar(p, ImVec2(x - 2, p.mid() + 1), ImVec2(x + 2, p.mid() + (1 - o) * b),
        scaled_colour(scaled_colour(f.accent, k), 0.78f));
  }
  const float marker = (p.left + 7) + (time / 2000.0f) * (p.w() - 7);
  line(p, ImVec2(marker, p.top + 3), ImVec2(marker, p.bottom - 12), scaled_colour(f.accent, 0.7f), 1.0f);
  text(p, ImVec2(p.left + 6, p.top + 4), 9, f.active ? kGridText : premul(0x5B, 0x68, 0x6B, 0xB8),
       fmt::format("{}  {:.0f} ms · {} {:.0f}% · {} {:.0f}%", tr("延迟"), time, tr("反馈"), feedback * 100.0f,
                   tr("混合"), mix * 100.0f));
  // A press anywhere starts the drag, and the handler ignores the id. Across sets the time,
  // undoing the offset of 7 used for drawing; height sets the feedback, 0 at the bottom and 0.95
  // at the top.
  editable(f, area, std::uint32_t{0}, [&](ImVec2 m, std::uint32_t) {
    f.pending = act::SetParameters{
        f.slot.id,
        {{0, std::clamp(2000.0f * (m.x - p.left - 7) / std::max(p.w() - 7, 1.0f), 1.0f, 2000.0f)},
         {1, std::clamp(0.95f * (p.bottom - m.y) / std::max(p.h(), 1.0f), 0.0f, 0.95f)}}};
  });
  maybe_enable(f, area);
}

void draw_reverb(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", false, false);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  // The lower limit also keeps the divisor in the exponent below away from zero.
  const float t60 = std::clamp(param(f.slot, 0, 3.66f), 0.45f, 7.0f);
  for (int k = 1; k <= 4; ++k) {
    const float x = p.left + k * p.w() / 5;
    line(p, ImVec2(x, p.top), ImVec2(x, p.bottom), kGrid, 0.5f);
  }
  std::vector<ImVec2> points;
  for (int i = 0; i <= 64; ++i) {
    const float u = i / 64.0f;
    // Falls from the top towards 88 % of the way down. At 3.66 s the exponent reaches -6 at the
    // right edge, so the tail has practically died away; at 7 s it reaches only about -3.1 and
    // some 4 % is left. The width is thus a fixed span, not scaled to the decay time.
    points.emplace_back(p.left + u * p.w(), p.top + 0.88f * p.h() * (1 - std::exp(-6 * u * 3.66f / t60)));
  }
  curve(p, points, f.accent);
  text(p, ImVec2(p.left + 6, p.top + 4), 10, kSummaryActive, fmt::format("{}  {:.2f} s", tr("衰减尾音"), t60));
}

// --- modulation ---

void draw_chopper(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float rate = param(f.slot, 0, 4), depth = param(f.slot, 1, 0.7f);
  // Stretches the shape parameter from 0..1 to 0..3, one unit per blend: sine to triangle,
  // triangle to square, square to saw. A shape of 0.5 gives 1.5, halfway between triangle and
  // square.
  const float s = 3.0f * std::clamp(param(f.slot, 2, 0), 0.0f, 1.0f);
  const double t = animation_time(f);
  std::vector<ImVec2> points;
  for (int i = 0; i < kSweepPoints; ++i) {
    // Two periods fill the width, and the growing time slides them to the left. The sum stays in
    // double until the whole part is removed, so the phase does not get coarse after a long time.
    const double raw = 2.0 * i / 96.0 + t * rate;
    const float F = static_cast<float>(raw - std::floor(raw));
    const float sine = 0.5f + 0.5f * std::sin(2 * kPi * F);
    const float triangle = 1 - std::fabs(2 * F - 1);
    const float square = F < 0.5f ? 1.0f : 0.0f;
    const float saw = 1 - F;
    const float g = s < 1 ? sine + (triangle - sine) * s
                          : (s < 2 ? triangle + (square - triangle) * (s - 1) : square + (saw - square) * (s - 2));
    // Depth sets how far the level dips, not how high it rises: at 0.7 it moves between 0.3 and 1,
    // at 0 it is a flat line at the top.
    points.emplace_back(p.left + (i / 96.0f) * p.w(), (p.bottom - 14) - (p.h() - 28) * (g * depth + 1 - depth));
  }
  curve(p, points, f.accent);
  summary(p, f.active, fmt::format("{}  {:.2f} Hz · {} {:.0f}%", tr("速率"), rate, tr("深度"), depth * 100));
  ask_next_frame(f.active);
  maybe_enable(f, area);
}

void draw_vibrato(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float rate = param(f.slot, 0, 5), depth = param(f.slot, 1, 0.25f);
  const double t = animation_time(f);
  line(p, ImVec2(p.left + 4, p.mid()), ImVec2(p.right - 4, p.mid()), kCentreLine, 0.6f);
  std::vector<ImVec2> points;
  for (int i = 0; i < kSweepPoints; ++i) {
    const double phase = t * rate + 2.0 * i / 96.0;
    // The swing is 0.38 of the plot height at full depth, so the default 0.25 moves the line about
    // 11 either way in a plot 118 high.
    points.emplace_back(p.left + (i / 96.0f) * p.w(),
                        p.mid() - 0.38f * p.h() * depth * static_cast<float>(std::sin(2 * std::numbers::pi * phase)));
  }
  curve(p, points, f.accent);
  summary(p, f.active, fmt::format("{}  {:.2f} Hz · {} {:.0f}%", tr("速率"), rate, tr("深度"), depth * 100));
  ask_next_frame(f.active);
  maybe_enable(f, area);
}

void draw_flanger(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float delay = param(f.slot, 0, 2.5f), depth = param(f.slot, 1, 0.6f), speed = param(f.slot, 2, 0.2f),
              feedback = param(f.slot, 3, 0.45f), mix = param(f.slot, 4, 0.5f);
  const double t = animation_time(f);
  const float lfo = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * speed * t)) + 0.5f;
  // The delay swings between delay * (1 - depth) and the full delay: 2.5 ms at depth 0.6 moves
  // from 1 to 2.5 ms. The limits match the 10 ms axis and keep the spacing of the bars above zero.
  const float d = std::clamp(delay * (lfo * depth + 1 - depth), 0.1f, 10.0f);
  bar(p, ImVec2(p.left + 6, p.mid() - 0.32f * p.h()), ImVec2(p.left + 10, p.mid() + 0.32f * p.h()), kDry);
  for (int e = 1; e <= 8 && e * d <= 10.0f; ++e) {
    // Never fades to nothing while feedback and mix are not negative, as 0.25 is always added. At
    // the defaults the first bar is about 0.63 and the second 0.42.
    const float a = std::pow(feedback, static_cast<float>(e - 1)) * mix * 0.75f + 0.25f;
    const float x = (p.left + 8) + (e * d / 10.0f) * (p.w() - 16);
    bar(p, ImVec2(x - 2, p.mid() - 0.28f * p.h() * a), ImVec2(x + 2, p.mid() + 0.28f * p.h() * a),
        scaled_colour(f.accent, std::clamp(a, 0.15f, 1.0f)));
  }
  summary(p, f.active, fmt::format("{}  {:.1f} ms · {} {:.0f}%", tr("延时"), d, tr("反馈"), feedback * 100));
  ask_next_frame(f.active);
  maybe_enable(f, area);
}

void draw_phaser(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float rate = param(f.slot, 0, 0.4f), lo_p = param(f.slot, 1, 200), hi_p = param(f.slot, 2, 1600),
              feedback = param(f.slot, 3, 0.5f), mix = param(f.slot, 4, 0.7f);
  const double t = animation_time(f);
  // The two range ends may come in either order. Holding lo at 20 or more and hi at least 1 above
  // it keeps the ratio above 1 and the logarithm below defined.
  const float lo = std::max(std::fmin(lo_p, hi_p), 20.0f);
  const float hi = std::max(lo + 1, std::fmax(lo_p, hi_p));
  const float lfo = 0.5f + 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * rate * t));
  // Sweeps by ratio, so the dip travels evenly on the log axis: between 200 and 1600 Hz the
  // halfway point is about 566 Hz, not 900.
  const float f0 = lo * std::pow(hi / lo, lfo);
  const float depth = (0.55f * feedback + 0.35f) * mix;
  std::vector<ImVec2> points;
  for (int i = 0; i < kSweepPoints; ++i) {
    const float fi = sweep_frequency(i);
    // A bell in log frequency, equally wide wherever the dip stands. One octave off, x is about
    // 1.66 and only some 6 % of the dip remains.
    const float x = 2.4f * std::log(fi / f0);
    const float g = std::exp(-(x * x));
    points.emplace_back(p.x_of(fi), (p.bottom - 12) - (p.h() - 28) * (1 - depth * g));
  }
  curve(p, points, f.accent);
  summary(p, f.active, fmt::format("{}  {:.0f} Hz", tr("频率"), f0));
  ask_next_frame(f.active);
  maybe_enable(f, area);
}

// --- colour and dynamics ---

void draw_bass_enhancer(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float frequency = param(f.slot, 0, 80), drive = param(f.slot, 1, 2), amount = param(f.slot, 2, 0.4f);
  // Relative heights of the base frequency and its next three multiples. An amount of 0.4 and a
  // drive of 2 give 0.63, 0.104, 0.064 and 0.036; the last is raised to 0.04 when drawn, so a bar
  // does not vanish.
  const std::array<float, 4> u{0.55f + 0.2f * amount, (0.18f + 0.04f * drive) * amount,
                               (0.1f + 0.03f * drive) * amount, (0.05f + 0.02f * drive) * amount};
  for (int k = 1; k <= 4; ++k) {
    // Multiples above 20 kHz are pinned to the right edge by x_of.
    const float x = p.x_of(k * frequency);
    const float uk = u[k - 1];
    bar(p, ImVec2(x - 4, (p.bottom - 12) - std::clamp(uk, 0.04f, 0.9f) * (p.h() - 28)), ImVec2(x + 4, p.bottom - 12),
        scaled_colour(f.accent, uk + 0.35f));
  }
  summary(p, f.active, fmt::format("{}  {:.0f} Hz · {} {:.1f}", tr("频率"), frequency, tr("驱动"), drive));
  maybe_enable(f, area);
}

void draw_downgrade(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float amount = param(f.slot, 0, 0.25f), bit_depth = param(f.slot, 1, 8);
  const int bits = static_cast<int>(std::clamp(std::round(bit_depth), 2.0f, 16.0f));
  // Steps on each side of zero: 8 bits give 128, and the lower limit of 2 bits gives 2.
  const float levels = std::pow(2.0f, static_cast<float>(bits - 1));
  // Number of points one value is held for, from 1 at amount 0 to 19 at amount 1. Adding 1 also
  // keeps the fmod divisor from being zero.
  const float hold = 18 * amount * amount + 1;
  float v = 0;
  std::vector<ImVec2> points;
  for (int i = 0; i < kSweepPoints; ++i) {
    // Takes a new value when the remainder is below 1, which copes with a hold that is not whole.
    // The default amount of 0.25 holds 2.125 points, so new values come at points 0, 3, 5 and 7;
    // in between the last one is repeated.
    if (std::floor(std::fmod(static_cast<float>(i), hold)) == 0.0f) {
      v = std::round(std::sin(2 * kPi * i / 96.0f) * levels) / levels;
    }
    points.emplace_back(p.left + (i / 96.0f) * p.w(), p.mid() - 0.36f * p.h() * v);
  }
  curve(p, points, f.accent);
  summary(p, f.active, fmt::format("{}  {:.0f} bit · {} {:.0f}%", tr("位深"), bit_depth, tr("量"), amount * 100));
  maybe_enable(f, area);
}

void draw_exciter(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float tone = param(f.slot, 0, 4000), drive = param(f.slot, 1, 3), mix = param(f.slot, 2, 0.25f);
  std::vector<ImVec2> points;
  for (int i = 0; i < kSweepPoints; ++i) {
    const float fi = sweep_frequency(i);
    const float q = std::pow(tone / std::max(fi, 1.0f), 2.4f);
    // Rises from 0.42 well below the tone frequency to its full lift well above it, with half the
    // lift at the tone itself, where q is 1. The defaults lift it by 0.27 * 0.25, about 0.07.
    const float level = (0.03f * drive + 0.18f) * mix / (q + 1) + 0.42f;
    points.emplace_back(p.x_of(fi), (p.bottom - 12) - (p.h() - 28) * level);
  }
  curve(p, points, f.accent);
  summary(p, f.active, fmt::format("{}  {:.0f} Hz · {} {:.1f}", tr("音色"), tone, tr("驱动"), drive));
  maybe_enable(f, area);
}

void unity_diagonal(const Plot& p) {
  line(p, ImVec2(p.left + 8, p.bottom - 14), ImVec2(p.right - 8, p.top + 18), kCentreLine, 0.6f);
}

void draw_compressor(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float threshold = param(f.slot, 0, -18), ratio = param(f.slot, 1, 4), knee = param(f.slot, 4, 6),
              makeup = param(f.slot, 5, 0);
  unity_diagonal(p);
  std::vector<ImVec2> points;
  for (int i = 0; i <= 64; ++i) {
    const float in = -48.0f + 48.0f * i / 64.0f;
    const float d = in - threshold;
    const float e = knee / 2;
    // Change in slope above the threshold: a ratio of 4 gives -0.75, so each further decibel in
    // adds only 0.25 out. Ratios below 1 count as 1 and change nothing.
    const float r = 1.0f / std::max(ratio, 1.0f) - 1.0f;
    float g = 0;
    if (d <= -e) {
      // Below the knee there is no reduction.
      g = 0;
    } else if (knee <= 1.1920929e-7f || d >= e) {
      // Past the knee, or with practically no knee, the reduction is a straight line. At a ratio
      // of 4, 3 dB over the threshold gives -2.25 dB.
      g = std::max(d, 0.0f) * r;
    } else {
      // Quadratic bend that meets both straight parts. With a knee of 6 and a ratio of 4 it is 0
      // at d = -3, -0.56 at the threshold and -2.25 at d = 3, the same as the line it joins.
      g = r / (2 * std::max(knee, 0.001f)) * (d + e) * (d + e);
    }
    // The output axis covers 60 dB, from -48 to 12, leaving room above 0 dB for makeup gain; the
    // input axis ends at 0.
    const float out = std::min(std::max(in + g + makeup, -48.0f), 12.0f);
    points.emplace_back(p.left + (in + 48) / 48 * p.w(), (p.bottom - 12) - (p.h() - 24) * (out + 48) / 60);
  }
  curve(p, points, f.accent);
  const float x = p.left + (threshold + 48) / 48 * p.w();
  line(p, ImVec2(x, p.top + 16), ImVec2(x, p.bottom - 12), scaled_colour(f.accent, 0.55f), 1.0f);
  summary(p, f.active, fmt::format("{}  {:.0f} dB · {}: {:.1f}", tr("阈值"), threshold, tr("压缩比"), ratio));
  editable(f, area, std::uint32_t{0}, [&](ImVec2 m, std::uint32_t) {
    const float w = std::max(p.w(), 1.0f), h = std::max(p.h(), 1.0f);
    // Across sets the threshold from -48 to 0 dB, upwards the ratio from 1 to 20. The middle of
    // the plot gives -24 dB and 10.5.
    f.pending = act::SetParameters{f.slot.id,
                                   {{0, std::clamp(-48.0f + 48.0f * (m.x - p.left) / w, -48.0f, 0.0f)},
                                    {1, std::clamp(1.0f + 19.0f * (p.bottom - m.y) / h, 1.0f, 20.0f)}}};
  });
  maybe_enable(f, area);
}

void draw_limiter(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float ceiling = param(f.slot, 0, -0.3f), attack = param(f.slot, 1, 0.5f), release = param(f.slot, 2, 50);
  unity_diagonal(p);
  // The ceiling's axis runs from -12 dB, 12 above the bottom edge, to 0 dB, 12 below the top. -0.3
  // dB stands at 0.975 of it. The drag handler below is its inverse and relies on the same
  // margins.
  const float yc = (p.bottom - 12) - std::clamp((ceiling + 12) / 12, 0.0f, 1.0f) * (p.h() - 24);
  line(p, ImVec2(p.left + 8, yc), ImVec2(p.right - 8, yc), f.accent, 1.4f);
  const std::vector<ImVec2> envelope{
      ImVec2(p.left + 10, p.bottom - 18), ImVec2(p.left + 18 + 28 * std::clamp(attack / 20, 0.0f, 1.0f), yc + 2),
      ImVec2(p.right - 18 - 36 * (1 - std::clamp(release / 500, 0.0f, 1.0f)), yc + 2),
      ImVec2(p.right - 10, p.bottom - 22)};
  curve(p, envelope, scaled_colour(f.accent, 0.85f));
  summary(p, f.active, fmt::format("{}  {:.1f} dB · {} {:.1f} ms", tr("天花板"), ceiling, tr("启动|attack"), attack));
  editable(f, area, std::uint32_t{0}, [&](ImVec2 m, std::uint32_t) {
    f.pending = act::SetParameter{
        f.slot.id, 0, std::clamp(-12.0f - 12.0f * (m.y - (p.bottom - 12)) / std::max(p.h() - 24, 1.0f), -12.0f, 0.0f)};
  });
  maybe_enable(f, area);
}

void draw_transient_shaper(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", f.active, true);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float attack = param(f.slot, 1, 4), sustain_boost = param(f.slot, 3, 0);
  // Levels as shares of the plot height, moved by the boosts: an attack of 4 dB lifts the peak
  // from 0.38 to about 0.47, and 12 dB of sustain boost lifts the hold level from 0.22 to 0.40.
  const float peak = 0.38f + 0.28f * attack / 12, sustain = 0.22f + 0.18f * sustain_boost / 12;
  std::vector<ImVec2> points;
  for (int i = 0; i <= 80; ++i) {
    const float u = i / 80.0f;
    float level = 0;
    // Three pieces that meet at their ends: a rise to the peak until 0.08, a fall to the sustain
    // level until 0.22, then a slow fade to about 57 % of that level at the right edge. The floor
    // of 0.02 keeps strongly negative boosts above the base line.
    if (u < 0.08f) {
      level = std::max(u / 0.08f * peak, 0.02f);
    } else if (u < 0.22f) {
      level = std::max(peak + (u - 0.08f) / 0.14f * (sustain - peak), 0.02f);
    } else {
      level = std::max(std::max(1 - 0.55f * (u - 0.22f), 0.04f) * sustain, 0.02f);
    }
    points.emplace_back(p.left + u * p.w(), (p.bottom - 12) - level * (p.h() - 28));
  }
  curve(p, points, f.accent);
  summary(p, f.active,
          fmt::format("{} {:+.1f} dB · {} {:+.1f} dB", tr("起音增强"), attack, tr("延音增强"), sustain_boost));
  maybe_enable(f, area);
}

// --- doppler ---

void draw_doppler(CurveFrame& f) {
  PlotArea area = fast_fx_plot_frame("fast-fx-plot", false, false);
  Plot p{*ImGui::GetWindowDrawList(), area.min.x, area.min.y, area.max.x, area.max.y, f.least_text};
  const float speed = std::clamp(param(f.slot, 0, 40), -120.0f, 120.0f);
  const float closest = std::clamp(param(f.slot, 1, 6), 1.0f, 30.0f);
  const float n = (closest - 1) / 29;
  const auto unit = [&](std::uint32_t id, float fallback) { return std::clamp(param(f.slot, id, fallback), 0.0f, 1.0f); };
  const float mix = unit(2, 0.5f), d = unit(3, 1), s = unit(4, 0.5f), att = unit(5, 0.5f), air = unit(6, 0.3f),
              width = unit(7, 1);
  const float cx = (p.left + p.right) / 2, cy = p.mid();
  const float rx = (0.24f + 0.16f * width) * p.w(), ry = (0.22f + 0.1f * n) * p.h();
  // Point on the ellipse round the listener. Angle 0 is the left end and, as screen y grows
  // downwards, a growing angle runs through the bottom, the right end and the top. Path, dots and
  // source all use it, so they stay on one track.
  const auto at = [&](float a) { return ImVec2(cx - rx * std::cos(a), cy + 4 + ry * std::sin(a)); };
  for (int k = 0; k < 96; ++k) {
    const float a0 = 2 * kPi * k / 96, a1 = 2 * kPi * (k + 1) / 96;
    // 1 at the left and right ends of the path, where the source is farthest, and 0 at its nearest
    // points.
    const float c = std::fabs(std::cos((a0 + a1) / 2));
    const float g = std::clamp(std::sqrt(closest / std::hypot(30 * c, closest)), 0.25f, 1.0f);
    // Dims far segments by air absorption and distance, each by its own weight. At the defaults
    // the ends come to 0.82 * 0.72 * 0.625, about 0.37, against 0.625 at the nearest points. The
    // brightness differs along the path, so it is drawn as 96 short lines and not as one polyline.
    const float b = (1 - 0.6f * air * c) * ((g - 1) * att + 1) * (0.75f * mix + 0.25f);
    line(p, at(a0), at(a1), scaled_colour(f.accent, b), 1.1f * mix + 0.9f);
  }
  const ImVec2 listener(cx, cy + 4);
  line(p, ImVec2(p.left + 8, cy + 4), ImVec2(p.right - 8, cy + 4), hex(0x4D5D62), 0.5f);
  line(p, listener, ImVec2(cx, cy + 4 + ry), premul(0x5F, 0x6D, 0x70, 0xBF), 1.0f);
  p.draw.AddCircleFilled(ImVec2(cx, cy + 4 + ry), 1.8f, to_imgui(hex(0x8DA1A5)), 8);
  p.draw.AddCircleFilled(listener, 3, to_imgui(hex(0xD5E2E4)), 12);
  for (int k = 0; k < 10; ++k) {
    const float phi = 2 * kPi * k / 10;
    // The same warp as the source's motion below, so dots evenly spaced in time crowd at the ends,
    // where it moves slowly, and spread out at the near points. Without smoothing they are evenly
    // spaced in angle.
    p.draw.AddCircleFilled(at(phi - 0.22f * s * std::sin(2 * phi)), 1 + 0.55f * s,
                           to_imgui(premul(0x51, 0x58, 0x5A, 0x7A)), 8);
  }
  const double t = animation_time(f);
  // Angle in radians: a speed of 40 makes 1.33 a second, one lap in about 4.7 s. A negative speed
  // runs the other way.
  const float u = static_cast<float>(t * speed / 30.0);
  float phi = std::fmod(u - 0.22f * s * std::sin(2 * u), 2 * kPi);
  // fmod keeps the sign of its input, so a backward run is lifted into 0..2 pi.
  if (phi < 0) phi += 2 * kPi;
  const ImVec2 source = at(phi);
  const float r = 4 + 2.5f * mix;
  p.draw.AddCircleFilled(source, r, to_imgui(scaled_colour(f.accent, 0.4f + 0.6f * mix)), 16);
  p.draw.AddCircle(source, r + 2 + 4 * d, to_imgui(scaled_colour(f.accent, 0.25f + 0.45f * d)), 20, 0.7f + 0.8f * d);
  if (d > 1e-7f) p.draw.AddCircle(source, r + 5 + 7 * d, to_imgui(scaled_colour(f.accent, 0.28f * d)), 24, 0.7f);
  const float v = std::min(std::fabs(speed) / 120, 1.0f);
  if (v > 1e-7f) {
    // A small step along the path in the direction of travel stands in for the tangent. Its length
    // is floored below, so the division holds even if the two points fall together.
    const ImVec2 next = at(speed < 0 ? phi - 0.04f : phi + 0.04f);
    const ImVec2 delta(next.x - source.x, next.y - source.y);
    const float len = std::max(std::hypot(delta.x, delta.y), 0.001f);
    const ImVec2 dir(delta.x / len, delta.y / len);
    // The arrow grows with the speed, from 7 to 14: a speed of 40 gives 9.3. A source at rest has
    // no arrow at all.
    const ImVec2 tip(source.x + dir.x * (7 + 7 * v), source.y + dir.y * (7 + 7 * v));
    const ImVec2 base(tip.x - 4 * dir.x, tip.y - 4 * dir.y);
    const Color32 colour = scaled_colour(f.accent, 0.55f + 0.45f * v);
    line(p, source, tip, colour, 1 + v);
    line(p, tip, ImVec2(base.x - 2.5f * dir.y, base.y + 2.5f * dir.x), colour, 1.0f);
    line(p, tip, ImVec2(base.x + 2.5f * dir.y, base.y - 2.5f * dir.x), colour, 1.0f);
  }
  text(p, ImVec2(p.left + 6, p.top + 4), 10, kSummaryActive, tr("运动轨迹"));
  // At zero speed nothing on the path moves, so an active slot asks for no further frames either.
  if (f.active && std::fabs(speed) > 1e-7f) widgets::request_repaint_after(kAnimationRepaint);
}

}  // namespace

// Scales alpha along with the colour, as premultiplied bytes need: the result fades out instead of
// turning darker at full cover. Rounds to the nearest byte, and factors above 1, which the bass
// bars can pass, stop at 255.
Color32 scaled_colour(Color32 c, float k) {
  const auto scale = [k](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::trunc(v * k + 0.5f), 0.0f, 255.0f));
  };
  return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

PlotArea fast_fx_plot_frame(std::string_view id, bool sense_drag, bool sense_click) {
  // Read before the button, which moves the layout cursor on.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 size(width, kPlotHeight);
  PlotArea area;
  // The id is passed with its end, so the view need not end in a zero byte.
  ImGui::PushID(id.data(), id.data() + id.size());
  // Every plot senses hovering; clicks and drags count only where the kind takes them.
  area.clicked = ImGui::InvisibleButton("plot", widgets::at_least_one_pixel(size)) && sense_click;
  if (sense_drag) {
    // These queries describe the item submitted last, so nothing else may be submitted between the
    // button and here.
    area.drag_started = ImGui::IsItemActivated();
    area.dragging = ImGui::IsItemActive();
    area.drag_stopped = ImGui::IsItemDeactivated();
  }
  ImGui::PopID();
  // The drawn frame is inset from the item, yet the whole item senses the mouse. Presses can
  // therefore land outside the plot, and drag handlers have to clamp.
  area.min = ImVec2(origin.x + 8, origin.y + 10);
  area.max = ImVec2(origin.x + width - 8, origin.y + kPlotHeight - 10);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(area.min, area.max, to_imgui(kFrameFill), 4.0f);
  draw.AddRect(area.min, area.max, to_imgui(kFrameStroke), 4.0f, 0, 1.0f);
  return area;
}

namespace {

// Shared by the size and the drawing of the toggle so that both work on the same words.
std::string cut_caption(std::string_view label, bool on) {
  return fmt::format("{} {}", i18n::translate(label), i18n::translate(on ? "开" : "关"));
}

}  // namespace

ImVec2 fast_fx_eq_cut_size(std::string_view label, bool on, float text_size) {
  const ImVec2 text = measure(text_size, cut_caption(label, on));
  // The on and off captions may differ in width, so the state passed here has to be the one the
  // toggle is drawn with. Short captions still get 54 by 18.
  return {std::max(54.0f, std::ceil(text.x) + 10.0f), std::max(18.0f, std::ceil(text.y) + 4.0f)};
}

bool fast_fx_eq_cut_toggle(std::string_view label, bool on, Color32 accent, float text_size) {
  // The item id is the same for any label, so two toggles in one id scope would clash; a caller
  // that draws both cuts has to push an id around each.
  const bool clicked = ImGui::InvisibleButton("fast-fx-cut", fast_fx_eq_cut_size(label, on, text_size));
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(min, max, to_imgui(on ? scaled_colour(accent, 0.72f) : hex(0x1C282E)), 3.0f);
  draw.AddRect(min, max, to_imgui(on ? scaled_colour(accent, 0.9f) : hex(0x465860)), 3.0f, 0, 1.0f);
  const std::string caption = cut_caption(label, on);
  const ImVec2 size = measure(text_size, caption);
  const auto scaled = widgets::font_for(style::FontWeight::Regular, text_size);
  ImFont* font = scaled.font != nullptr ? scaled.font : ImGui::GetFont();
  draw.AddText(font, scaled.font != nullptr ? scaled.size : text_size,
               ImVec2((min.x + max.x - size.x) * 0.5f, (min.y + max.y - size.y) * 0.5f),
               to_imgui(on ? Color32{255, 255, 255, 255} : hex(0x9AAAAE)), caption.c_str());
  // Only reports the click; changing the parameter is left to the caller.
  return clicked;
}

// Takes the frame by value, and the drawers work on this copy.
void fast_fx_draw_visualizer(CurveFrame frame) {
  switch (frame.slot.kind) {
    case NativeFxKind::Eq: return draw_eq(frame);
    case NativeFxKind::Chopper: return draw_chopper(frame);
    case NativeFxKind::Flanger: return draw_flanger(frame);
    case NativeFxKind::Vibrato: return draw_vibrato(frame);
    case NativeFxKind::Phaser: return draw_phaser(frame);
    case NativeFxKind::BassEnhancer: return draw_bass_enhancer(frame);
    case NativeFxKind::Downgrade: return draw_downgrade(frame);
    case NativeFxKind::Exciter: return draw_exciter(frame);
    case NativeFxKind::Compressor: return draw_compressor(frame);
    case NativeFxKind::Limiter: return draw_limiter(frame);
    case NativeFxKind::TransientShaper: return draw_transient_shaper(frame);
    case NativeFxKind::Doppler: return draw_doppler(frame);
    case NativeFxKind::Delay: return draw_delay(frame);
    case NativeFxKind::Reverb: return draw_reverb(frame);
    // A kind without a plot returns before any item is made, so it takes no room in the layout.
    default: return;
  }
}

}  // namespace quillmar::views::player
