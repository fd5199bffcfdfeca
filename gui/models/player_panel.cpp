/*
 * Works out the player panel's geometry, time mapping, colours, zoom values and click results as
 * plain functions of their arguments, with no state kept between calls. The view window ties the
 * waveform functions together: it is computed first from duration, zoom and playhead, then passed
 * to the time/x conversions, the ruler and the peak range. In reverse mode that window is in
 * displayed time (duration minus file time), so the conversions take file times and mirror them
 * themselves. The radar and zoom handle functions come in pairs that must stay inverses, or a
 * handle or needle would jump away from the pointer that set it.
 */
#include "gui/models/player_panel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace quillmar::app {
namespace {

constexpr double kFps = 25.0;
// Steps in frames at 25 fps, ascending because the search takes the first one large enough: 25 is
// one second, 1500 one minute, 15000 ten minutes.
constexpr std::array<std::int64_t, 14> kRulerSteps{1, 2, 5, 10, 25, 50, 125, 250, 375, 750, 1500, 3000, 7500, 15000};

// Subnormal values are refused too, since dividing by such a tiny duration could overflow to
// infinity.
bool normal_positive(double v) { return std::isfinite(v) && v > 0.0 && std::fpclassify(v) == FP_NORMAL; }

// Its own inverse, so the same formula takes file time to displayed time and back.
double mirrored(double t, double duration, bool reverse) { return reverse ? duration - t : t; }

struct MeterStop {
  float at;
  std::uint8_t r, g, b;
};
constexpr std::array<MeterStop, 7> kMeterStops{{{0.0f, 255, 79, 100},
                                                {0.18f, 255, 98, 87},
                                                {0.31f, 246, 168, 63},
                                                {0.48f, 217, 217, 75},
                                                {0.66f, 120, 220, 112},
                                                {0.83f, 67, 220, 146},
                                                {1.0f, 54, 210, 141}}};

// One row for each x-ray band, in band order, holding the red, green and blue that the band
// contributes to a sector.
constexpr std::array<std::array<float, 3>, 4> kSectorMix{{{255, 29, 113}, {249, 48, 205}, {105, 88, 221}, {104, 255, 133}}};

// Splits on the spaced dot, trims each piece and drops empty ones, so a doubled or trailing
// separator yields no token. The advance uses the separator's byte length, which is more than its
// three visible characters in UTF-8.
std::vector<std::string> search_tokens_of(std::string_view search) {
  std::vector<std::string> out;
  std::size_t from = 0;
  constexpr std::string_view kSep = " · ";
  while (from <= search.size()) {
    const std::size_t at = search.find(kSep, from);
    std::string_view piece = search.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    from = at + kSep.size();
  }
  return out;
}

}  // namespace

PlayerPanelLayout player_panel_layout(float x0, float y0, float width, float height, bool show_radar,
                                      float transport_band) {
  PlayerPanelLayout l;
  // A height of 200 with a band of 30 leaves 200 - 30 - 28 = 142. In a very short region the
  // minimum of 40 wins and the status row ends below the given height.
  l.waveform_height = std::clamp(height - transport_band - PANEL_STATUS_ROW, 40.0f, 400.0f);
  const float x1 = x0 + width;
  const float zone_top = y0 + transport_band;
  const float zone_bottom = zone_top + l.waveform_height;
  l.transport = {x0, y0, x1, zone_top};
  // The zone reaches 10 beyond the region on both sides, so the meter runs from x0 - 10 to x0 +
  // 90. The cap at x1 + 10 keeps the meter and radar inside the zone when the panel is narrow; the
  // waveform box then shrinks to zero width.
  const float xm = std::min(x0 + 90.0f, x1 + 10.0f);
  const float xr = show_radar ? std::min(xm + PANEL_RADAR_WIDTH, x1 + 10.0f) : xm;
  l.radar_shown = show_radar;
  l.meter = {x0 - 10.0f, zone_top, xm, zone_bottom};
  l.radar = {xm, zone_top, xr, zone_bottom};
  l.box = {xr, zone_top, std::max(xr, x1 + 10.0f), zone_bottom};
  l.zone = {x0 - 10.0f, zone_top, l.box.x1, zone_bottom};
  l.ruler = {l.box.x0, zone_top, l.box.x1, zone_top + PANEL_RULER};
  l.lanes = {l.box.x0, l.ruler.y1, l.box.x1, zone_bottom};
  l.status = {x0, zone_bottom, x1, zone_bottom + PANEL_STATUS_ROW};
  return l;
}

// The level is clamped before the shift, so a negative or huge level cannot make the shift
// invalid.
float zoom_table_factor(int level) { return static_cast<float>(1 << std::clamp(level, 0, 6)); }

int zoom_level_from_slider(float value) {
  if (!std::isfinite(value)) return 0;
  return std::clamp(static_cast<int>(std::round(value)), 0, 6);
}

// With a duration of 100 and zoom 4 the span is 25: a playhead at 50 gives 37.5 to 62.5, and one
// at 95 is pinned to 75 to 100. In reverse, 95 becomes position 5 and the window is 0 to 25. An
// unusable duration gives an empty window, which callers must expect.
ViewWindow waveform_view_window(double duration, float zoom_factor, double playhead, bool reverse) {
  if (!normal_positive(duration)) return {};
  const double z = std::isfinite(zoom_factor) ? std::max(static_cast<double>(zoom_factor), 1.0) : 1.0;
  const double span = duration / z;
  const double position = reverse ? std::max(0.0, duration - playhead) : playhead;
  const double p = std::isfinite(position) ? std::clamp(position, 0.0, duration) : 0.0;
  const double start = std::min(std::max(0.0, duration - span), std::max(0.0, p - span / 2.0));
  return {start, start + span};
}

float time_to_x(double t, const ViewWindow& w, double duration, bool reverse, float left, float width) {
  const double m = mirrored(t, duration, reverse);
  // The floor of 0.001 avoids dividing by zero for an empty window.
  const double f = std::clamp((m - w.start) / std::max(w.span(), 0.001), 0.0, 1.0);
  return left + static_cast<float>(f) * width;
}

// Inverse of time_to_x inside the box; the pointer is held to the box edges, and a box without
// width gives the window's start.
double time_under_pointer(float x, const ViewWindow& w, double duration, bool reverse, float left, float width) {
  const double f = width > 0.0f ? std::clamp(static_cast<double>(x - left) / width, 0.0, 1.0) : 0.0;
  const double t = w.start + f * std::max(w.span(), 0.0);
  return reverse ? duration - t : t;
}

bool time_in_view(double t, const ViewWindow& w, double duration, bool reverse) {
  const double m = mirrored(t, duration, reverse);
  return m >= w.start && m <= w.end;
}

// Aims at one tick per 72 units of width, but at least four steps across the span. Ten seconds
// over 720 is 250 frames in 10 parts, so the step is 25.
std::int64_t ruler_step_frames(double span, float box_width) {
  const double n = std::max(std::floor(std::max(box_width, 1.0f) / 72.0), 4.0);
  const double f = span * kFps / n;
  for (std::int64_t step : kRulerSteps) {
    if (static_cast<double>(step) >= f) return step;
  }
  // Beyond the table the step is rounded up to a multiple of 15000: 20000 frames gives 30000.
  return static_cast<std::int64_t>(std::ceil(f / 15000.0)) * 15000;
}

std::vector<RulerTick> ruler_ticks(const ViewWindow& w, float box_width) {
  std::vector<RulerTick> out;
  if (w.span() <= 0.0) return out;
  const std::int64_t step = ruler_step_frames(w.span(), box_width);
  // The small tolerance here and on the last frame keeps a tick that lies exactly on a window edge
  // from being lost to rounding.
  auto first = static_cast<std::int64_t>(std::ceil(w.start * kFps - 1e-9));
  // Moves up to the next multiple of the step, for example 7 with step 5 becomes 10. The double
  // remainder keeps this right for negative frames, where % gives a negative result.
  if (first % step != 0) first += step - ((first % step) + step) % step;
  const auto last = static_cast<std::int64_t>(std::floor(w.end * kFps + 1e-9));
  for (std::int64_t frame = first; frame <= last && out.size() < 4096; frame += step) {
    out.push_back({frame, (frame / step) % 2 == 0});
  }
  return out;
}

// Minutes are not folded into hours. Frame 1537 reads "01:01:12", or "01:01" when the step is a
// second or more.
std::string ruler_label(std::int64_t frame, std::int64_t step) {
  const std::int64_t minutes = frame / 1500;
  const std::int64_t seconds = (frame / 25) % 60;
  if (step >= 25) return fmt::format("{:02}:{:02}", minutes, seconds);
  return fmt::format("{:02}:{:02}:{:02}", minutes, seconds, frame % 25);
}

// For 1000 values over 10 seconds, a window of 2 to 4 gives [200, 400). The start is rounded down
// and the end up so partly visible columns are included, and a non-empty vector always yields at
// least one column.
std::pair<std::size_t, std::size_t> peak_column_range(std::size_t n, const ViewWindow& w, double duration) {
  if (n == 0) return {0, 0};
  // Written as a negation so that a NaN bound also falls back to the whole vector.
  if (!(w.start < w.end)) return {0, n};
  const double dv = normal_positive(duration) ? duration : std::max(w.end, 1.0);
  const double nn = static_cast<double>(n);
  const auto first = static_cast<std::size_t>(std::clamp(std::floor(w.start / dv * nn), 0.0, nn - 1.0));
  const double last_raw = std::max(static_cast<double>(first + 1), std::ceil(nn * w.end / dv));
  const auto last = static_cast<std::size_t>(std::clamp(last_raw, static_cast<double>(first + 1), nn));
  return {first, last};
}

float shape_xray_value(float v) {
  if (!std::isfinite(v)) return 0.0f;
  const float c = std::clamp(v, 0.0f, 1.0f);
  if (c <= 0.008f) return 0.0f;
  // Subtracting the threshold makes the curve start at 0 without a step, and the exponent below 1
  // lifts quiet values: 0.504 becomes 0.5^0.58, about 0.67.
  return std::pow((c - 0.008f) / 0.992f, 0.58f);
}

theme::Color32 meter_stop_colour(float position) {
  const float p = std::isfinite(position) ? std::max(position, 0.0f) : 0.0f;
  if (p >= 1.0f) return {kMeterStops.back().r, kMeterStops.back().g, kMeterStops.back().b, 255};
  for (std::size_t i = 1; i < kMeterStops.size(); ++i) {
    const MeterStop& a = kMeterStops[i - 1];
    const MeterStop& b = kMeterStops[i];
    // A position exactly on a stop is handled by the segment ending there, with t = 1, and gives
    // that stop's colour.
    if (p > b.at) continue;
    const float t = (p - a.at) / (b.at - a.at);
    auto mix = [t](std::uint8_t x, std::uint8_t y) {
      return static_cast<std::uint8_t>(std::lround(static_cast<float>(x) + (static_cast<float>(y) - x) * t));
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
  }
  return {kMeterStops.back().r, kMeterStops.back().g, kMeterStops.back().b, 255};
}

float meter_fill_height(float level, float h) {
  // The negated test also sends NaN to zero.
  if (!(level > 0.0f)) return 0.0f;
  return std::max(std::min(level, 1.0f) * h, 1.0f);
}

std::vector<RadarSector> radar_sectors(const xray::XRayWaveform& strip) {
  std::vector<RadarSector> out;
  if (strip.channels.empty()) return out;
  const std::size_t c = strip.channels.front().columns.size();
  if (c == 0) return out;
  const std::size_t n = std::min(c, RADAR_MAX_SECTORS);
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Since n never exceeds c, these integer bounds split the columns into adjacent, non-empty
    // runs without gaps. With 200 columns and 96 sectors, sector 0 covers 0 to 2 and sector 1
    // covers 2 to 4.
    const std::size_t k0 = i * c / n;
    const std::size_t k1 = std::min(std::max(k0 + 1, (i + 1) * c / n), c);
    RadarSector& s = out[i];
    for (const auto& channel : strip.channels) {
      // Runs are based on the first channel's length, so a shorter channel needs its own bound.
      for (std::size_t k = k0; k < k1 && k < channel.columns.size(); ++k) {
        for (std::size_t b = 0; b < 4; ++b) {
          const float v = channel.columns[k][b];
          if (std::isfinite(v)) s.bands[b] = std::max(s.bands[b], v);
        }
      }
    }
    float sum = 0.0f, top = 0.0f;
    for (float v : s.bands) {
      sum += v;
      top = std::max(top, v);
    }
    // Skipped sectors stay marked empty but keep their place, so an index still corresponds to its
    // time. This test also protects the division by the sum below.
    if (sum <= F32_EPSILON) continue;
    s.level = std::min(top, 1.0f);
    if (s.level <= 0.008f) continue;
    std::array<float, 3> rgb{};
    for (std::size_t b = 0; b < 4; ++b) {
      // The weights add up to about 1, so the colour depends on the balance of the bands and not
      // on loudness, which goes into alpha instead.
      const float weight = std::clamp(s.bands[b] / sum, 0.0f, 1.0f);
      for (std::size_t ch = 0; ch < 3; ++ch) rgb[ch] += weight * kSectorMix[b][ch];
    }
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    s.colour = {byte(rgb[0]), byte(rgb[1]), byte(rgb[2]), 255};
    // Alpha runs from about 101 just above the threshold to 238 at full level.
    s.alpha = byte((0.58f * s.level + 0.42f) * 238.0f);
    s.empty = false;
  }
  return out;
}

double radar_pointer_time(float dx, float dy, double duration) {
  if (!std::isfinite(dx) || !std::isfinite(dy) || dx * dx + dy * dy <= F32_EPSILON) return 0.0;
  constexpr double kTau = 2.0 * std::numbers::pi;
  // With y growing downwards, atan2 gives -π/2 at 12 o'clock, so the quarter turn moves zero
  // there. Three o'clock in a 60 second file gives 15. Angles between 9 and 12 o'clock come out
  // negative and are wrapped by the next line.
  double a = std::fmod(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) + std::numbers::pi / 2.0, kTau);
  if (a < 0.0) a += kTau;
  return std::clamp(duration * (a / kTau), 0.0, std::max(duration, 0.0));
}

float radar_needle_angle(double playhead, double duration) {
  constexpr double kHalfPi = std::numbers::pi / 2.0;
  if (!std::isfinite(playhead) || !normal_positive(duration)) return static_cast<float>(-kHalfPi);
  const double f = std::clamp(playhead / duration, 0.0, 1.0);
  return static_cast<float>(f * 2.0 * std::numbers::pi - kHalfPi);
}

// On a horizontal track from 0 to 106, a pointer at 53 is (53 - 3) / 100 = 0.5 of the range. The
// vertical case measures up from the bottom because y grows downwards.
float zoom_handle_value(bool vertical, const PanelRect& track, float pointer_x, float pointer_y, float min, float max) {
  if (!(min < max)) return min;
  float t = 0.0f;
  if (vertical) {
    const float span = (track.y1 - 3.0f) - (track.y0 + 3.0f);
    t = span > 0.0f ? ((track.y1 - 3.0f) - pointer_y) / span : 0.0f;
  } else {
    const float span = (track.x1 - 3.0f) - (track.x0 + 3.0f);
    t = span > 0.0f ? (pointer_x - (track.x0 + 3.0f)) / span : 0.0f;
  }
  return min + (max - min) * std::clamp(t, 0.0f, 1.0f);
}

float zoom_handle_position(bool vertical, const PanelRect& track, float value, float min, float max) {
  float m = 0.0f;
  if (max > min && std::isfinite(value)) m = std::clamp((value - min) / (max - min), 0.0f, 1.0f);
  if (vertical) {
    // On a track shorter than both insets the far end collapses onto the near one, so the handle
    // stays put and does not run backwards.
    const float far = std::max(track.y0 + 3.0f, track.y1 - 3.0f);
    return far - m * (far - (track.y0 + 3.0f));
  }
  const float far = std::max(track.x0 + 3.0f, track.x1 - 3.0f);
  return (track.x0 + 3.0f) + m * (far - (track.x0 + 3.0f));
}

float vertical_zoom_after_wheel(float zoom, float delta) {
  if (delta == 0.0f || !std::isfinite(delta)) return zoom;
  return std::clamp(delta < 0.0f ? zoom * 1.25f : zoom / 1.25f, 0.5f, 4.0f);
}

// A plain click selects only that channel, or clears the selection if it was the only one. A
// toggle adds or removes it, drops channels beyond the button count and returns a sorted list
// without duplicates. An index without a button only drops the stale channels.
std::vector<std::uint32_t> channel_selection_after_click(std::vector<std::uint32_t> selected, std::uint32_t index,
                                                        std::uint32_t buttons, bool toggle) {
  if (index >= buttons) {
    std::erase_if(selected, [&](std::uint32_t c) { return c >= buttons; });
    return selected;
  }
  if (toggle) {
    std::erase_if(selected, [&](std::uint32_t c) { return c >= buttons; });
    const auto at = std::find(selected.begin(), selected.end(), index);
    if (at != selected.end()) {
      std::erase(selected, index);
    } else {
      selected.push_back(index);
    }
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    return selected;
  }
  if (selected.size() == 1 && selected.front() == index) return {};
  return {index};
}

bool tag_filter_active(const std::optional<db::AssetQueryScopeDto>& scope) {
  return scope && scope->tagged_only.value_or(false);
}

// `filter_on` is the state before the click, so true means the filter is being removed.
std::optional<db::AssetQueryScopeDto> tag_filter_scope(std::optional<db::AssetQueryScopeDto> scope, bool filter_on) {
  if (filter_on) {
    if (!scope) return std::nullopt;
    scope->tagged_only.reset();
    // A scope equal to a default one restricts nothing, so it becomes no scope.
    if (*scope == db::AssetQueryScopeDto{}) return std::nullopt;
    return scope;
  }
  if (!scope) scope.emplace();
  scope->tagged_only = true;
  return scope;
}

std::string tag_filter_search_text(std::string_view search, bool filter_on) {
  constexpr std::string_view kToken = "check tag";
  std::vector<std::string> tokens = search_tokens_of(search);
  if (filter_on) {
    // Whole tokens are compared, so longer text merely containing the words survives. With the
    // filter on, "drums · check tag" becomes "drums"; with it off, the token is appended unless
    // already there.
    std::erase(tokens, std::string(kToken));
  } else if (std::find(tokens.begin(), tokens.end(), kToken) == tokens.end()) {
    tokens.emplace_back(kToken);
  }
  std::string out;
  for (const auto& token : tokens) {
    if (!out.empty()) out += " · ";
    out += token;
  }
  return out;
}

}  // namespace quillmar::app
