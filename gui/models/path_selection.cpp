/*
 * Carries a row selection across a change of rows, and turns selections into lists of paths to
 * work on. capture_path_selection and pending_session_restore_selection record it as paths, not
 * indexes, and apply_selection_to_rows matches that record against the given rows to rebuild
 * focus, order and anchor. ordered_selected_paths supplies the one order used by capture,
 * batch_paths and edit_paths. These compare paths by exact text, while row_of_path and
 * rows_for_paths also accept different spellings through same_file_path.
 */
#include "gui/models/path_selection.h"

#include <algorithm>
#include <unordered_map>

namespace quillmar::app {

namespace {

using StringSet = std::unordered_set<std::string>;

// Appends `path` when it is selected and not yet taken.
void take(std::vector<std::string>& out, StringSet& seen, const StringSet& selected, const std::string& path) {
  if (selected.contains(path) && seen.insert(path).second) out.push_back(path);
}

std::optional<std::string> focused_path(const SelectionView& selection) {
  // An index past the last row counts as no focus.
  if (!selection.selected_index || *selection.selected_index >= selection.rows.size()) return std::nullopt;
  return selection.rows[*selection.selected_index].path;
}

}  // namespace

std::vector<std::string> ordered_selected_paths(const SelectionView& selection) {
  std::vector<std::string> out;
  if (selection.selected_paths.empty()) return out;
  StringSet seen;
  for (const auto& path : selection.selection_order) take(out, seen, selection.selected_paths, path);
  for (const auto& row : selection.rows) take(out, seen, selection.selected_paths, row.path);
  std::vector<std::string> rest;
  for (const auto& path : selection.selected_paths) {
    if (!seen.contains(path)) rest.push_back(path);
  }
  // These are selected but neither in the recorded order nor among the rows. They come from an
  // unordered set, so sorting makes the result repeatable.
  std::sort(rest.begin(), rest.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

PendingImportSelection capture_path_selection(const SelectionView& selection) {
  PendingImportSelection record;
  record.primary_path = focused_path(selection);
  record.paths = ordered_selected_paths(selection);
  record.path_set = selection.selected_paths;
  // The focused row joins the record even if it was not selected, placed last; without it in
  // path_set, apply_selection_to_rows could not focus it again.
  if (record.primary_path) {
    if (std::find(record.paths.begin(), record.paths.end(), *record.primary_path) == record.paths.end()) {
      record.paths.push_back(*record.primary_path);
    }
    record.path_set.insert(*record.primary_path);
  }
  if (!selection.anchor_path.empty()) record.anchor_path = std::string(selection.anchor_path);
  return record;
}

PendingImportSelection pending_session_restore_selection(std::vector<std::string> paths,
                                                         std::optional<std::string> primary_path,
                                                         std::optional<std::string> anchor_path) {
  PendingImportSelection record;
  // The set is copied from the paths before the move below takes them. Unlike in a capture,
  // primary_path is not added, so it can take focus only if the paths hold it too.
  record.path_set = StringSet(paths.begin(), paths.end());
  record.paths = std::move(paths);
  record.primary_path = std::move(primary_path);
  record.anchor_path = std::move(anchor_path);
  record.activate_primary = true;
  return record;
}

AppliedSelection apply_selection_to_rows(const PendingImportSelection& record, std::span<const db::AssetRowDto> rows) {
  AppliedSelection applied;
  std::vector<std::size_t> collected;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!record.path_set.contains(rows[i].path)) continue;
    collected.push_back(i);
    applied.selected_paths.insert(rows[i].path);
  }
  if (record.primary_path) {
    for (std::size_t i : collected) {
      if (rows[i].path != *record.primary_path) continue;
      applied.focused = i;
      break;
    }
  }
  // When the primary path has no matching row, focus falls to the first row that matched; with no
  // match at all it stays unset.
  if (!applied.focused && !collected.empty()) applied.focused = collected.front();
  StringSet ordered;
  for (const auto& path : record.paths) {
    if (applied.selected_paths.contains(path) && ordered.insert(path).second) applied.selection_order.push_back(path);
  }
  // Rows matched through path_set but absent from the record's paths come last, in row order.
  for (std::size_t i : collected) {
    if (ordered.insert(rows[i].path).second) applied.selection_order.push_back(rows[i].path);
  }
  if (record.anchor_path && applied.selected_paths.contains(*record.anchor_path)) {
    applied.anchor_path = *record.anchor_path;
  } else if (applied.focused) {
    applied.anchor_path = rows[*applied.focused].path;
  }
  return applied;
}

std::vector<std::string> batch_paths(const SelectionView& selection, const std::optional<std::string>& loaded_path) {
  if (!selection.selected_paths.empty()) return ordered_selected_paths(selection);
  if (loaded_path) return {*loaded_path};
  if (auto focused = focused_path(selection)) return {*focused};
  return {};
}

std::vector<std::string> edit_paths(const SelectionView& selection) {
  StringSet loaded;
  for (const auto& row : selection.rows) loaded.insert(row.path);
  std::vector<std::string> out;
  for (auto& path : ordered_selected_paths(selection)) {
    if (loaded.contains(path)) out.push_back(std::move(path));
  }
  // Selected paths without a row are left out here, unlike in batch_paths; if that leaves none,
  // the focused row stands in.
  if (!out.empty()) return out;
  if (auto focused = focused_path(selection)) return {*focused};
  return {};
}

bool same_file_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Component by component: empty components (repeated or trailing separators) and "."
  // do not count; ".." does, and so does a leading root.
  auto components = [](std::string_view text) {
    std::vector<std::string_view> parts;
    // The first part records whether the path is absolute, so "/a" and "a" differ. "/a//b/./" and
    // "/a/b" both give "/", "a", "b", while "a/../b" keeps its ".." and does not equal "b".
    parts.push_back(text.starts_with('/') ? "/" : "");
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('/', start), text.size());
      const std::string_view part = text.substr(start, end - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = end + 1;
    }
    return parts;
  };
  return components(a) == components(b);
}

std::optional<std::size_t> row_of_path(std::span<const db::AssetRowDto> rows, std::string_view path) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (same_file_path(rows[i].path, path)) return i;
  }
  return std::nullopt;
}

std::vector<std::optional<std::size_t>> rows_for_paths(std::span<const db::AssetRowDto> rows,
                                                       std::span<const std::string> paths) {
  // The keys view the rows' own strings, and emplace keeps the first row of a repeated path.
  std::unordered_map<std::string_view, std::size_t> exact;
  for (std::size_t i = 0; i < rows.size(); ++i) exact.emplace(rows[i].path, i);
  std::vector<bool> used(rows.size(), false);
  std::vector<std::optional<std::size_t>> picks;
  picks.reserve(paths.size());
  for (const std::string& path : paths) {
    std::optional<std::size_t> pick;
    if (auto it = exact.find(path); it != exact.end() && !used[it->second]) pick = it->second;
    // Searches only when no unused exact row was found, and a row is given out once. With the
    // single row "/a/b", the paths "/a/b" and "/a/b/" give 0 and nothing, so the result still has
    // one entry per path.
    for (std::size_t i = 0; !pick && i < rows.size(); ++i) {
      if (!used[i] && same_file_path(rows[i].path, path)) pick = i;
    }
    if (pick) used[*pick] = true;
    picks.push_back(pick);
  }
  return picks;
}

}  // namespace quillmar::app
