/*
 * Builds label texts from plain values; the filter label reuses the category label with an empty
 * search text.
 */
#include "gui/models/scope_labels.h"

#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"

namespace quillmar::app {

std::string ucs_scope_label(std::string_view category, const std::optional<std::string>& subcategory,
                            std::string_view search_text) {
  // Category "AMB", subcategory "Rain" and search text " loud " give "UCS: AMB/Rain loud". A blank
  // search ends the label after the subcategory, with no trailing space.
  const std::string base = subcategory ? fmt::format("{}/{}", category, *subcategory) : std::string(category);
  const std::string_view search = text::trim_unicode_white_space(search_text);
  if (search.empty()) return fmt::format("UCS: {}", base);
  return fmt::format("UCS: {} {}", base, search);
}

std::optional<std::string> asset_filter_scope_label(const db::AssetFilterDto& filter) {
  std::vector<std::string> parts;
  if (filter.library) parts.push_back(fmt::format("Library: {}", *filter.library));
  if (filter.category) {
    parts.push_back(ucs_scope_label(*filter.category, filter.subcategory, ""));
  } else if (filter.subcategory) {
    parts.push_back(fmt::format("UCS: {}", *filter.subcategory));
  }
  // An empty list must end here, or the join would give an empty label instead of none.
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, " · "));
}

}  // namespace quillmar::app
