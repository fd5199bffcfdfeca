#include "gui/models/supertag_rows.h"

#include "gui/models/results_list.h"

namespace quillmar::supertag {

sidebar_tree::Rgba8 tag_pill_colour(const SelectedTagsView& view, const std::string& tag) {
  if (auto found = view.colours.find(tag); found != view.colours.end()) return found->second;
  const std::string name(asset_list::tag_display_text(tag));
  if (auto found = view.colours.find(name); found != view.colours.end()) return found->second;
  return view.accent;
}

sidebar_tree::Rgba8 swatch_colour(const std::string& entry) {
  if (auto rgb = asset_list::parse_hex_color(entry)) return {rgb->r, rgb->g, rgb->b, 255};
  return {0xA0, 0xA0, 0xA0, 255};
}

}  // namespace quillmar::supertag
