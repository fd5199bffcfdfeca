/*
 * Treats a sound's tags as one comma-joined text: an edit splits it, changes the list, joins it
 * again and sends the whole text to the library. The rows in app.list.rows are copies kept in step
 * by hand, so an action calls its write function first and touches the row only when that answers
 * true. Tag edits then ask the sidebar for a new snapshot and clear the inspector's details, while
 * a colour mark updates just the row. Without a backend the writes answer true and the edits live
 * in the rows alone.
 */
#include "gui/app/supertag_actions.h"

#include <fmt/format.h>


#include "core/annotations/asset_marks.h"
#include "core/annotations/asset_tags.h"
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "gui/app/app_state.h"
#include "gui/app/inspector_panel.h"
#include "gui/app/selection.h"
#include "gui/backend/backend.h"
#include "gui/i18n/i18n.h"
#include "gui/models/results_list.h"
#include "gui/models/supertag_config.h"

namespace quillmar::app {
namespace {

std::string joined(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& tag : tags) {
    if (!out.empty()) out += ',';
    out += tag;
  }
  return out;
}

// The pointer leads into app.list.rows, so it must not be kept across anything that reloads or
// resizes the list. Null when the sound is not among the loaded rows.
db::AssetRowDto* loaded_row(QuillmarApp& app, std::string_view path) {
  for (auto& row : app.list.rows) {
    if (row.path == path) return &row;
  }
  return nullptr;
}

const db::AssetRowDto* loaded_row(const QuillmarApp& app, std::string_view path) {
  for (const auto& row : app.list.rows) {
    if (row.path == path) return &row;
  }
  return nullptr;
}

void show_write_failure(QuillmarApp& app, std::string_view message, const std::string& reason) {
  app.search_notice = i18n::tf(message, {reason});
}

}  // namespace

std::pair<std::string, std::string> split_tag_path(std::string_view path) {
  // Later slashes stay in the tag: "fx/rain/heavy" gives "fx" and "rain/heavy".
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

bool super_tag_contains(std::string_view value, std::string_view tag) {
  const std::string wanted = text::trimmed(tag);
  if (wanted.empty()) return false;
  for (const auto& t : asset_list::split_super_tags(value)) {
    if (t == wanted) return true;
  }
  return false;
}

std::optional<std::string> super_tag_value_without(std::string_view value, std::string_view tag) {
  const std::string wanted = text::trimmed(tag);
  if (wanted.empty()) return std::nullopt;
  auto tags = asset_list::split_super_tags(value);
  // The count tells a missing tag from a list that became empty: "a,b,a" without "a" gives "b",
  // "a" without "a" gives an empty text, and "b" without "a" gives none.
  const auto removed = std::erase(tags, wanted);
  if (removed == 0) return std::nullopt;
  return joined(tags);
}

std::string stored_mark_color(std::string_view colour) {
  // The length check leaves short forms alone whatever normalize_hex makes of them: "#ff8800" is
  // stored as "#FF8800", but "#f80" stays as given.
  if (auto hex = supertag_config::normalize_hex(colour); hex && text::trimmed(colour).size() == 7) return *hex;
  return std::string(colour);
}

bool write_asset_supertags(QuillmarApp& app, std::string_view path, std::string_view value) {
  if (!app.backend) return true;
  auto written = db::set_asset_supertags(*app.backend->core().db, path, value);
  if (!written) {
    show_write_failure(app, "保存标签失败：{}", written.error());
    return false;
  }
  return true;
}

bool write_asset_mark_color(QuillmarApp& app, std::string_view path, std::string_view colour) {
  if (!app.backend) return true;
  auto written = db::set_asset_mark_color(*app.backend->core().db, path, colour);
  if (!written) {
    show_write_failure(app, "保存颜色标记失败：{}", written.error());
    return false;
  }
  return true;
}

bool selected_has_tag(const QuillmarApp& app, std::string_view tag) {
  const auto paths = selected_asset_paths_for_edit(app);
  if (paths.empty()) return false;
  for (const auto& path : paths) {
    const auto* row = loaded_row(app, path);
    // A selected sound with no loaded row counts as not carrying the tag.
    if (!row || !row->super_tag || !super_tag_contains(*row->super_tag, tag)) return false;
  }
  return true;
}

void tag_selected_asset(QuillmarApp& app, std::string_view tag) {
  const std::string wanted = text::trimmed(tag);
  if (wanted.empty()) return;
  const auto paths = selected_asset_paths_for_edit(app);
  if (paths.empty()) return;
  std::vector<std::string> current;
  current.reserve(paths.size());
  bool all_carry = true;
  // The whole selection is read before anything is written, because a single sound without the tag
  // turns the action from removing into adding. With "a" and "a,b" and the tag "b", the first
  // becomes "a,b" and the second needs no write; run again, both carry it and both become "a".
  for (const auto& path : paths) {
    const auto* row = loaded_row(app, path);
    current.push_back(row && row->super_tag ? *row->super_tag : std::string());
    if (!super_tag_contains(current.back(), wanted)) all_carry = false;
  }
  std::vector<std::pair<std::string, std::string>> changes;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string next;
    if (all_carry) {
      next = super_tag_value_without(current[i], wanted).value_or("");
    } else {
      auto tags = asset_list::split_super_tags(current[i]);
      if (std::find(tags.begin(), tags.end(), wanted) == tags.end()) tags.push_back(wanted);
      next = joined(tags);
    }
    if (next != current[i]) changes.emplace_back(paths[i], std::move(next));
  }
  if (changes.empty()) return;
  bool any_written = false;
  // A refused write skips its own sound and the others still go through; a later refusal replaces
  // the earlier one on the notice line.
  for (const auto& [path, value] : changes) {
    // Only what the library took shows on the row.
    if (!write_asset_supertags(app, path, value)) continue;
    any_written = true;
    for (auto& row : app.list.rows) {
      if (row.path == path) row.super_tag = value;
    }
  }
  if (any_written && app.backend) app.backend->sidebar().spawn_sidebar_snapshot_refresh();
  // The inspector reads the shown sound again, so its rows show what the library holds.
  if (any_written) clear_inspector_details(app);
}

bool remove_asset_supertag(QuillmarApp& app, std::string_view path, std::string_view tag) {
  auto* row = loaded_row(app, path);
  if (!row) return false;
  const auto next = super_tag_value_without(row->super_tag.value_or(""), tag);
  if (!next) return false;
  if (!write_asset_supertags(app, path, *next)) return false;
  if (app.backend) app.backend->sidebar().spawn_sidebar_snapshot_refresh();
  // Taking off the last tag leaves an empty text on the row, not an absent value.
  row->super_tag = *next;
  clear_inspector_details(app);
  return true;
}

bool set_selected_asset_mark_color(QuillmarApp& app, std::string_view colour) {
  if (!app.list.selected_index || *app.list.selected_index >= app.list.rows.size()) return false;
  const std::string path = app.list.rows[*app.list.selected_index].path;
  const std::string stored = stored_mark_color(colour);
  if (!write_asset_mark_color(app, path, stored)) return false;
  // Here an empty colour does become an absent value, so the row shows no mark.
  if (auto* row = loaded_row(app, path)) row->mark_color = stored.empty() ? std::nullopt : std::optional<std::string>(stored);
  return true;
}

}  // namespace quillmar::app
