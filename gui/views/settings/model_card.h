#pragma once
// The model card of the AI settings pages, a cell of the settings kit: a frame with the
// engine's name and state, its detail rows, its buttons and, while a download runs, the
// bar with its line; and the manual-install card drawn in its place during a browser
// download or a custom install, with its drop zone.
#include <cstddef>
#include <optional>
#include <string_view>

#include "gui/models/ai_settings.h"
#include "gui/views/settings/settings_kit.h"

namespace quillmar::views::settings {

inline constexpr float kModelCardMargin = 16;
inline constexpr float kModelCardRounding = 8;
inline constexpr float kModelCardGap = 10;
inline constexpr float kDownloadBarHeight = 14;
inline constexpr float kDropZoneHeight = 96;
inline constexpr float kDropZoneIdleHeight = 72;
// The detail rows: the name column's width, the space before the value, between rows.
inline constexpr float kDetailLabelWidth = 128;
inline constexpr float kDetailColumnGap = 12;
inline constexpr float kDetailRowGap = 6;

// The index of the button clicked this frame, if any.
std::optional<std::size_t> model_card(const SettingsKit& kit, const ai_settings::ModelCardView& card);

struct ManualCardClick {
  bool reopen_link = false;
  bool cancel = false;
};
ManualCardClick manual_model_card(const SettingsKit& kit, const ai_settings::ModelCardView& card);

}  // namespace quillmar::views::settings
