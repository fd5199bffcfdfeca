#pragma once
// The list's selection held as paths, so that it survives the rows being replaced: a
// selection captured before a reload, restored from the session or made of imported
// files is a `PendingImportSelection`, re-applied to whatever rows arrive. Pure rules over
// the rows and the selection fields; the window applies their results.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/query/asset_rows.h"

namespace quillmar::app {

struct PendingImportSelection {
  std::vector<std::string> paths{};  // in selection order
  std::optional<std::string> primary_path{};
  std::optional<std::string> anchor_path{};
  // The membership test when applying (a captured selection holds the primary path too).
  std::unordered_set<std::string> path_set{};
  bool activate_primary = false;  // select the focused row afterwards
  bool reload_primary = false;    // load the focused file without playing
  bool operator==(const PendingImportSelection&) const = default;
};

// The selection fields of the list, read-only.
struct SelectionView {
  std::span<const db::AssetRowDto> rows;
  const std::unordered_set<std::string>& selected_paths;
  std::span<const std::string> selection_order;
  std::optional<std::size_t> selected_index;
  std::string_view anchor_path;  // empty: none
};

// The selected paths in selection order, then in row order, then the rest in byte order.
std::vector<std::string> ordered_selected_paths(const SelectionView& selection);

// The current selection as a record (the focused row's path joins it), flags clear.
PendingImportSelection capture_path_selection(const SelectionView& selection);

// A stored selection to restore: `path_set` from `paths` only; activates the focus.
PendingImportSelection pending_session_restore_selection(std::vector<std::string> paths,
                                                         std::optional<std::string> primary_path,
                                                         std::optional<std::string> anchor_path);

// What applying a record to the rows gives.
struct AppliedSelection {
  std::unordered_set<std::string> selected_paths{};
  std::vector<std::string> selection_order{};
  std::optional<std::size_t> focused{};
  std::string anchor_path{};
};
AppliedSelection apply_selection_to_rows(const PendingImportSelection& record, std::span<const db::AssetRowDto> rows);

// What a batch action acts on: the ordered selection, else the loaded file, else the
// focused row.
std::vector<std::string> batch_paths(const SelectionView& selection, const std::optional<std::string>& loaded_path);
// What a metadata edit acts on: the ordered selection among the loaded rows, else the
// focused row.
std::vector<std::string> edit_paths(const SelectionView& selection);

// The same file path, compared byte for byte or component by component (repeated
// separators, "." components and a trailing separator do not count).
bool same_file_path(std::string_view a, std::string_view b);

// The first row holding `path` (see same_file_path).
std::optional<std::size_t> row_of_path(std::span<const db::AssetRowDto> rows, std::string_view path);

// For each path, the row holding it, each row taken at most once: the row with exactly that
// path, else the first one left holding the same file (see same_file_path); none when no
// row is left for it.
std::vector<std::optional<std::size_t>> rows_for_paths(std::span<const db::AssetRowDto> rows,
                                                       std::span<const std::string> paths);

}  // namespace quillmar::app
