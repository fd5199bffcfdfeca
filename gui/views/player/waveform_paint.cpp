// The waveform box's painting: the box and ruler fills, the 25-fps ruler, one lane per
// displayed channel as plain peaks or spectral (x-ray) bands, or a message instead, the
// identified regions, the selection, the playhead and the dual-mono badge.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/models/curve_shaping.h"
#include "gui/models/lyric_segments.h"
#include "gui/models/results_list.h"
#include "gui/views/player/player_paint.h"
#include "gui/views/player/player_panel_parts.h"
#include "gui/widgets/text_fitting.h"

namespace quillmar::views::player::panel {
namespace {

// The look of one spectral band: its colour, and the line that turns a band value v into opacity,
// k * v + c. The first band at v = 0.5 gets 0.5 * 0.5 + 0.3 = 0.55; `xray_band` caps the result at
// 0.78, which the first band reaches just below v = 1.
struct BandLook {
  std::uint8_t r, g, b;
  float k, c;
};
constexpr BandLook kBandLooks[4] = {
    {255, 51, 13, 0.5f, 0.3f}, {51, 255, 13, 0.42f, 0.24f}, {51, 5, 255, 0.46f, 0.26f}, {204, 204, 255, 0.16f, 0.08f}};

// Moves y to the nearest whole device pixel, so that a lane's centre line or baseline keeps an
// even thickness: at ppp 2, 10.3 becomes 21 / 2 = 10.5.
float snap_to_pixels(float y, float ppp) { return std::round(y * ppp) / ppp; }

// One lane's columns of peak values with whether each lies beyond the part computed so far.
struct LaneColumns {
  // Both vectors have the same length, one entry per drawn column; a pending column has the value
  // 0.
  std::vector<float> values;
  std::vector<bool> pending;
};

// Cuts the visible range out of a channel's peaks and reduces it to about `count` columns. For
// reverse playback the peaks are copied back to front first, so the rest of the code reads them
// left to right either way; `reversed` must live as long as `source`, which points into it. The
// caller makes sure that the waveform exists and that `channel` is within its peaks.
LaneColumns lane_columns(const PanelFrame& f, std::uint32_t channel, std::size_t count) {
  LaneColumns out;
  const auto& peaks = f.s.waveform->peaks[channel];
  std::vector<float> reversed;
  std::span<const float> source(peaks);
  if (f.s.reverse) {
    reversed.assign(peaks.rbegin(), peaks.rend());
    source = reversed;
  }
  const auto [first, last] = app::peak_column_range(source.size(), f.window, f.s.duration);
  out.values = asset_list::aggregate_peaks(source, first, last, count);
  out.pending.assign(out.values.size(), false);
  // `ready_bins` counts from the start of the file; without it no column is marked as pending.
  if (const auto ready = f.s.waveform->ready_bins; ready && !out.values.empty()) {
    const std::size_t n = last - first;
    for (std::size_t c = 0; c < out.values.size(); ++c) {
      // The first bin of a column decides for the whole column. With first 100, n 50 and 10
      // columns, column 3 starts at 100 + 3 * 50 / 10 = 115. In reverse that is a place in the
      // mirrored copy, so for 1000 bins it becomes 1000 - 1 - 115 = 884 before it is compared with
      // the ready count.
      std::size_t index = first + c * n / out.values.size();
      if (f.s.reverse) index = source.size() - 1 - index;
      if (index >= *ready) {
        out.values[c] = 0.0f;
        out.pending[c] = true;
      }
    }
  }
  return out;
}

// Draws a bar per column, centred on the lane's middle line. The line comes first, so a lane
// without columns still shows it.
void plain_lane(const PanelFrame& f, ImDrawList& draw, const LaneColumns& cols, float top, float hl) {
  const app::PanelRect& box = f.layout.box;
  const Color32 wave = f.box.text_color;
  const float centre = snap_to_pixels(top + hl / 2.0f, f.ppp);
  draw.AddLine(v2(box.x0, centre), v2(box.x1, centre), col(scale_all(wave, 0.4f)), 1.0f);
  if (cols.values.empty()) return;
  const float cw = box.width() / static_cast<float>(cols.values.size());
  // Bars take 72% of their column and leave the rest as a gap, but never get thinner than one
  // point.
  const float bar_w = std::max(cw * 0.72f, 1.0f);
  const ImU32 full = col(wave);
  const ImU32 dim = col(scale_all(wave, 0.18f));
  for (std::size_t c = 0; c < cols.values.size(); ++c) {
    const float x = box.x0 + static_cast<float>(c) * cw;
    // The lower bound of 1 keeps silent and pending columns visible; the upper one keeps a zoomed
    // bar within its lane. The inner max holds the upper bound at 1 or more, since `std::clamp`
    // needs its bounds in order.
    const float h =
        std::clamp(hl * cols.values[c] * f.s.amplitude_scale * 0.88f * f.s.vertical_zoom, 1.0f, std::max(hl, 1.0f));
    draw.AddRectFilled(v2(x, centre - h / 2.0f), v2(x + bar_w, centre + h / 2.0f), cols.pending[c] ? dim : full);
  }
}

// A quad with a colour per corner (top-left, top-right, bottom-right, bottom-left).
void shaded_quad(ImDrawList& draw, ImVec2 tl, ImVec2 tr, ImVec2 br, ImVec2 bl, ImU32 ctl, ImU32 ctr, ImU32 cbr,
                 ImU32 cbl) {
  // The white texel of the font atlas leaves the vertex colours as they are, so the quad shades
  // smoothly between its corners.
  const ImVec2 uv = draw._Data->TexUvWhitePixel;
  // Two triangles over four shared corners. Exactly the six indices and four vertices reserved
  // here must be written below.
  draw.PrimReserve(6, 4);
  // Read after the reserve, which may start a new vertex offset and set the counter back to 0, and
  // before the vertex writes, which advance it.
  const auto base = static_cast<ImDrawIdx>(draw._VtxCurrentIdx);
  draw.PrimWriteIdx(base);
  draw.PrimWriteIdx(static_cast<ImDrawIdx>(base + 1));
  draw.PrimWriteIdx(static_cast<ImDrawIdx>(base + 2));
  draw.PrimWriteIdx(base);
  draw.PrimWriteIdx(static_cast<ImDrawIdx>(base + 2));
  draw.PrimWriteIdx(static_cast<ImDrawIdx>(base + 3));
  draw.PrimWriteVtx(tl, uv, ctl);
  draw.PrimWriteVtx(tr, uv, ctr);
  draw.PrimWriteVtx(br, uv, cbr);
  draw.PrimWriteVtx(bl, uv, cbl);
}

ImU32 band_colour(const BandLook& look, float opacity) {
  // Adding 0.5 rounds to the nearest step instead of cutting down: 0.78 gives 199.4 and so 199.
  return IM_COL32(look.r, look.g, look.b, static_cast<int>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f + 0.5f));
}

// Paints one band as a row of quads standing on the baseline, then its outline on top. `v` holds a
// shaped value per column and `b` picks the look, so it must be below 4.
void xray_band(const PanelFrame& f, ImDrawList& draw, const std::vector<float>& v, std::size_t b, float baseline,
               float cw, float hl) {
  const BandLook& look = kBandLooks[b];
  // Limits the height to the top of the whole lane area, and stays positive when the baseline lies
  // at or above it.
  const float cap = std::max(baseline - f.layout.lanes.y0, 1.0f);
  std::vector<ImVec2> outline;
  outline.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const float h = std::min(v[i] * f.s.vertical_zoom * hl * 0.58f, cap);
    outline.emplace_back(f.layout.box.x0 + (static_cast<float>(i) + 0.5f) * cw, baseline - h);
  }
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    const float h0 = baseline - outline[i].y;
    const float h1 = baseline - outline[i + 1].y;
    // A pair of flat columns would give an empty quad; skipping it saves its four vertices.
    if (h0 <= app::F32_EPSILON && h1 <= app::F32_EPSILON) continue;
    // The stronger of the two neighbours sets the opacity of the quad. Its lower corners get 13%
    // of that, so the band fades towards the baseline.
    const float a = std::clamp(look.k * std::max(v[i], v[i + 1]) + look.c, 0.0f, 0.78f);
    const float x0 = f.layout.box.x0 + static_cast<float>(i) * cw;
    const float x1 = x0 + cw;
    shaded_quad(draw, v2(x0, baseline - h0), v2(x1, baseline - h1), v2(x1, baseline), v2(x0, baseline),
                band_colour(look, a), band_colour(look, a), band_colour(look, 0.13f * a), band_colour(look, 0.13f * a));
  }
  if (outline.size() >= 2) {
    const Color32 stroke = scale_rgb({look.r, look.g, look.b, 255}, 0.58f);
    draw.AddPolyline(outline.data(), static_cast<int>(outline.size()), straight(stroke), 0, 0.72f);
  }
}

// The spectral bands above the baseline and the trace below it; false when the strip has
// no columns for the lane (the lane is then drawn plain).
bool xray_lane(const PanelFrame& f, ImDrawList& draw, std::uint32_t channel, const LaneColumns& cols, float top,
               float hl) {
  // The caller has checked that `xray` is there. Every return of false comes before the first draw
  // call, so the plain lane that replaces this one never lands on a half-painted lane.
  const xray::XRayWaveform& strip = *f.s.xray;
  if (channel >= strip.channels.size() || cols.values.empty()) return false;
  // Without a renderer that takes vertex offsets a draw list holds 65,536 vertices: a lane
  // that would not fit is drawn plain (about 60 vertices a column for the bands and lines).
  const bool offsets = (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0;
  // With an empty draw list 1083 columns pass (64,980) and 1084 do not (65,040). Vertices already
  // in the list count too, so a second lane can be drawn plain where the first was not.
  if (!offsets && draw._VtxCurrentIdx + 60 * cols.values.size() >= 65000) return false;
  const std::size_t nx = strip.channels[channel].columns.size();
  // The strip has its own number of columns, so the visible range is worked out again for it.
  // Asking for as many values as there are peak columns lines the bands up with the trace.
  const auto [first, last] = app::peak_column_range(nx, f.window, f.s.duration);
  const auto bands = f.s.reverse ? strip.aggregate_band_values_reversed(channel, first, last, cols.values.size())
                                 : strip.aggregate_band_values(channel, first, last, cols.values.size());
  if (bands.empty()) return false;
  std::vector<std::array<float, 4>> shaped(bands.size());
  for (std::size_t i = 0; i < bands.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b) shaped[i][b] = app::shape_xray_value(bands[i][b]);
  }
  const app::PanelRect& box = f.layout.box;
  // The baseline lies 64% down the lane: for a height of 100, the bands have 64 points above it
  // and the trace 36 below.
  const float baseline = snap_to_pixels(top + 0.64f * hl, f.ppp);
  const Color32 wave = f.box.text_color;
  const auto line_alpha = static_cast<std::uint8_t>(std::lround(0.78f * wave.a));
  draw.AddLine(v2(box.x0, baseline), v2(box.x1, baseline), col(scale_all(rgba(198, 198, 190, line_alpha), 0.92f)), 1.0f);
  const float cw = box.width() / static_cast<float>(cols.values.size());
  // Later bands are painted over earlier ones, so the order of `kBandLooks` is also the stacking
  // order.
  for (std::size_t b = 0; b < 4; ++b) {
    xray_band(f, draw, app::shape_band_curve(shaped, b, 0, shaped.size()), b, baseline, cw, hl);
  }
  // The trace: each column coloured by its bands, as deep as its peak.
  const float opacity = static_cast<float>(wave.a) / 255.0f * 0.92f;
  const float room = std::max(box.y1 - baseline, 0.0f);
  ImVec2 previous{};
  xray::XRayColor previous_colour{};
  for (std::size_t c = 0; c < cols.values.size(); ++c) {
    // If the strip gave fewer values than there are peak columns, the remaining columns are grey.
    const xray::XRayColor colour = c < shaped.size() ? xray::XRayWaveform::shader_color(shaped[c], opacity)
                                                     : xray::XRayColor{0.5f, 0.5f, 0.5f, opacity};
    // The minimum keeps silence visible as a thin line just under the baseline. The cap by `room`
    // comes second and wins, so the trace stays inside the box even when no room is left.
    float depth = std::max(hl * cols.values[c] * f.s.amplitude_scale * 0.34f * f.s.vertical_zoom, 0.65f);
    depth = std::min(depth, room);
    const ImVec2 point(box.x0 + (static_cast<float>(c) + 0.5f) * cw, baseline + depth);
    // A segment joins a column to the one before it, so the first column only leaves its point and
    // colour for the next.
    if (c > 0) {
      const float dim = cols.pending[c] ? 0.18f : 1.0f;
      // Averages the two columns' colours and darkens them: 0.6 and 0.8 give 0.7 * 0.92 = 0.644.
      // When the right-hand column is pending, a further 0.18 brings that to about 0.116.
      const auto mix = [&](float a, float b) { return std::clamp((a + b) * 0.5f * 0.92f * dim, 0.0f, 1.0f); };
      draw.AddLine(previous, point,
                   ImGui::ColorConvertFloat4ToU32(ImVec4(mix(colour.red, previous_colour.red),
                                                         mix(colour.green, previous_colour.green),
                                                         mix(colour.blue, previous_colour.blue),
                                                         std::clamp((colour.alpha + previous_colour.alpha) * 0.5f, 0.0f, 1.0f))),
                   1.15f);
    }
    previous = point;
    previous_colour = colour;
  }
  return true;
}

// Splits the lane area evenly among the displayed channels and draws each one spectral where
// possible, otherwise plain.
void paint_lanes(const PanelFrame& f, ImDrawList& draw) {
  const app::PanelRect& lanes = f.layout.lanes;
  const std::size_t n = f.s.displayed_channels.size();
  if (n == 0 || f.s.waveform == nullptr) return;
  // Lanes are 3 points apart: two lanes in a height of 103 get (103 - 3) / 2 = 50 each. The early
  // return for n = 0 also keeps n - 1 from wrapping around and the division from having a zero
  // divisor.
  const float hl = (lanes.height() - 3.0f * static_cast<float>(n - 1)) / static_cast<float>(n);
  if (hl <= 0.0f) return;
  // Asks for one column per point of width, so the work follows the size of the panel and not the
  // length of the file.
  const auto count = static_cast<std::size_t>(std::max(lanes.width(), 1.0f));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t channel = f.s.displayed_channels[i];
    // A channel the waveform lacks leaves its lane empty; the others keep their places, because
    // `top` follows from i.
    if (channel >= f.s.waveform->peaks.size()) continue;
    const float top = lanes.y0 + static_cast<float>(i) * (hl + 3.0f);
    const LaneColumns cols = lane_columns(f, channel, count);
    if (f.s.xray != nullptr && xray_lane(f, draw, channel, cols, top, hl)) continue;
    plain_lane(f, draw, cols, top, hl);
  }
}

// The texts are keys for the translation. The one for `DriveOffline` has a placeholder for the
// drive's name, which is why `paint_message` formats it instead of only translating it.
std::string_view message_text(app::WaveMessage m) {
  switch (m) {
    case app::WaveMessage::LoadingDirectory: return "正在加载目录";
    case app::WaveMessage::LoadingDatabase: return "数据库正在加载";
    case app::WaveMessage::MissingFile: return "播放失败,文件不存在";
    case app::WaveMessage::DriveOffline: return "素材所在的磁盘「{}」已离线，请重新连接该磁盘后再试。";
    case app::WaveMessage::WaveformLoading: return "正在加载波形";
    case app::WaveMessage::WaveformFailed: return "无法读取该文件的波形";
    case app::WaveMessage::SelectSound: return "选中素材查看波形";
    case app::WaveMessage::None: break;
  }
  return {};
}

void paint_message(const PanelFrame& f, ImDrawList& draw) {
  const app::PanelRect& lanes = f.layout.lanes;
  const Font font = font_of(f.empty.font_weight, f.empty.font_size);
  const std::string message = f.s.message == app::WaveMessage::DriveOffline
                                  ? i18n::tf(message_text(f.s.message), {f.s.offline_drive})
                                  : i18n::translate(message_text(f.s.message));
  const ImVec2 size = text_size(font, message);
  const float middle = (lanes.y0 + lanes.y1) * 0.5f;
  float y = middle - size.y / 2.0f;
  const bool loading =
      f.s.message == app::WaveMessage::LoadingDirectory || f.s.message == app::WaveMessage::LoadingDatabase;
  // Only loading a directory or the database gets the moving bars; loading a waveform shows its
  // text alone.
  if (loading) {
    const float hh = std::min(lanes.height() / 2.0f, 60.0f);
    const auto t = static_cast<float>(f.s.frame_time);
    const ImU32 colour = col(scale_all(f.box.text_color, 0.55f));
    // Each bar is 3 points wide in a step of 5, so a box 500 wide gets 100 bars.
    const int bars = static_cast<int>(std::floor(f.layout.box.width() / 5.0f));
    for (int i = 0; i < bars; ++i) {
      const float phase = 0.35f * static_cast<float>(i) - 6.0f * t;
      // Two sines with weights 0.6 and 0.4 keep `a` between 0 and 1. The slower wave `s` below
      // scales it by 0.35 to 1, so a bar is never taller than `hh`, apart from the minimum of 2
      // points. Both move with `frame_time`, so the wave stands still unless that advances.
      const float a = std::fabs(0.6f * std::sin(phase) + 0.4f * std::sin(phase / 2.0f));
      const float s = std::sin(0.08f * static_cast<float>(i) - 1.5f * t);
      const float h = std::max(((0.5f * s + 0.5f) * 0.65f + 0.35f) * a * hh, 2.0f);
      const float x = lanes.x0 + 5.0f * static_cast<float>(i);
      draw.AddRectFilled(v2(x, middle - h / 2.0f), v2(x + 3.0f, middle + h / 2.0f), colour, 1.0f);
    }
    // Moves the text from the middle to 16 points below the tallest bar.
    y = middle + hh / 2.0f + 16.0f;
  }
  const ImVec2 pos((f.layout.box.x0 + f.layout.box.x1 - size.x) / 2.0f, y);
  text(draw, font, pos, col(f.empty.text_color), message);
  f.ctx.record({pos.x, pos.y, pos.x + size.x, pos.y + size.y}, style::ComponentClass::EmptyStateBody);
}

void paint_regions(const PanelFrame& f, ImDrawList& draw) {
  if (f.s.duration <= 0.0 || !f.s.show_regions || f.s.regions == nullptr) return;
  const app::PanelRect& box = f.layout.box;
  const Color32 sel = f.box.selected_fill;
  for (std::size_t i = 0; i < f.s.regions->size(); ++i) {
    const auto [start, end] = (*f.s.regions)[i];
    float x0 = app::time_to_x(start, f.window, f.s.duration, f.s.reverse, box.x0, box.width());
    float x1 = app::time_to_x(end, f.window, f.s.duration, f.s.reverse, box.x0, box.width());
    // In reverse the start of a region lies to the right of its end, so the edges are put in order
    // before drawing.
    if (x0 > x1) std::swap(x0, x1);
    // The window is measured along the displayed axis, which runs backwards in reverse. With a
    // duration of 10, a region from 2 to 3 is shown at 7 to 8, and that is what must be compared
    // with the window.
    const double lo = f.s.reverse ? f.s.duration - end : start;
    const double hi = f.s.reverse ? f.s.duration - start : end;
    if (hi < f.window.start || lo > f.window.end) continue;
    const bool current = f.s.current_region == i;
    const ImU32 fill = current ? col(scale_all(sel, 0.16f)) : col(rgba(186, 196, 208, 28));
    const ImU32 bar = current ? col(scale_all(sel, 0.85f)) : col(rgba(186, 196, 208, 120));
    // At least 1 point wide, and 2 for the bar below, so that a very short region can still be
    // seen. The fill stops 7 points above the bottom edge to leave room for the bar.
    draw.AddRectFilled(v2(x0, f.layout.ruler.y1), v2(std::max(x1, x0 + 1.0f), box.y1 - 7.0f), fill);
    draw.AddRectFilled(v2(x0, box.y1 - 6.0f), v2(std::max(x1, x0 + 2.0f), box.y1 - 1.0f), bar, 2.0f);
  }
}

void paint_selection(const PanelFrame& f, ImDrawList& draw) {
  if (f.s.duration <= 0.0 || !f.s.selection) return;
  const app::PanelRect& box = f.layout.box;
  const auto [start, end] = *f.s.selection;
  // Mirrored for reverse as in `paint_regions`. The test below relies on the selection's start not
  // lying after its end.
  const double lo = f.s.reverse ? f.s.duration - end : start;
  const double hi = f.s.reverse ? f.s.duration - start : end;
  if (hi < f.window.start || lo > f.window.end) return;
  // Edges may fall outside the box when only part of the selection is in view; the clip rectangle
  // set by `paint_waveform_content` cuts them off.
  float x0 = app::time_to_x(start, f.window, f.s.duration, f.s.reverse, box.x0, box.width());
  float x1 = app::time_to_x(end, f.window, f.s.duration, f.s.reverse, box.x0, box.width());
  if (x0 > x1) std::swap(x0, x1);
  const Color32 sel = f.box.selected_fill;
  draw.AddRectFilled(v2(x0, f.layout.ruler.y1), v2(x1, box.y1), col(scale_all(sel, 0.18f)));
  const float w = std::max(f.box.stroke_width, 0.5f);
  draw.AddLine(v2(x0, f.layout.ruler.y1), v2(x0, box.y1), col(sel), w);
  draw.AddLine(v2(x1, f.layout.ruler.y1), v2(x1, box.y1), col(sel), w);
}

// Each visible segment's text under the ruler, wrapped to the room before the next label.
void paint_lyrics(const PanelFrame& f, ImDrawList& draw) {
  if (f.s.duration <= 0.0 || f.s.lyrics == nullptr || f.s.lyrics->empty()) return;
  const app::PanelRect& box = f.layout.box;
  const Font font = font_of(style::FontWeight::Regular, 12.0f);
  const ImU32 colour = col(f.ruler.text_color);
  for (const app::LyricLabelSlot& slot :
       app::lyric_label_slots(*f.s.lyrics, f.window, f.s.duration, f.s.reverse, box.x0, box.x1)) {
    const std::string& words = (*f.s.lyrics)[slot.segment].text;
    // The last argument is the wrap width, so a long text breaks into further lines within its
    // slot instead of running into the next label.
    draw.AddText(font.font, font.size, v2(slot.x, f.layout.ruler.y1 + 3.0f), colour, words.data(),
                 words.data() + words.size(), slot.room);
  }
}

void paint_playhead(const PanelFrame& f, ImDrawList& draw) {
  if (f.s.duration <= 0.0) return;
  const app::PanelRect& box = f.layout.box;
  const float x = app::time_to_x(f.s.playhead, f.window, f.s.duration, f.s.reverse, box.x0, box.width());
  // Starts at the top of the box and so crosses the ruler, while the selection begins below it.
  draw.AddLine(v2(x, box.y0), v2(x, box.y1), col(f.box.stroke_color), std::max(f.box.stroke_width, 0.5f));
}

// A file that is not dual mono yet (a mono file, one channel of several) is offered the
// conversion; the badge names the state only when the dual-mono output plays.
std::string badge_word(const PanelFrame& f) { return i18n::translate(f.s.dual_mono ? "双单声道" : "转为双单声道"); }

void paint_badge(const PanelFrame& f, ImDrawList& draw) {
  // Takes the rectangle from `badge_rect`, which other code can call too, so both work with the
  // same place and the same conditions for showing it.
  const auto rect = badge_rect(f);
  if (!rect) return;
  const ImVec2 a = min_of(*rect), b = max_of(*rect);
  widgets::paint_shadow(draw, v2(a.x - 1, a.y), v2(b.x + 1, b.y + 2),
                        widgets::style_shadow(rgba(0, 0, 0, 22), 5.0f, {0, 0}), 3.0f);
  Color32 fill = f.ruler.fill;
  // Limits the alpha to 150 so the waveform shows through: a fill with alpha 200 is scaled by
  // 0.75, a fainter one is left alone.
  if (fill.a > 150) fill = scale_all(fill, 150.0f / static_cast<float>(fill.a));
  draw.AddRectFilled(a, b, col(fill), 2.0f);
  draw.AddRect(a, b, col(scale_all(f.ruler.stroke_color, 0.65f)), 2.0f, 0, std::max(f.ruler.stroke_width, 0.5f));
  const float size = std::max(f.ruler.font_size, 8.0f);
  const Font font = font_of(style::FontWeight::Bold, size);
  // The badge is as wide as its word and the padding; its width comes back from its edges a
  // rounding short of that, which cut the word ("Dual Mo…") when it fitted. Half a point
  // of the padding absorbs it; a badge narrowed by the panel still cuts the word.
  const std::string label = widgets::truncate_to_width(font.font, font.size, badge_word(f),
                                                       std::max(rect->width() - 12.0f + 0.5f, 1.0f));
  const ImVec2 ts = text_size(font, label);
  text(draw, font, v2(a.x + 6.0f, (a.y + b.y - ts.y) / 2.0f), col(f.ruler.text_color), label);
}

}  // namespace

// Places the badge in the lower right corner, 4 points from the edges, or returns nothing when it
// is not wanted or does not fit. Size and weight of the font must match those in `paint_badge`, or
// the measured width no longer suits the drawn word.
std::optional<app::PanelRect> badge_rect(const PanelFrame& f) {
  if (!f.s.badge) return std::nullopt;
  const app::PanelRect& box = f.layout.box;
  const float size = std::max(f.ruler.font_size, 8.0f);
  const Font font = font_of(style::FontWeight::Bold, size);
  const float tw = text_size(font, badge_word(f)).x;
  const float room = (box.x1 - 4.0f) - (box.x0 + 14.0f);
  const float h = size + 8.0f;
  // Needs 13 points of width, and the badge's full height between the ruler and the bottom edge
  // with a margin of 4 at both ends.
  if (room < 13.0f || (box.y1 - 4.0f) - (f.layout.ruler.y1 + 4.0f) < h) return std::nullopt;
  // The word plus 6 points of padding on each side, then narrowed to the room: a word 60 wide
  // wants 72, but a box 60 wide has only 60 - 18 = 42. As `room` is at least 13 here, the result
  // is too.
  const float w = std::min(std::clamp(tw + 12.0f, 13.0f, 280.0f), room);
  return app::PanelRect{box.x1 - 4.0f - w, box.y1 - 4.0f - h, box.x1 - 4.0f, box.y1 - 4.0f};
}

// Fills the box, so it has to run before `paint_waveform_content`, whose drawing it would
// otherwise cover. The shadow reaches beyond the box and is therefore painted before the clip
// rectangle is set.
void paint_box_and_ruler(const PanelFrame& f, ImDrawList& draw) {
  const app::PlayerPanelLayout& l = f.layout;
  style_shadow(draw, l.box, f.box);
  style_fill(draw, l.box, f.box);
  style_fill(draw, l.ruler, f.ruler);
  if (f.s.duration <= 0.0 || l.box.width() <= 0.0f) return;
  draw.PushClipRect(min_of(l.box), max_of(l.box), true);
  const std::int64_t step = app::ruler_step_frames(f.window.span(), l.box.width());
  const Font font = font_of(f.ruler.font_weight, f.ruler.font_size);
  const float bottom = l.ruler.y1;
  for (const app::RulerTick& tick : app::ruler_ticks(f.window, l.box.width())) {
    // Ticks are counted in frames at 25 per second: frame 50 stands at 2 seconds.
    const double t = static_cast<double>(tick.frame) / 25.0;
    // The lower bound on the span avoids a division by zero for an empty window.
    const float x = l.box.x0 + static_cast<float>((t - f.window.start) / std::max(f.window.span(), 0.001)) * l.box.width();
    const float len = tick.major ? 8.0f : 4.0f;
    draw.AddLine(v2(x, bottom - len), v2(x, bottom), col(scale_all(f.ruler.text_color, tick.major ? 0.7f : 0.4f)), 1.0f);
    if (!tick.major) continue;
    const std::string label = app::ruler_label(tick.frame, step);
    const ImVec2 ts = text_size(font, label);
    // Labels are centred on their tick, except near the ends. In a box from 0 to 500, a tick at 10
    // has its label start at 28, and one at 498 has it end at 496.
    const float lo = l.box.x0 + 28.0f;
    const float hi = l.box.x1 - 4.0f;
    float lx = x - ts.x / 2.0f;
    if (x <= lo) {
      lx = lo;
    } else if (x >= hi) {
      lx = hi - ts.x;
    }
    text(draw, font, v2(lx, l.ruler.y0 + 1.0f), col(f.ruler.text_color), label);
  }
  // Drawn after the ticks so that it covers their feet, and half a point up so that a line one
  // point wide stays inside the ruler.
  draw.AddLine(v2(l.box.x0, bottom - 0.5f), v2(l.box.x1, bottom - 0.5f), col(f.ruler.stroke_color),
               std::max(f.ruler.stroke_width, 0.5f));
  draw.PopClipRect();
}

// Paints from back to front: the lanes or a message, then regions, selection, lyrics, playhead and
// badge, each over the ones before. A message replaces only the lanes; the other layers decide for
// themselves whether they have something to show.
void paint_waveform_content(const PanelFrame& f, ImDrawList& draw) {
  const app::PanelRect& box = f.layout.box;
  // Returns before the clip rectangle is pushed, so push and pop stay paired.
  if (box.width() <= 0.0f) return;
  draw.PushClipRect(min_of(box), max_of(box), true);
  if (f.s.message != app::WaveMessage::None) {
    paint_message(f, draw);
  } else {
    paint_lanes(f, draw);
  }
  paint_regions(f, draw);
  paint_selection(f, draw);
  paint_lyrics(f, draw);
  paint_playhead(f, draw);
  paint_badge(f, draw);
  draw.PopClipRect();
}

}  // namespace quillmar::views::player::panel
