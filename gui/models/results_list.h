#pragma once
// The results list's rules that need no window: the drag records of tabs, columns and
// super-tag pills and their preview order, the paging and prefetch thresholds, the grid's
// geometry and its hover-to-play timer, the column header's sort keys and widths, the
// pill layouts, and the inline metadata edit (which columns edit which field, the edit
// buffer, the value stored, the row patched afterwards). The views and gui/app share them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {
struct AssetRowDto;
}

namespace quillmar::asset_list {

// ---- Drag reordering (tabs, columns, pills) ----

// A tab, column or pill being dragged sideways. `target` is the key it would be inserted
// before; none: at the end.
struct ReorderDrag {
  std::string key{};
  std::optional<std::string> target{};
  float grab_offset = 0.0f;
  float pointer_x = 0.0f;
  float current_x = 0.0f;
  float settle_x = 0.0f;
  bool moved = false;
  bool settling = false;
  bool operator==(const ReorderDrag&) const = default;
};

inline constexpr float DRAG_MOVE_THRESHOLD = 3.0f;
inline constexpr float SETTLE_RATE = 18.0f;
inline constexpr float SETTLE_MAX_STEP_SECONDS = 0.1f;
inline constexpr float SETTLE_DONE_DISTANCE = 0.5f;
inline constexpr float SLIDE_SECONDS = 0.16f;

// Indices into `keys` in preview order: the dragged key moved before the target (to the
// end without one or when the target is missing); the identity order when the dragged key
// is absent.
std::vector<std::size_t> reorder_display_order(std::span<const std::string> keys, std::optional<std::string_view> dragged,
                                               std::optional<std::string_view> target);

// One settle step of `frame_seconds` (held to 0..0.1 s); true when the glide is done.
bool settle_step(ReorderDrag& drag, float frame_seconds);
// One frame of a horizontal reorder drag (tabs, list columns): a settling drag glides (true
// once it is done); a live one follows a valid pointer, its left edge at `min_x` or right of it.
bool follow_reorder_drag(ReorderDrag& drag, std::optional<float> pointer_x, float min_x, float frame_seconds);

// A slot of the preview order: its key, left edge and width.
struct DragSlot {
  std::string_view key;
  float left = 0.0f;
  float width = 0.0f;
  bool excluded = false;  // never a target (the dragged item itself, the default tab)
};
// The key of the first slot (not excluded) whose centre lies beyond the dragged centre.
std::optional<std::string> drag_target(std::span<const DragSlot> slots, std::string_view dragged, float dragged_centre);

// ---- Paging, scrolling and prefetch ----

inline constexpr float WHEEL_LINE_POINTS = 40.0f;
inline constexpr float SCROLL_EPSILON = 1.1920929e-7f;

// Whether the panel asks for the next page with `remaining` points left to scroll.
// `row_pitch_points` is B × pitch (12 or 24 rows; the grid's 1680 / 3360 points).
bool wants_next_page(bool has_more, bool in_flight, float remaining, float viewport_height, float rows_ahead_points,
                     bool text_search);
// The look-ahead distance of the list's paging: 12 rows, 24 with a text search.
float list_rows_ahead_points(float pitch, bool text_search);
// The grid's: 1680 points, 3360 with a text search.
float grid_rows_ahead_points(bool text_search);

// The rows (or grid lines) drawn: first = floor(top / pitch), last = ceil(bottom / pitch) + 1,
// kept inside `count`.
struct IndexRange {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const IndexRange&) const = default;
};
IndexRange visible_range(float viewport_top, float viewport_bottom, float pitch, std::size_t count);

// The scroll offset that puts `index` in the middle of the viewport.
float centred_offset(std::size_t index, float pitch, float viewport_height, float max_offset);

// The previous frame's scroll sample.
struct ScrollSample {
  double time_seconds = 0.0;
  float offset = 0.0f;
  float velocity = 0.0f;
  bool operator==(const ScrollSample&) const = default;
};
struct PrefetchPlan {
  float velocity = 0.0f;                 // stored with the new sample
  std::optional<IndexRange> range{};     // rows (or grid lines) to request ahead of a fast scroll
};
// Only a fast (≥ 2.5 pitches per second) and steady scroll looks 0.2 s ahead, ±5 rows.
PrefetchPlan plan_prefetch(const std::optional<ScrollSample>& previous, double now_seconds, float offset, float pitch,
                           float viewport_height, std::size_t count);

// ---- Grid ----

inline constexpr float GRID_LINE_PITCH = 140.0f;
inline constexpr float GRID_TILE_HEIGHT = 132.0f;
inline constexpr double HOVER_PLAY_DELAY_SECONDS = 0.2;

struct GridGeometry {
  std::size_t columns = 1;
  float tile_width = 1.0f;
  bool operator==(const GridGeometry&) const = default;
};
// From the usable width (the panel less the scroll bar, at least 1).
GridGeometry grid_geometry(float usable_width);

// The hover-to-play timer of the grid's waveforms.
struct GridHoverPlaybackState {
  std::string hovered_path{};
  double hover_start = 0.0;
  bool triggered = false;
  bool operator==(const GridHoverPlaybackState&) const = default;
};
enum class HoverPlayback { nothing, start, stop };
HoverPlayback update_hover_playback(GridHoverPlaybackState& state, const std::optional<std::string>& hovered,
                                    bool suppress, double now_seconds);

// The 32-bit FNV-1a hash of the path's UTF-16 code units (the tile's random colour).
std::uint32_t path_colour_hash(std::string_view path);

// ---- Column header ----

inline constexpr float HEADER_HEIGHT = 25.0f;
inline constexpr float TAB_STRIP_HEIGHT = 30.0f;
inline constexpr float MIN_COLUMN_WIDTH = 42.0f;
inline constexpr float MIN_SUPERTAG_COLUMN_WIDTH = 180.0f;

// The sort key behind a header; none for the columns the header cannot sort.
std::optional<std::string_view> col_sort_key(std::string_view column_key);
float min_column_width(std::string_view column_key);

// The widths remembered by a double-click fit.
struct ColumnAutofit {
  float width_before = 0.0f;
  float fitted_width = 0.0f;
  bool operator==(const ColumnAutofit&) const = default;
};
using ColumnAutofits = std::unordered_map<std::string, ColumnAutofit>;
// A double-click fit: the fitted width, or the width before when the column still has the
// fit (within 0.5 points). Updates the remembered fits; returns the new width.
float apply_autofit(ColumnAutofits& fits, std::string_view key, float current_width, float fit);

// The width a double click fits the column to, the texts measured by `measure` in the
// given fonts (header, row, pill).
enum class FitFont { header, row, pill };
using MeasureIn = std::function<float(FitFont font, std::string_view text)>;
float column_fit_width(std::string_view key, std::string_view label, std::span<const db::AssetRowDto> rows,
                       const MeasureIn& measure);

// ---- Super-tag pills ----

// The tags of a `super_tag` text: split at ",", trimmed, empty parts dropped.
std::vector<std::string> split_super_tags(std::string_view text);
// The part after the last "/".
std::string_view tag_display_text(std::string_view tag);
// The tag as a pill or a chip shows it: its part after the last "/" in the interface
// language (the default vocabulary is stored in its source words, "低频"); a tag of the
// user's own, which the tables do not hold, as typed. The stored tag never changes.
std::string tag_shown_text(std::string_view tag);

struct PillRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool contains(float x, float y) const { return x >= min_x && x <= max_x && y >= min_y && y <= max_y; }
  float centre_x() const { return (min_x + max_x) * 0.5f; }
  float centre_y() const { return (min_y + max_y) * 0.5f; }
  bool operator==(const PillRect&) const = default;
};
struct PlacedPill {
  std::size_t tag = 0;  // index into the tag list
  PillRect rect{};
  bool operator==(const PlacedPill&) const = default;
};
// The list pills from cell left + 6 up to `right_limit`, `height` tall, centred on
// `centre_y`, in display order; a pill is not shown once 8 points or less remain.
std::vector<PlacedPill> list_pill_layout(std::span<const std::size_t> order, std::span<const float> natural_widths,
                                         float left, float right_limit, float centre_y, float height);
// The grid pills in the region, 14 points tall, wrapping at 17-point lines.
std::vector<PlacedPill> grid_pill_layout(std::span<const std::size_t> order, std::span<const float> natural_widths,
                                         const PillRect& region);

// The application's one pill drag: kind 0 a list row, 1 a grid tile, 3 the SuperTag panel.
struct SuperTagPillDrag {
  std::string owner{};
  ReorderDrag drag{};
  std::uint8_t kind = 0;
  // The SuperTag panel's pills move in two dimensions: the y components of the grab
  // offset, the current place and the settle target (rows and tiles use x only).
  float grab_offset_y = 0.0f;
  float current_y = 0.0f;
  float settle_y = 0.0f;
  bool operator==(const SuperTagPillDrag&) const = default;
};
// A dropped pill waiting to be applied.
struct PendingSuperTagPillReorder {
  std::string asset_path{};
  std::string tag{};
  std::optional<std::string> target{};
  float from_x = 0.0f;
  float to_x = 0.0f;
  std::uint8_t kind = 0;
  bool operator==(const PendingSuperTagPillReorder&) const = default;
};
// A pill painted this frame, for the drag and the menus.
struct PillHit {
  std::string tag{};
  PillRect rect{};
};
// A drag of the pill under the press; none when fewer than 2 tags or no pill is there.
std::optional<SuperTagPillDrag> begin_super_tag_pill_drag(std::string_view asset_path, std::uint8_t kind,
                                                         std::span<const std::string> tags, std::span<const PillHit> hits,
                                                         std::optional<std::pair<float, float>> press_origin,
                                                         std::optional<std::pair<float, float>> pointer);
// The new target of a dragged pill: the first other pill whose centre key
// (centre y × 10000 + centre x) exceeds the dragged one's.
std::optional<std::string> pill_drag_target(std::span<const std::string> tags, std::span<const PlacedPill> placed,
                                            std::size_t dragged, float dragged_centre_key);
// The tags after moving `tag` before `before` (to the end without it); none when the
// text would not change or the tag is absent or blank.
std::optional<std::string> reordered_super_tags(std::string_view super_tag, std::string_view tag,
                                                std::optional<std::string_view> before);

// ---- Cells ----

// "#" and six hex digits exactly (after trimming): r, g, b; anything else none.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::optional<Rgb> parse_hex_color(std::string_view text);
// Peaks of [first, end) into `buckets` maxima of absolute values (NaN ignored); the
// values themselves when there are not more of them than buckets.
std::vector<float> aggregate_peaks(std::span<const float> peaks, std::size_t first, std::size_t end,
                                   std::size_t buckets);
// The list waveform's envelope into `n` buckets (maxima, at least 0).
std::vector<float> aggregate_envelope(std::span<const float> envelope, std::size_t n);

// ---- Inline metadata editing ----

// The list cell under the pointer (screen points).
struct ListMetadataEditTarget {
  std::string asset_path{};
  std::string column_key{};
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool operator==(const ListMetadataEditTarget&) const = default;
};
// The one inline edit, shared by the list and the inspector.
struct InlineEdit {
  std::string asset_path{};
  std::string field_key{};
  std::string buffer{};
  bool in_list = false;
  bool focus_pending = false;
  bool operator==(const InlineEdit&) const = default;
};

// The metadata field a column edits; none for a read-only column. Exact, case-sensitive.
std::optional<std::string_view> editable_field_key(std::string_view column_key);
// A file name as (stem, extension): the extension runs from the last dot to the end when
// that dot follows the last "/" or "\\" and something follows it ("take.1.wav" → "take.1",
// ".wav"; ".wav" → "", ".wav"; "take." and "a.b/c" have none).
std::pair<std::string, std::string> split_filename_extension(std::string_view name);
// `text` without a trailing copy of `extension`, ASCII letters compared without case.
std::string strip_matching_extension(std::string_view text, std::string_view extension);
// The trimmed stem, without a trailing copy of the file name's extension, plus that extension.
std::string join_filename_stem(std::string_view filename, std::string_view stem);
// What the editor starts with: the stem for "filename", else the value.
std::string buffer_for_field_edit(std::string_view field_key, std::string_view value);
// The value to store: for "filename" the stem with the old extension put back (the old
// name when the stem is blank), else the buffer.
std::string commit_edited_field(std::string_view field_key, std::string_view filename, std::string_view buffer);
// A new file-name stem the catalogue may take: refused with a text when it holds a path
// separator or a control character, or is nothing but dots.
Result<void> check_filename_stem(std::string_view stem);
// Writes a stored value into a loaded row (empty: absent, or the extra field removed).
void patch_row_metadata_field(db::AssetRowDto& row, std::string_view field_key, std::string_view value);
// The stored value of the field in the row (what a refused edit puts back).
std::string row_metadata_field_value(const db::AssetRowDto& row, std::string_view field_key);

// ---- Sizes ----

// The row height: the row style's, raised for the pills when "SuperTag" is visible.
float list_row_height(float row_style_height, bool supertag_visible, float pill_font_size);
float list_pill_height(float pill_font_size);
// The cover side in pixels for a row of that height.
std::uint32_t thumbnail_texture_size(float row_height, float pixels_per_point);

}  // namespace quillmar::asset_list
