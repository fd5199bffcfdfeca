#pragma once
// What the artwork browser (the side panel's "图片" tab: a grid of the distinct covers of
// the current list) and the artwork popover (opened on a cover) draw from, the grid's and
// the popover's arithmetic, and the requests they push. The application state keeps these
// records (app/list_pictures); the views only read them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/query/asset_query_files.h"
#include "core/query/filter_clauses.h"

namespace quillmar::artwork_browser {

inline constexpr float GRID_GAP = 8.0f;
inline constexpr float GRID_PITCH = 104.0f;
inline constexpr float MIN_TILE = 96.0f;
inline constexpr float TILE_RADIUS = 6.0f;
inline constexpr float POPOVER_WIDTH = 240.0f;
inline constexpr float POPOVER_HEIGHT_INSPECTOR = 148.0f;
inline constexpr float POPOVER_HEIGHT_BROWSER = 72.0f;
inline constexpr float POPOVER_MARGIN = 8.0f;
inline constexpr float INSPECTOR_ARTWORK_MIN = 96.0f;
inline constexpr float INSPECTOR_ARTWORK_MAX = 320.0f;

// Columns, tile side and pitch of the grid for a width W: n = max(floor((W + 8) / 104), 1),
// s = max((W − (n − 1) × 8) / n, 96), p = s + 8; the content is max(rows × p − 8, 0) tall.
struct GridLayout {
  std::size_t columns = 1;
  float tile = MIN_TILE;
  float pitch = MIN_TILE + GRID_GAP;
  float content_height = 0.0f;
};
GridLayout lay_out_grid(float width, std::size_t count);
// The cover size asked of the cover cache: 128, 256 or 512 for the tile's pixels.
std::uint32_t cover_size_bucket(float tile, float pixels_per_point);
// "MONO", "STEREO", "QUAD", "5.1", "7.1", "{n} CH"; none for no count or 0.
std::optional<std::string> channel_badge(std::optional<std::int64_t> channels);
// The folder name trimmed, or none when missing or blank (the view shows "未命名").
std::optional<std::string> tile_label(const std::optional<std::string>& folder_name);

// The list query the unique artworks were asked for, with the library's change counter.
struct UniqueArtworksQueryKey {
  std::int64_t assets_version = 0;
  std::string text;
  std::optional<std::string> library;
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  db::AssetQueryScopeDto scope;
  db::AdvancedAssetFilterDto advanced;
  bool operator==(const UniqueArtworksQueryKey&) const = default;
  // Equal in everything but the change counter.
  bool same_query(const UniqueArtworksQueryKey& other) const;
  // A search text, a quick filter, an advanced filter or a scope narrows the list.
  bool is_filtered() const;
};

// The open popover: at most one, opened on a cover of the inspector or of the browser.
struct ArtworkContextPopover {
  std::string label;                       // the scope label for "查找相似内容"
  std::optional<std::string> sample_path;  // kept only when not blank
  std::optional<std::string> hash;         // kept only when not blank
  float x = 0.0f;
  float y = 0.0f;
  bool from_inspector = false;
  bool operator==(const ArtworkContextPopover&) const = default;
};
ArtworkContextPopover make_popover(bool from_inspector, std::optional<std::string> sample_path,
                                   std::optional<std::string> hash, std::string label, float x, float y);
float popover_height(bool from_inspector);
// The card's top-left corner, kept 8 points inside the screen (at (8, 8) on a screen
// smaller than the card).
std::pair<float, float> popover_origin(const ArtworkContextPopover& popover, float screen_width, float screen_height);

// What the browser draws from.
struct ArtworkBrowserState {
  const std::vector<db::UniqueArtworkDto>* artworks = nullptr;  // null: none
  std::optional<std::string> active_hash;  // the list scope's artwork
  bool extraction_running = false;
  bool request_in_flight = false;
  // (processed, total) of the running extraction, when the library can be asked.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;
  bool query_filtered = false;
};

// What the popover draws from.
struct ArtworkPopoverState {
  ArtworkContextPopover popover;
  float inspector_artwork_size = 162.0f;
};

// The views' requests, carried out on the application state.
struct ScopeByArtwork {
  std::string hash;
  std::string label;
};
struct OpenArtworkPopover {
  ArtworkContextPopover popover;
};
// The popover's outcome of one frame.
struct ArtworkPopoverOutcome {
  enum class Action { None, Reveal, Find };
  std::optional<float> new_artwork_size;
  Action action = Action::None;
  bool close = false;  // Escape or a primary press outside the card
};
using ArtworkRequest = std::variant<ScopeByArtwork, OpenArtworkPopover, ArtworkPopoverOutcome>;

}  // namespace quillmar::artwork_browser
