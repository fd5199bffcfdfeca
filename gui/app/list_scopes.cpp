/*
 * Decides which part of the library the list shows and how that choice is labelled. The scope
 * functions drop the asset filter and the scope lock, set the new scope and chip, and ask for the
 * list anew. A favourites node without search text is the exception: its rows are fetched by path
 * and shown as a fixed list in the node's order. translate_scope_label takes a chip's text apart
 * and puts it into the current language.
 */
#include "gui/app/list_scopes.h"

#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/db/ucs.h"
#include "gui/app/list_reload.h"
#include "gui/app/player_waveform.h"
#include "gui/app/selection.h"
#include "gui/i18n/i18n.h"
#include "gui/models/favourites_groups.h"
#include "gui/models/list_columns.h"
#include "gui/models/list_road.h"
#include "gui/models/path_selection.h"
#include "gui/models/scope_labels.h"

namespace quillmar::app {

namespace {

constexpr std::uint64_t kScopeRows = 100;
constexpr std::string_view kPartSeparator = " · ";

// Goes through ask_for_list and not the bare reload, so the new query counts as freshly asked for
// and a transfer refusal ends. The returned notice is not used.
void reload(QuillmarApp& app, bool preserve_rows) {
  (void)ask_for_list(app, kScopeRows, preserve_rows);
}

// The text after the last of the separators (the whole text without one).
std::string_view last_part(std::string_view text, std::string_view separators) {
  // Each character in separators counts by itself, so a path with mixed slashes such as a\b/c
  // gives c. A text that ends in a separator gives an empty part.
  const std::size_t at = text.find_last_of(separators);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// The favourites list: one row per path, in the order of the paths (a path no row holds
// gets a row of its own from the path).
std::vector<db::AssetRowDto> rows_in_path_order(const std::vector<std::string>& paths,
                                                std::vector<db::AssetRowDto> found) {
  // Each pick is the index of a found row, or nothing. For paths b, x, a and found rows a, b the
  // result is row b, a row made from x, then row a.
  const auto picks = rows_for_paths(found, paths);
  std::vector<db::AssetRowDto> rows;
  rows.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    rows.push_back(picks[i] ? std::move(found[*picks[i]]) : asset_row_from_path(paths[i]));
  }
  return rows;
}

void load_favorite_rows(QuillmarApp& app, const std::vector<std::string>& paths,
                        const std::optional<std::string>& select_path) {
  auto& list = app.list;
  begin_fixed_rows(app);
  // The rows do not come from this query, but a later refresh through reload_current runs
  // list.query, so it has to describe the favourites scope.
  list.query = build_list_query("", list.asset_filter, list.scope.value_or(db::AssetQueryScopeDto{}), list_sort(list.sort_key, list.sort_ascending));
  std::vector<db::AssetRowDto> found;
  if (app.backend) {
    const auto fields = list_engine::visible_columns_need_metadata_fields(list.columns) ? backend::MetadataFields::include
                                                                                       : backend::MetadataFields::omit;
    // The result is used right here and not through a receiver. If the lookup fails, found stays
    // empty and the rows are built from their paths alone.
    if (auto rows = app.backend->query().list_assets_for_paths(paths, fields)) found = std::move(*rows);
  }
  show_fixed_rows(app, rows_in_path_order(paths, std::move(found)));
  if (select_path) {
    // A path that cannot be selected among the rows still gets its waveform requested, so the
    // player can show it.
    if (!select_asset_by_path(app, *select_path)) ensure_waveform(app, *select_path);
    return;
  }
  app.player.player_waveform.reset();
  app.player.player_xray.reset();
}

// Keeps the code and looks its translation up again. For AMBIENCE/FOREST 森林 the scan stops at the
// first byte of 森, the trailing space is trimmed, and the slash splits the code into category and
// subcategory. The old translation after it is dropped.
std::string translate_ucs_rest(std::string_view rest) {
  std::size_t run = 0;
  while (run < rest.size() && static_cast<unsigned char>(rest[run]) < 0x80) ++run;
  std::string_view code = rest.substr(0, run);
  if (run < rest.size()) {
    while (!code.empty() && text::is_ascii_space(code.back())) code.remove_suffix(1);
  }
  const std::string language = i18n::current_language();
  std::string category;
  std::optional<std::string> subcategory;
  std::optional<std::string> translation;
  if (const std::size_t slash = code.find('/'); slash != std::string_view::npos) {
    category = std::string(code.substr(0, slash));
    subcategory = std::string(code.substr(slash + 1));
    translation = ucs::display_subcategory_translation(language, category, *subcategory);
  } else {
    category = std::string(code);
    translation = ucs::display_category_translation(language, category);
  }
  const std::string label = ucs_scope_label(category, subcategory, translation.value_or(""));
  // ucs_scope_label must return a label that starts with the five characters cut off here; they
  // make room for the translated prefix.
  return i18n::translate("UCS") + ": " + label.substr(std::string_view("UCS: ").size());
}

}  // namespace

// The search text and the sort are left as they are, so the list can still be narrowed by a
// search.
void clear_scope(QuillmarApp& app) {
  app.list.scope.reset();
  app.list.asset_filter.reset();
  app.list.scope_label.reset();
  app.road.scope_locked.reset();
  reload(app, false);
}

void scope_by_tag(QuillmarApp& app, std::string_view tag) {
  app.list.asset_filter.reset();
  app.road.scope_locked.reset();
  app.list.scope = backend::QueryService::scope_tag(tag);
  app.list.scope_label = i18n::tf("标签: {}", {tag});
  reload(app, false);
}

void scope_by_mark_color(QuillmarApp& app, std::string_view colour) {
  app.list.asset_filter.reset();
  app.road.scope_locked.reset();
  // A fresh scope replaces the old one whole, so a colour does not add to an earlier tag or
  // directory.
  db::AssetQueryScopeDto scope;
  scope.mark_color = std::string(colour);
  app.list.scope = std::move(scope);
  app.list.scope_label = i18n::tf("标记色: {}", {colour});
  reload(app, false);
}

void scope_by_directory(QuillmarApp& app, std::string_view path) {
  // Leaves before anything is touched, so the chip never names a folder whose reload could not
  // start.
  if (!app.backend) return;
  app.list.asset_filter.reset();
  app.road.scope_locked.reset();
  db::AssetQueryScopeDto scope;
  scope.directory_paths = std::vector<std::string>{std::string(path)};
  app.list.scope = std::move(scope);
  app.list.scope_label = i18n::tf("目录: {}", {last_part(path, "/\\")});
  // Set before the reload, because settle_rows reads it to decide whether the old rows stay on
  // screen until the first page.
  app.list.keep_rows_until_page = true;
  app.list.scope_rows_pending = true;
  app.list.first_load_pending = false;
  reload(app, true);
}

void scope_by_favorite_selecting(QuillmarApp& app, std::string_view node_key,
                                 const std::optional<std::string>& select_path) {
  auto& list = app.list;
  list.asset_filter.reset();
  app.road.scope_locked.reset();
  const std::vector<std::string> paths = sidebar_tree::fav_node_asset_paths(app.sidebar.favorite_tree, node_key);
  db::AssetQueryScopeDto scope;
  scope.history_paths = paths;
  list.scope = std::move(scope);
  list.scope_label = i18n::tf("收藏: {}", {last_part(node_key, "/")});
  list.scope_rows_pending = true;
  list.first_load_pending = false;
  // Search text needs the paged query, with the node's paths as its scope. Without text the rows
  // are loaded directly, which keeps the order of the node's paths.
  if (!text::trim_unicode_white_space(list.search_text).empty()) {
    list.keep_rows_until_page = true;
    reload(app, true);
    if (select_path) {
      // Set after the reload, since advance_query_context clears any pending selection while the
      // reload runs.
      PendingImportSelection pending;
      pending.paths = {*select_path};
      pending.primary_path = *select_path;
      pending.anchor_path = *select_path;
      pending.path_set = {*select_path};
      pending.activate_primary = true;
      app.road.pending_import_selection = std::move(pending);
    }
    return;
  }
  load_favorite_rows(app, paths, select_path);
}

// Trailing slashes are cut before the name is taken: /a/b/ gives b. A path of slashes only has no
// name left, so the whole path becomes the filename.
db::AssetRowDto asset_row_from_path(std::string_view path) {
  db::AssetRowDto row;
  row.id = std::string(path);
  row.path = std::string(path);
  std::string_view rest = path;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  const std::string_view name = last_part(rest, "/\\");
  row.filename = std::string(name.empty() ? path : name);
  return row;
}

std::string translate_scope_label(std::string_view label) {
  if (label.find(kPartSeparator) != std::string_view::npos) {
    std::string out;
    std::size_t from = 0;
    while (true) {
      const std::size_t at = label.find(kPartSeparator, from);
      // The test on from keeps the separator even when the first part translates to an empty text.
      // A part never contains the separator, so the recursion goes one level deep.
      if (!out.empty() || from > 0) out += kPartSeparator;
      out += translate_scope_label(label.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
      if (at == std::string_view::npos) break;
      from = at + kPartSeparator.size();
    }
    return out;
  }
  if (label == "播放历史" || label == "播放历史（本会话暂无）" || label == "check tag") return i18n::translate(label);
  // Only the prefix is translated; what follows is a name such as a folder or a tag and is copied
  // as it is. UCS differs because its remainder carries a translation of its own. A label without
  // a listed prefix is looked up whole.
  for (std::string_view prefix : {"目录", "项目", "群组", "收藏", "标签", "标记色", "UCS"}) {
    const std::string head = std::string(prefix) + ": ";
    if (!label.starts_with(head)) continue;
    const std::string_view rest = label.substr(head.size());
    if (prefix == "UCS") return translate_ucs_rest(rest);
    return i18n::translate(prefix) + ": " + std::string(rest);
  }
  return i18n::translate(label);
}

}  // namespace quillmar::app
