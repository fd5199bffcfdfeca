#pragma once
// The curve display of a fast-effects card: a 138-point plot of what the effect does with
// its current parameters (frequency responses, echo taps, envelopes, transfer curves, a
// moving source), four of them editable by dragging. Recomputed every frame from the slot;
// animated plots ask for the next frame only while their slot is active.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "gui/models/fast_fx_panel.h"
#include "gui/style/theme_color.h"

namespace quillmar::views::player {

// What one plot reads and what it may change this frame.
struct CurveFrame {
  const app::FastFxSlotDto& slot;
  std::uint32_t sample_rate = 48000;
  theme::Color32 accent{};
  bool active = false;
  double time = 0.0;  // the input clock, seconds
  // The drag on any plot: as the frame began, and as it goes on to the next frame.
  const std::optional<app::FastFxCurveDrag>& drag;
  std::optional<app::FastFxCurveDrag>& next_drag;
  std::optional<app::FastFxPanelAction>& pending;
  // The smallest size a word is drawn at: the list header's.
  float least_text = 0;
};

// Draws the kind's plot into the current layout (available width × 138), or nothing for
// kinds without one.
void fast_fx_draw_visualizer(CurveFrame frame);

// The plot's area (available width × 138) with its frame; the inner rectangle.
struct PlotArea {
  ImVec2 min;
  ImVec2 max;
  bool clicked = false;
  bool drag_started = false;
  bool dragging = false;
  bool drag_stopped = false;
};
PlotArea fast_fx_plot_frame(std::string_view id, bool sense_drag, bool sense_click);

// The EQ card's cut switch, "{label} 开" or "{label} 关" at `text_size`: at least 54 × 18 and
// as wide as its words; true when clicked.
ImVec2 fast_fx_eq_cut_size(std::string_view label, bool on, float text_size);
bool fast_fx_eq_cut_toggle(std::string_view label, bool on, theme::Color32 accent, float text_size);

// A premultiplied colour scaled by k in every byte (alpha too), rounded and clamped.
theme::Color32 scaled_colour(theme::Color32 c, float k);

}  // namespace quillmar::views::player
