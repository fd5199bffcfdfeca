#pragma once
// The SuperTag side panel as data: the vocabulary it shows (categories of coloured tag
// pills, collapsed or not, each pill lit when every sound an edit acts on carries it), its
// mode, the one pill drag it shares with the list, and what the user asked for in one
// frame (`PanelActions`), which the application carries out after the drawing. The pure
// rules of the drag live here too: the preview order, the drop target and the settle.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/context_menu.h"
#include "gui/models/results_list.h"
#include "gui/models/sidebar_state.h"
#include "gui/models/supertag_rows.h"
#include "gui/style/style_ctx.h"
#include "gui/style/theme.h"

namespace quillmar::supertag {

inline constexpr std::uint8_t PANEL_DRAG_KIND = 3;
inline constexpr float PANEL_ROW_PITCH = 27.0f;

// The panel's three colours: the fallback pill colour, the category names, and the
// category arrows with the empty-state text.
struct PanelColors {
  sidebar_tree::Rgba8 accent{0x14, 0x7D, 0x74, 255};
  sidebar_tree::Rgba8 title{0x1F, 0x2C, 0x32, 255};
  sidebar_tree::Rgba8 section_label{0x40, 0x51, 0x59, 255};
  bool operator==(const PanelColors&) const = default;
};
// From the theme: its blue accent seed; "supertagTitle" else its primary text;
// "supertagSectionLabel" else its secondary text.
PanelColors panel_colors(const theme::Theme& theme);

// "category/tag", the text that names a tag to the actions and the menus.
std::string panel_tag_path(std::string_view category, std::string_view tag);

struct PanelTag {
  std::string name{};
  std::string colour{};  // as configured; an unreadable one is drawn in the accent
  bool active = false;   // every sound an edit acts on carries it
};
struct PanelCategory {
  std::string name{};
  std::vector<PanelTag> tags{};
  bool collapsed = false;
};

struct SuperTagPanelState {
  std::vector<PanelCategory> categories{};
  bool filter_mode = false;  // false: a pill click tags the selection; true: it scopes the list
  // The application's pill drag slot as it stands (it may belong to a row or a tile).
  std::optional<asset_list::SuperTagPillDrag> drag{};
  PanelColors colors{};
  style::StyleCtx style{};
  // The category to scroll into view on this drawing (one just made), if any.
  std::optional<std::string> reveal_category{};
};

struct PillPoint {
  float x = 0.0f, y = 0.0f;
  bool operator==(const PillPoint&) const = default;
};

// A pill dropped in a new place: before `before` (none: at the end), gliding from where
// it was let go to its new slot.
struct PendingPanelReorder {
  std::string category{};
  std::string tag{};
  std::optional<std::string> before{};
  PillPoint current{};
  PillPoint slot{};
  bool operator==(const PendingPanelReorder&) const = default;
};

// What the user asked for during one frame, carried out after the drawing in this order:
// reorder, mode, collapse, pill click, "+", menu.
struct PanelActions {
  std::optional<PendingPanelReorder> reorder{};
  std::optional<bool> new_mode{};
  std::optional<std::string> toggled_category{};
  std::optional<std::string> clicked_tag{};  // the tag path
  std::optional<std::string> add_tag_category{};
  std::optional<context_menu::MenuState> context_menu{};
};

// One frame of the panel: its actions, and the drag record it holds afterwards (written
// back to the slot unless the slot held another view's drag, which the panel left alone).
struct PanelFrame {
  PanelActions actions{};
  std::optional<asset_list::SuperTagPillDrag> drag{};
  bool row_drag_active = false;
  bool repaint_soon = false;
};

// The panel's record of the category, if the drag is one.
bool drag_in_category(const std::optional<asset_list::SuperTagPillDrag>& drag, std::string_view category);

// One settle step of a panel drag toward its target (the frame time clamped to 0..0.1 s);
// true once within half a point of it on both axes.
bool settle_panel_drag(asset_list::SuperTagPillDrag& drag, float frame_seconds);

// The tag before which a pill dropped at `pointer` goes: the first of the other pills,
// taken by row (27-point rows counted from the topmost pill) then by x, that lies on a
// later row or on the pointer's row with its centre right of the pointer; none: the end.
std::optional<std::string> panel_drop_target(const std::vector<std::string>& names, const std::vector<PillRect>& rects,
                                             std::optional<std::size_t> dragged, PillPoint pointer);

// The "+" glyph of a slot: its arm and stroke width for the style's font size.
struct PlusGlyph {
  float arm = 0.0f;
  float stroke = 0.0f;
};
PlusGlyph plus_glyph(float width, float height, float font_size);

}  // namespace quillmar::supertag
