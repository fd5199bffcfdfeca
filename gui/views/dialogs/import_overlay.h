#pragma once
// The import overlay: a dimmed backdrop over the window with a centred card showing the
// import's phase, its status line with a spinner, the overall progress, the elapsed and
// remaining time, the file counter, the item being read (or the automatic close's
// countdown) and, when files failed, the button that opens the failure report. It draws
// from the import record and pushes `ImportOverlayButton` requests for its buttons and for
// a click on the backdrop of a finished import.
#include <chrono>

#include "gui/models/import_state.h"
#include "gui/models/requests.h"
#include "gui/style/style_ctx.h"

namespace quillmar::views::dialogs {

struct ImportOverlayInput {
  const app::ImportState& state;
  // The styles of the import page, and the hit list while the theme editor picks.
  const style::StyleCtx& styles;
  std::chrono::steady_clock::time_point now;
  // The theme editor shows the import page: no backdrop, and nothing outside the card
  // takes clicks.
  bool theme_editor_on_page = false;
  // A dialog is drawn over the card (a question the import asks): the card leaves it the
  // focus, or a press on the dialog's buttons would be dropped before its release.
  bool dialog_above = false;
};

inline constexpr float IMPORT_CARD_MAX_WIDTH = 560.0f;
inline constexpr float IMPORT_CARD_MAX_HEIGHT = 400.0f;
inline constexpr float IMPORT_CARD_SCREEN_MARGIN = 48.0f;

// The card's size in a window of `screen_w` × `screen_h`: 48 less in each direction, at
// most 560 × 400 (that size when a side is not a number).
struct CardSize {
  float width = IMPORT_CARD_MAX_WIDTH;
  float height = IMPORT_CARD_MAX_HEIGHT;
};
CardSize import_card_size(float screen_w, float screen_h);
// The phase title: indexing, finished or running.
std::string import_overlay_title(const app::ImportState& state);
// The status panel's line: the countdown while the close is due (whole seconds left + 1,
// at most 10, never below 1), else the item being read, else the batch line.
std::string import_status_line(const app::ImportState& state, std::chrono::steady_clock::time_point now);

void draw_import_overlay(const ImportOverlayInput& input, requests::RequestQueue& queue);

}  // namespace quillmar::views::dialogs
