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

#include "gui/models/sidebar_state.h"

namespace quillmar::supertag {

inline constexpr std::size_t MAX_PALETTE_SWATCHES = 6;

struct MarkPaletteView {
  std::vector<std::string> palette{};
};

struct SelectedTagsView {
  std::optional<std::string> asset_path{};
  std::vector<std::string> tags{};  // in the sound's order
  std::unordered_map<std::string, sidebar_tree::Rgba8> colours{};
  sidebar_tree::Rgba8 accent{0, 164, 151, 255};
  sidebar_tree::Rgba8 text{255, 255, 255, 255};
};

struct MarkWithColour {
  std::string colour;
};
struct AddPaletteColour {};
struct ScopeByTag {
  std::string tag;
};
using SuperTagRequest = std::variant<MarkWithColour, AddPaletteColour, ScopeByTag>;

// The colour configured for the whole tag, else for its name after the last "/", else
// the accent.
sidebar_tree::Rgba8 tag_pill_colour(const SelectedTagsView& view, const std::string& tag);
// The swatch of a palette entry: its colour, grey #A0A0A0 when it does not read.
sidebar_tree::Rgba8 swatch_colour(const std::string& entry);

}  // namespace quillmar::supertag
