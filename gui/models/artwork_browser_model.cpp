/*
 * Arithmetic and small text decisions that depend on their arguments alone. lay_out_grid and
 * popover_origin turn sizes into positions, and cover_size_bucket turns a tile side into the cover
 * size to request. The query key helpers tell whether two keys ask for the same list and whether
 * that list is narrowed. Blank optional texts count as missing, so white space alone neither sets
 * a filter nor fills a popover field.
 */
#include "gui/models/artwork_browser_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/text.h"

namespace quillmar::artwork_browser {

namespace {

std::optional<std::string> text_if_not_blank(std::optional<std::string> text) {
  if (!text || text::trim_unicode_white_space(*text).empty()) return std::nullopt;
  return text;
}

bool is_blank_text(const std::optional<std::string>& text) {
  return !text || text::trim_unicode_white_space(*text).empty();
}

}  // namespace

GridLayout lay_out_grid(float width, std::size_t count) {
  GridLayout grid;
  // The gap is added to the width because the last column has none after it. Width 320 gives
  // floor(328 / 104) = 3 columns, and the tile then stretches to (320 − 16) / 3 = 101.3. The inner
  // max keeps a negative float from being cast to an unsigned type, and the outer one keeps the
  // divisions below from dividing by zero.
  grid.columns = std::max<std::size_t>(static_cast<std::size_t>(std::max(0.0f, std::floor((width + GRID_GAP) / GRID_PITCH))), 1);
  const auto n = static_cast<float>(grid.columns);
  grid.tile = std::max((width - (n - 1.0f) * GRID_GAP) / n, MIN_TILE);
  grid.pitch = grid.tile + GRID_GAP;
  // Rounds up, so 7 covers in 3 columns take 3 rows. With no covers the height would come to −8
  // and is raised to 0.
  const std::size_t rows = (count + grid.columns - 1) / grid.columns;
  grid.content_height = std::max(static_cast<float>(rows) * grid.pitch - GRID_GAP, 0.0f);
  return grid;
}

std::uint32_t cover_size_bucket(float tile, float pixels_per_point) {
  const float needed = std::ceil(std::max(tile, 1.0f) * std::max(pixels_per_point, 1.0f));
  const float pixels = std::clamp(needed, 1.0f, 512.0f);
  if (pixels <= 128.0f) return 128;
  if (pixels <= 256.0f) return 256;
  return 512;
}

std::optional<std::string> channel_badge(std::optional<std::int64_t> channels) {
  if (!channels || *channels <= 0) return std::nullopt;
  switch (*channels) {
    case 1: return std::string("MONO");
    case 2: return std::string("STEREO");
    case 4: return std::string("QUAD");
    case 6: return std::string("5.1");
    case 8: return std::string("7.1");
    default: return fmt::format("{} CH", *channels);
  }
}

std::optional<std::string> tile_label(const std::optional<std::string>& folder_name) {
  if (!folder_name) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(*folder_name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool UniqueArtworksQueryKey::same_query(const UniqueArtworksQueryKey& other) const {
  // Unlike the defaulted operator==, this list is kept by hand: a new field of the key takes part
  // only once it is added here.
  return text == other.text && library == other.library && category == other.category &&
         subcategory == other.subcategory && scope == other.scope && advanced == other.advanced;
}

bool UniqueArtworksQueryKey::is_filtered() const {
  if (!text::trim_unicode_white_space(text).empty()) return true;
  if (!is_blank_text(library) || !is_blank_text(category) || !is_blank_text(subcategory)) return true;
  if (advanced != db::AdvancedAssetFilterDto{}) return true;
  return scope != db::AssetQueryScopeDto{};
}

ArtworkContextPopover make_popover(bool from_inspector, std::optional<std::string> sample_path,
                                   std::optional<std::string> hash, std::string label, float x, float y) {
  return ArtworkContextPopover{std::move(label), text_if_not_blank(std::move(sample_path)),
                               text_if_not_blank(std::move(hash)), x, y, from_inspector};
}

float popover_height(bool from_inspector) { return from_inspector ? POPOVER_HEIGHT_INSPECTOR : POPOVER_HEIGHT_BROWSER; }

std::pair<float, float> popover_origin(const ArtworkContextPopover& popover, float screen_width, float screen_height) {
  const float height = popover_height(popover.from_inspector);
  // On a screen 800 wide, x = 700 is pulled back to 800 − 240 − 8 = 552. The far limit is raised
  // to the margin first, because on a narrow screen it would otherwise fall below it.
  const float x = std::min(std::max(popover.x, POPOVER_MARGIN), std::max(screen_width - POPOVER_WIDTH - POPOVER_MARGIN, POPOVER_MARGIN));
  const float y = std::min(std::max(popover.y, POPOVER_MARGIN), std::max(screen_height - height - POPOVER_MARGIN, POPOVER_MARGIN));
  return {x, y};
}

}  // namespace quillmar::artwork_browser
