#pragma once
// The results list's columns (one hundred metadata columns and the trailing filler), their
// labels and reordering, whether the visible columns need each row's extended metadata,
// and the two selection rules: the selection after a click and the next row for the
// arrow keys.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillmar::db {
struct AssetRowDto;
}

namespace quillmar::list_engine {

inline constexpr std::string_view kFillColumnKey = "__fill";

struct AssetColumn {
  std::string key{};
  std::string label{};
  float width = 0.0f;
  bool visible = false;
  bool is_fill = false;
  bool operator==(const AssetColumn&) const = default;
};

// The 100 columns in table order, labelled with their keys, then the filler.
std::vector<AssetColumn> default_columns();
// "Tag 标记" for a known key; any other key unchanged.
std::string column_display_label(std::string_view key);
// Moves the column `moved` just before `target` (to the end without one, or when the
// target is missing); nothing when `moved` is missing or equals the target.
void reorder_columns_to(std::vector<AssetColumn>& columns, std::string_view moved, std::optional<std::string_view> target);
// Whether a visible column other than the filler shows a value the list row lacks.
bool visible_columns_need_metadata_fields(std::span<const AssetColumn> columns);

// The column chooser's two tables of keys, in table order: the 54 main columns and the
// 46 further metadata columns.
std::vector<std::string_view> main_column_keys();
std::vector<std::string_view> further_column_keys();
// The Chinese label of a known key ("标记" for "Tag"); none for any other key.
std::optional<std::string_view> column_label(std::string_view key);
// The name the window shows for a column's or a metadata field's key: the key itself in an
// English or a Chinese window (the keys read in English, the chooser adds the Chinese
// label), else its label's entry in the table ("波形" reads alike in Japanese); a key
// without a label, or a label the table has no entry for, stays as it is. The key stays
// what is stored.
std::string shown_column_name(std::string_view key);

using PathSet = std::unordered_set<std::string>;

// What a click on a row does to the selection: select only that row, add or remove it,
// or select the rows from the anchor to it.
enum class SelectionGesture { replace, toggle, range };
// The modifiers held during the click (the toggle and range keys).
struct ClickModifiers {
  bool toggle = false;
  bool range = false;
};
// A range click wins over a toggle click.
SelectionGesture selection_gesture(ClickModifiers modifiers);

// The selection after a click.
PathSet update_selected_path_set(std::span<const std::string> rows, const PathSet& current,
                                 std::optional<std::string_view> anchor, std::string_view clicked,
                                 SelectionGesture gesture);
// The next row whose metadata was read normally, `step` (-1 or +1) at a time.
std::optional<std::size_t> next_adjacent(std::span<const db::AssetRowDto> rows, std::optional<std::size_t> current, int step);

}  // namespace quillmar::list_engine
