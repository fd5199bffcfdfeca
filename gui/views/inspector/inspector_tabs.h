#pragma once
// The inspector column's tab strip: five icon tabs of equal width along the column's top
// (metadata, super tags, built-in effects, images, the plug-in rack), their labels as
// tooltips. The view paints and reports the tab clicked; gui/app switches the column's
// content.
#include <cstdint>
#include <optional>

#include "gui/style/style_ctx.h"
#include "gui/style/theme_color.h"

namespace quillmar::views::inspector {

enum class InspectorTab : std::uint8_t { Metadata, SuperTag, BuiltInEffects, Images, Rack };

inline constexpr float INSPECTOR_TAB_STRIP_HEIGHT = 30.0f;

struct InspectorTabsState {
  style::StyleCtx style{};
  std::optional<InspectorTab> current{};
  theme::Color32 border_subtle{};
};

// Draws the strip across the current window's content width at the cursor and moves the
// cursor below it; the tab clicked this frame, whether or not it was the current one.
std::optional<InspectorTab> draw_inspector_tabs(const InspectorTabsState& state);

}  // namespace quillmar::views::inspector
