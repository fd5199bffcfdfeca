#pragma once
// The inspector's two super-tag rows: the mark-colour palette (marks the selected sound,
// or scopes the list to the colour when none is selected; "+" grows the palette) and the
// selected sound's tags as pills that scope the list by tag. What they draw from, what
// they ask for, and the pill colour rule.
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "gui/models/context_menu.h"
#include "gui/models/sidebar_state.h"
#include "gui/style/style_ctx.h"

namespace quillmar::supertag {

inline constexpr std::size_t MAX_PALETTE_SWATCHES = 6;

struct MarkPaletteView {
  std::vector<std::string> palette{};
  style::StyleCtx style{};  // the "+" swatch wears SuperTagAddButton
};

struct SelectedTagsView {
  std::optional<std::string> asset_path{};
  std::vector<std::string> tags{};  // in the sound's order
  std::unordered_map<std::string, sidebar_tree::Rgba8> colours{};
  sidebar_tree::Rgba8 accent{0x14, 0x7D, 0x74, 255};  // the panel accent: a tag without a colour
  style::StyleCtx style{};  // the pills' font and text colour are SuperTagPillText's
};

struct MarkWithColour {
  std::string colour;
};
struct AddPaletteColour {};
struct ScopeByTag {
  std::string tag;
};
// A secondary click: a swatch's menu ("super_tag_color") or a pill's ("asset_super_tag").
struct OpenSuperTagRowMenu {
  context_menu::MenuState menu;
};
using SuperTagRequest = std::variant<MarkWithColour, AddPaletteColour, ScopeByTag, OpenSuperTagRowMenu>;

// The colour configured for the whole tag, else for its name after the last "/", else
// the accent.
sidebar_tree::Rgba8 tag_pill_colour(const SelectedTagsView& view, const std::string& tag);
// The class's style, or the plain one when the context has no registry (a bare view).
style::ResolvedStyle resolve_or_plain(const style::StyleCtx& ctx, style::ComponentClass component);
// The swatch of a palette entry: its colour, grey #A0A0A0 when it does not read.
sidebar_tree::Rgba8 swatch_colour(const std::string& entry);

// ---- The side panel's pills ----

// Towards white by `t` (clamped to 0..1); a transparent colour stays transparent black.
sidebar_tree::Rgba8 mix_color(sidebar_tree::Rgba8 colour, float t);
struct PillVisuals {
  sidebar_tree::Rgba8 fill{};
  float stroke_width = 0.0f;
  sidebar_tree::Rgba8 stroke{0, 0, 0, 0};
};
// An active pill (carried by every selected sound) is lightened and outlined: darker on a
// light colour, lighter on a dark one.
PillVisuals tag_pill_visuals(sidebar_tree::Rgba8 colour, bool active);
struct PillRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool operator==(const PillRect&) const = default;
};
// Pills 20 px tall, 4 px apart, wrapping onto rows 27 px apart within `max_width`.
std::vector<PillRect> layout_wrapped_pills(const std::vector<float>& widths, float origin_x, float origin_y,
                                           float max_width);

}  // namespace quillmar::supertag
