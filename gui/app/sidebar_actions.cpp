/*
 * Carries out what the user asks of the sidebar and feeds its view each frame. draw_sidebar
 * settles pending changes first, rebuilds the folder tree if it is marked, then gathers
 * application state into one input for the view, which gets a queue for its requests;
 * carry_out_sidebar_request hands a request to its handler through RequestVisitor. Handlers mostly
 * set dirty flags instead of rebuilding rows, and mark a stored key dirty where the change must be
 * kept. Destructive steps are split in two: one function fills the confirmation dialog with an
 * action, and another does the work without asking.
 */
#include "gui/app/sidebar_actions.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/backend_drain.h"
#include "gui/app/list_reload.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/app/stored_ui_values.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/backend/backend_sidebar.h"
#include "gui/i18n/i18n.h"
#include "gui/models/scope_labels.h"
#include "gui/views/sidebar/sidebar_view.h"

namespace quillmar::app {
namespace {

namespace rq = requests;
using session_state::SidebarTabKey;
using sidebar_tree::SidebarPages;

constexpr std::uint64_t kScopeInitialLimit = 100;
constexpr std::string_view kDirectoryOrderKey = "directory-order";

std::string after_last_separator(std::string_view path) { return std::string(sidebar_tree::path_file_name(path)); }

// The list's new scope: the quick filter and the lock go, the list reloads from its top.
void set_scope(QuillmarApp& app, db::AssetQueryScopeDto scope, std::string label, bool preserve_rows = true) {
  // The scope and the asset filter are alternatives: this function drops the filter, and
  // scope_by_ucs drops the scope. A list narrowed by the one would otherwise still be cut down by
  // the other.
  app.list.asset_filter.reset();
  app.road.scope_locked.reset();
  app.list.scope = std::move(scope);
  app.list.scope_label = std::move(label);
  app.list.scope_rows_pending = true;
  app.list.first_load_pending = false;
  ask_for_list(app, kScopeInitialLimit, preserve_rows);
}

void scope_by_directory(QuillmarApp& app, const std::string& path) {
  if (!app.backend) return;
  db::AssetQueryScopeDto scope;
  // One folder goes in as a list of one. The arrow keys, the view's highlight and the moving of
  // folders all read the first entry back as the selected folder.
  scope.directory_paths = std::vector<std::string>{path};
  set_scope(app, std::move(scope), i18n::tf("目录: {}", {after_last_separator(path)}));
}

void scope_by_group(QuillmarApp& app, const std::string& key, const std::string& label) {
  std::vector<std::string> dirs;
  auto tree = app.sidebar.group_tree;
  if (const sidebar_tree::GroupNode* node = sidebar_tree::find_group_node_mut(tree, key)) {
    sidebar_tree::collect_group_source_dirs(*node, dirs);
  }
  // The sort is needed because unique drops only equal neighbours: b, a, b becomes a, b, b and
  // then a, b.
  std::stable_sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  db::AssetQueryScopeDto scope;
  // A key that is not in the tree leaves an empty list here, which is still a set field and not an
  // absent one.
  scope.group_directory_paths = std::move(dirs);
  app.sidebar.selected_tree_key = key;
  set_scope(app, std::move(scope), i18n::tf("群组: {}", {label}));
}

// Narrows by category and subcategory through the asset filter, so it does not use set_scope,
// which would clear that filter. The empty last argument of the label stands where a further text
// could go.
void scope_by_ucs(QuillmarApp& app, const rq::ScopeByUcs& r) {
  if (!app.backend) return;
  app.list.scope.reset();
  app.road.scope_locked.reset();
  db::AssetFilterDto filter;
  filter.category = r.category;
  filter.subcategory = r.subcategory;
  app.list.asset_filter = std::move(filter);
  app.list.scope_label = ucs_scope_label(r.category, r.subcategory, "");
  ask_for_list(app, kScopeInitialLimit, true);
}

// Lists a favourite folder by the paths of its assets, gathered from the tree at this moment. With
// `select` set, that asset is also to become the selection.
void scope_by_favorite(QuillmarApp& app, const std::string& folder_key, const std::optional<std::string>& select) {
  db::AssetQueryScopeDto scope;
  scope.history_paths = sidebar_tree::fav_node_asset_paths(app.sidebar.favorite_tree, folder_key);
  app.sidebar.selected_tree_key = folder_key;
  // The label shows only the last part of the key: "a/b/c" gives "c", and a key without a slash is
  // shown whole.
  const std::size_t cut = folder_key.rfind('/');
  const std::string name = cut == std::string::npos ? folder_key : folder_key.substr(cut + 1);
  set_scope(app, std::move(scope), i18n::tf("收藏: {}", {name}));
  if (select) {
    // set_scope has only asked for the new list, so the asset may not be among the rows yet. The
    // wish is left as a pending selection with one path, which is also the primary one to
    // activate.
    PendingImportSelection pending;
    pending.paths = {*select};
    pending.primary_path = *select;
    pending.path_set = {*select};
    pending.activate_primary = true;
    app.road.pending_import_selection = std::move(pending);
  }
}

void open_project(QuillmarApp& app, const rq::OpenProject& r) {
  db::AssetQueryScopeDto scope;
  scope.project_ids = std::vector<std::string>{r.project_id};
  set_scope(app, std::move(scope), i18n::tf("项目: {}", {r.name}));
}

// Selects the first row with this path among the rows loaded now; if there is none, the selection
// stays as it was.
void select_project_import(QuillmarApp& app, const std::string& path) {
  for (std::size_t i = 0; i < app.list.rows.size(); ++i) {
    if (app.list.rows[i].path == path) {
      select_asset_with_autoplay(app, i, true);
      return;
    }
  }
}

void select_tab(QuillmarApp& app, SidebarTabKey tab) {
  if (app.tabs.sidebar_tab == tab) return;
  app.tabs.sidebar_tab = tab;
  diagnostic_log_commands::record_app_event("ui.sidebar_tab.activate",
                                            {{"tab", std::string(session_state::sidebar_tab_name(tab))}});
  // The tab changes in any case, but the session is marked for saving only if the user wants it
  // remembered and no database change, tab database action or database switch is under way.
  if (app.settings.settings.remember_session_state && !app.library.database_change_pending &&
      !app.jobs.tab_database_action_rx && !app.jobs.db_switch_rx) {
    mark_session_dirty(app);
  }
}

// Folds or unfolds one folder, or its whole subtree, in the stored set of collapsed folders. The
// shown rows are a flattened copy of the tree, so they must be marked as well.
void toggle_directory(QuillmarApp& app, const rq::ToggleDirectory& r) {
  sidebar_tree::apply_sidebar_directory_toggle(app.sidebar.dir_nodes, app.sidebar.collapsed_dirs, r.path,
                                               r.whole_subtree);
  mark_ui_key_dirty(app, sidebar_tree::kLibraryTreeKey);
  app.sidebar.pages.dir_rows_dirty = true;
}

// Each kind of tree has its own set of collapsed keys. An unknown kind returns before the end, so
// nothing is marked for saving. These folds share the chrome key, while those of the folder tree
// are stored under the library tree key.
void toggle_tree_node(QuillmarApp& app, const rq::ToggleTreeNode& r) {
  SidebarArea& s = app.sidebar;
  if (r.kind == "group") {
    sidebar_tree::toggle_sidebar_tree_node(s.collapsed_group_paths, r.key);
    s.pages.group_rows_dirty = true;
  } else if (r.kind == "favorite") {
    sidebar_tree::toggle_sidebar_tree_node(s.collapsed_favorite_folder_paths, r.key);
    s.pages.fav_rows_dirty = true;
  } else if (r.kind == "ucs") {
    sidebar_tree::toggle_sidebar_tree_node(s.collapsed_ucs, r.key);
  } else if (r.kind == "project") {
    sidebar_tree::toggle_sidebar_tree_node(s.collapsed_project_ids, r.key);
    s.pages.project_rows_dirty = true;
  } else {
    return;
  }
  mark_ui_key_dirty(app, sidebar_tree::kChromeKey);
}

// The arrow keys on the folder rows shown.
void directory_key(QuillmarApp& app, rq::DirectoryArrow arrow) {
  SidebarPages& pages = app.sidebar.pages;
  std::vector<sidebar_tree::TreeNode> rows;
  // The keyboard logic gets the rows as they are shown, in their order, so folded or filtered-out
  // folders cannot be reached by an arrow. Only the key and whether there are children are filled
  // in.
  rows.reserve(pages.dir_rows.size());
  for (const auto& row : pages.dir_rows) {
    sidebar_tree::TreeNode node;
    node.key = pages.dir_index.entry(row.index).path;
    node.has_children = row.has_children;
    rows.push_back(std::move(node));
  }
  std::optional<std::string> current;
  if (app.list.scope && app.list.scope->directory_paths && !app.list.scope->directory_paths->empty()) {
    current = app.list.scope->directory_paths->front();
  }
  // A search has a fold set of its own. Folding inside the results therefore leaves the stored
  // folds alone, and the normal tree comes back as it was when the search text is cleared.
  const bool searching = !sidebar_tree::tree_search_query(pages.dir_search_text).empty();
  auto& set = searching ? pages.dir_search_collapsed : app.sidebar.collapsed_dirs;
  const bool current_collapsed = current && set.contains(*current);
  using sidebar_tree::ArrowKey;
  const ArrowKey key = arrow == rq::DirectoryArrow::Up     ? ArrowKey::Up
                       : arrow == rq::DirectoryArrow::Down ? ArrowKey::Down
                       : arrow == rq::DirectoryArrow::Left ? ArrowKey::Left
                                                           : ArrowKey::Right;
  const auto action = sidebar_tree::directory_tree_keyboard_action(
      rows, current ? std::optional<std::string_view>(*current) : std::nullopt, current_collapsed, key);
  using Kind = sidebar_tree::DirectoryTreeKeyAction::Kind;
  switch (action.kind) {
    case Kind::Select:
      scope_by_directory(app, action.path);
      // The keys can choose a folder outside the visible part of the list, so the view is asked to
      // scroll to it.
      pages.scroll_to_selected_directory = true;
      break;
    case Kind::Expand:
    case Kind::Collapse:
      // The set holds the folded folders, so expanding removes a path and collapsing adds one.
      if (action.kind == Kind::Expand) {
        set.erase(action.path);
      } else {
        set.insert(action.path);
      }
      // Search folds are not stored, so only a change to the normal set is marked for saving. The
      // rows are rebuilt in both cases.
      if (!searching) mark_ui_key_dirty(app, sidebar_tree::kLibraryTreeKey);
      pages.dir_rows_dirty = true;
      break;
    case Kind::Nothing: break;
  }
}

// The sidebar's destructive steps ask through the window's one confirmation dialog.
void ask_before(QuillmarApp& app, std::string title, std::string message, std::string confirm_label,
                dialogs::ConfirmationAction action) {
  // There is one slot for a question, so a new one replaces whatever was waiting there. The action
  // travels as data inside the question; nothing is carried out here.
  dialogs::ConfirmationDialog question;
  question.title = std::move(title);
  question.message = std::move(message);
  question.confirm_label = std::move(confirm_label);
  question.action = std::move(action);
  question.destructive = true;
  app.modals.confirmation = std::move(question);
}

// The plan is worked out once and put into the question's action. The numbers and the name the
// user reads thus belong to the same plan that the action carries, even if the ticks change
// meanwhile.
void confirm_merge(QuillmarApp& app) {
  const auto plan = sidebar_tree::plan_project_merge(app.sidebar.projects, app.sidebar.pages.project_merge_selection);
  if (!plan) {
    app.status_message = i18n::translate("请至少选择 2 个项目");
    return;
  }
  ask_before(app, i18n::translate("确认合并项目"),
             i18n::tf("将把 {} 个项目合并到「{}」，合并后这些项目会被删除。是否继续？",
                      {std::to_string(plan->source_ids.size()), plan->target_name}),
             i18n::translate("合并"), dialogs::confirmation_action::MergeProjects{*plan});
}

// std::visit needs an overload for each request type in the variant, so a new type without a
// handler here fails to compile. The visitor keeps only a reference to the application and is made
// anew for each request.
struct RequestVisitor {
  QuillmarApp& app;
  void operator()(const rq::SelectSidebarTab& r) const { select_tab(app, r.tab); }
  void operator()(const rq::ScopeByDirectory& r) const { scope_by_directory(app, r.path); }
  void operator()(const rq::ToggleDirectory& r) const { toggle_directory(app, r); }
  void operator()(const rq::DirectoryKey& r) const {
    // A question, a prompt or a menu waiting holds the keyboard.
    if (app.modals.confirmation || app.text_prompt || app.sidebar.pending_menu) return;
    directory_key(app, r.arrow);
  }
  void operator()(const rq::ScopeByGroup& r) const { scope_by_group(app, r.group_key, r.label); }
  void operator()(const rq::ScopeByUcs& r) const { scope_by_ucs(app, r); }
  void operator()(const rq::ScopeByFavorite& r) const { scope_by_favorite(app, r.folder_key, std::nullopt); }
  void operator()(const rq::SelectFavoriteAsset& r) const {
    // If the asset's folder is already the selected one and the asset is found by its path, only
    // the selection moves. Otherwise the folder is listed first and the asset is selected through
    // the pending selection. The folder test comes first, so a matching row of another scope is
    // not taken.
    if (r.folder_key == app.sidebar.selected_tree_key && select_asset_by_path(app, r.asset_path)) return;
    scope_by_favorite(app, r.folder_key, r.asset_path);
  }
  void operator()(const rq::OpenProject& r) const { open_project(app, r); }
  void operator()(const rq::SelectProjectImport& r) const { select_project_import(app, r.path); }
  void operator()(const rq::ToggleTreeNode& r) const { toggle_tree_node(app, r); }
  void operator()(const rq::StartProjectMerge&) const {
    // A merge needs a source and a target, so with fewer than two projects the mode does not open.
    if (app.sidebar.projects.size() < 2) return;
    app.sidebar.pages.project_merge_mode = true;
    // Ticks from an earlier round must not count in this one.
    app.sidebar.pages.project_merge_selection.clear();
    app.sidebar.pages.project_rows_dirty = true;
    app.status_message = i18n::translate("合并模式已开启，请选择要合并的项目");
  }
  void operator()(const rq::CancelProjectMerge&) const {
    app.sidebar.pages.project_merge_mode = false;
    app.sidebar.pages.project_merge_selection.clear();
    app.sidebar.pages.project_rows_dirty = true;
    app.status_message = i18n::translate("合并已取消");
  }
  void operator()(const rq::ConfirmProjectMerge&) const { confirm_merge(app); }
  // The menu opens from here when the context menus take it; a newer one replaces it.
  void operator()(const rq::OpenSidebarMenu& r) const { app.sidebar.pending_menu = r; }
};

void apply_debug_page(QuillmarApp& app) {
  // The exchange stands first so that the flag is set on the first call even when no page was
  // asked for. From then on the user's own choice of tab is left alone.
  if (std::exchange(app.sidebar.debug_page_applied, true) || !app.debug.sidebar_page) return;
  // The debug page's enum value is the index into this table, so both must keep the same order;
  // index 2, for example, gives the ucs page.
  constexpr SidebarTabKey kPages[] = {SidebarTabKey::library, SidebarTabKey::groups, SidebarTabKey::ucs,
                                      SidebarTabKey::favorites, SidebarTabKey::projects};
  app.tabs.sidebar_tab = kPages[static_cast<int>(*app.debug.sidebar_page)];
}

// A newer snapshot of the sidebar's lists from the background refresh (the drain usually
// took it already this frame).
void take_sidebar_snapshot(QuillmarApp& app) {
  if (!app.backend) return;
  if (auto snapshot = app.backend->sidebar().take_sidebar_snapshot()) apply_sidebar_snapshot(app, std::move(*snapshot));
}

// Once per library whose stored folder state was never set up: as soon as its folders are
// known, everything below the top level starts folded.
void apply_default_collapse(QuillmarApp& app) {
  SidebarArea& s = app.sidebar;
  // With the folders unknown or still empty, the flag stays unset and the next frame tries again.
  // Setting it too early would leave a library that loads later fully unfolded.
  if (s.library_tree_initialized || !s.directories || s.directories->empty()) return;
  const PathSet defaults = default_directory_collapsed_paths(*s.directories);
  const std::size_t before = s.collapsed_dirs.size();
  // The defaults are added to the folds already there, so a folder that is folded by now stays
  // folded.
  s.collapsed_dirs.insert(defaults.begin(), defaults.end());
  s.library_tree_initialized = true;
  // Inserting can only grow the set, so comparing sizes is enough to see a change. With 3 folds, 5
  // defaults and 2 of them already present, the size goes from 3 to 6 and the rows and the stored
  // key are marked.
  if (s.collapsed_dirs.size() != before) {
    s.pages.dir_rows_dirty = true;
    mark_ui_key_dirty(app, sidebar_tree::kLibraryTreeKey);
  }
}

}  // namespace

void rebuild_directory_tree(QuillmarApp& app) {
  SidebarArea& s = app.sidebar;
  const auto start = std::chrono::steady_clock::now();
  std::vector<db::AssetDirectoryDto> from_search;
  // The source is chosen in steps: the folders of a text search if they apply, else the library's
  // folders, else an empty list. The pointer avoids copying the library's list and may lead to the
  // local vector, so it must not outlive this function.
  const std::vector<db::AssetDirectoryDto>* source = s.directories ? &*s.directories : nullptr;
  // The search's folder counts speak of its rows, not of similarity rows shown in their place.
  if (app.list.search_directory_results && !text::trim_unicode_white_space(app.list.search_text).empty() &&
      !similarity_holds_list(app)) {
    for (const auto& [path, count] : *app.list.search_directory_results) {
      from_search.push_back({path, static_cast<std::int64_t>(count)});
    }
    source = &from_search;
  }
  // A static empty list keeps the pointer valid to the end, where its size is logged.
  static const std::vector<db::AssetDirectoryDto> kNone;
  if (source == nullptr) source = &kNone;
  s.dir_nodes = sidebar_tree::build_directory_tree(*source);
  // The user's order is laid over the freshly built tree, level by level from the top, whose
  // parent key is the empty string. It has to be applied again after each build.
  sidebar_tree::apply_directory_order(s.dir_nodes, "", s.directory_order);
  s.folder_tree_dirty = false;
  // Shown rows refer to folders by their index, so new nodes make the old index stale.
  s.pages.dir_index_dirty = true;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  diagnostic_log_commands::record_app_event(
      "sidebar.dir_tree.rebuilt",
      {{"directories", std::to_string(source->size())}, {"elapsed_ms", std::to_string(elapsed.count())}});
}

void draw_sidebar(QuillmarApp& app, requests::RequestQueue& queue) {
  apply_debug_page(app);
  take_sidebar_snapshot(app);
  apply_default_collapse(app);
  SidebarArea& s = app.sidebar;
  // While a text search has not reported its folders yet, the tree keeps what it shows.
  const bool search_waiting = !text::trim_unicode_white_space(app.list.search_text).empty() &&
                              !app.list.search_directory_results && !similarity_holds_list(app);
  // A one-time signal from the search is turned into the tree's own dirty flag, which lasts until
  // a rebuild really happens. If the search is still waiting, the rebuild is put off and not lost.
  if (app.list.search_directories_changed) {
    app.list.search_directories_changed = false;
    s.folder_tree_dirty = true;
  }
  if ((s.folder_tree_dirty || s.dir_nodes.empty()) && !search_waiting) rebuild_directory_tree(app);
  // Nothing is rebuilt here for groups and favourites: a changed tree only means that the rows
  // made from it must be flattened again.
  if (s.group_tree_dirty) {
    s.group_tree_dirty = false;
    s.pages.group_rows_dirty = true;
  }
  if (s.favorite_tree_dirty) {
    s.favorite_tree_dirty = false;
    s.pages.fav_rows_dirty = true;
  }

  // The input holds pointers into the application state, so it is made anew for each frame and
  // must not be kept. The view changes only its own pages and the queue it is given besides.
  views::sidebar::SidebarInput input;
  input.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Main, te_recording(app, style::Page::Main)};
  input.theme = &app.theme.theme;
  input.tab = app.tabs.sidebar_tab;
  input.dir_tree = s.dir_nodes;
  input.has_directories = s.directories && !s.directories->empty();
  input.display_names = &s.directory_display_names;
  input.collapsed_dirs = &s.collapsed_dirs;
  if (app.list.scope && app.list.scope->directory_paths && !app.list.scope->directory_paths->empty()) {
    input.selected_directory = app.list.scope->directory_paths->front();
  }
  if (app.list.scope && app.list.scope->project_ids && !app.list.scope->project_ids->empty()) {
    input.active_project_id = app.list.scope->project_ids->front();
  }
  input.group_tree = s.group_tree;
  input.collapsed_groups = &s.collapsed_group_paths;
  input.favorite_tree = s.favorite_tree;
  input.collapsed_favorites = &s.collapsed_favorite_folder_paths;
  input.selected_tree_key = s.selected_tree_key;
  // The selected index can point past the end after the rows have changed, so it is checked before
  // use; the view then gets no current asset.
  if (app.list.selected_index && *app.list.selected_index < app.list.rows.size()) {
    input.current_asset_path = app.list.rows[*app.list.selected_index].path;
  }
  input.ucs_groups = s.ucs_groups;
  input.collapsed_ucs = &s.collapsed_ucs;
  if (app.list.asset_filter) {
    input.filter_category = app.list.asset_filter->category;
    input.filter_subcategory = app.list.asset_filter->subcategory;
  }
  input.language = i18n::current_language();
  input.projects = s.projects;
  input.collapsed_projects = &s.collapsed_project_ids;
  input.color_marks = &s.tree_color_marks;
  input.directory_tree_focused = s.directory_tree_focused;

  views::sidebar::draw_sidebar_panel(input, s.pages, queue);
  // Taking the measurement out with exchange logs each flattening once, not again in every later
  // frame.
  if (auto flat = std::exchange(s.pages.last_dir_flat, std::nullopt)) {
    diagnostic_log_commands::record_app_event("sidebar.dir_flat.rebuilt",
                                              {{"searching", flat->searching ? "true" : "false"},
                                               {"rows", std::to_string(flat->rows)},
                                               {"elapsed_ms", std::to_string(flat->elapsed_ms)}});
  }
}

void carry_out_sidebar_request(QuillmarApp& app, requests::SidebarRequest request) {
  std::visit(RequestVisitor{app}, request);
}

// Reads folders, tags, projects and categories on the calling thread, without waiting for the
// background snapshot. Without a backend or an open database the old lists stay. The folder tree
// is only marked, and the next draw_sidebar rebuilds it.
void refresh_sidebar_data_now(QuillmarApp& app) {
  if (!app.backend) return;
  const auto& db = app.backend->core().db;
  if (!db) return;
  SidebarArea& s = app.sidebar;
  s.directories = backend::load_directory_tree_with_snapshot(*db);
  s.folder_tree_dirty = true;
  s.asset_tags = backend::load_asset_tags_with_snapshot(*db);
  s.projects = app.backend->library().list_projects();
  s.projects_loaded = true;
  s.pages.project_rows_dirty = true;
  s.ucs_groups = backend::load_ucs_groups_with_snapshot(*db);
}

void confirm_delete_assets(QuillmarApp& app, const std::vector<std::string>& paths, bool move_to_trash) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    // Blank paths are dropped, the others are kept untrimmed, because spaces at the ends may
    // belong to a file name. From "a.wav", " " and "" one path is left, and the question speaks of
    // 1.
    if (!text::trim_unicode_white_space(path).empty()) kept.push_back(path);
  }
  if (kept.empty()) return;
  // The count is made into text before the call: the arguments are evaluated in no fixed order,
  // and one of them moves `kept` away.
  const std::string count = std::to_string(kept.size());
  ask_before(app, i18n::translate("确认删除素材"),
             move_to_trash ? i18n::tf("将把 {} 个原文件移入系统废纸篓，并直接删除对应数据库记录。是否继续？", {count})
                           : i18n::tf("将从数据库直接删除 {} 个素材记录，原文件会保留。此操作不可撤销。", {count}),
             i18n::translate("删除"), dialogs::confirmation_action::DeleteAssets{std::move(kept), move_to_trash});
}

// The trimmed path is used both in the question and in the action, so the user confirms exactly
// the folder that is passed on. A blank path asks nothing.
void confirm_delete_asset_directory(QuillmarApp& app, std::string_view path) {
  const std::string trimmed(text::trim_unicode_white_space(path));
  if (trimmed.empty()) return;
  ask_before(app, i18n::translate("确认删除文件夹数据"),
             i18n::tf("将从数据库直接删除文件夹「{}」及其子目录下的素材记录，原文件会保留。此操作不可撤销。", {trimmed}),
             i18n::translate("删除"), dialogs::confirmation_action::DeleteAssetDirectory{trimmed});
}

void confirm_delete_project(QuillmarApp& app, std::string_view project_id) {
  // The id stands in as the name, so a project no longer in the sidebar's list still gets a
  // readable question.
  std::string name(project_id);
  for (const auto& project : app.sidebar.projects) {
    if (project.id == project_id) name = project.name;
  }
  ask_before(app, i18n::translate("确认删除项目"),
             i18n::tf("将删除项目「{}」及其导入记录，素材文件会保留。是否继续？", {name}), i18n::translate("删除"),
             dialogs::confirmation_action::DeleteProject{std::string(project_id)});
}

// Does the merge at once. On failure it only reports the error: the merge mode and the ticks stay,
// so the user can try again without choosing anew.
void merge_ticked_projects(QuillmarApp& app, const sidebar_tree::MergePlan& plan) {
  if (!app.backend) return;
  const Result<void> merged = app.backend->library().merge_projects(plan.target_id, plan.source_ids);
  if (!merged) {
    app.status_message = "✕ " + i18n::tf("合并失败：{}", {i18n::translate_filled(merged.error())});
    return;
  }
  app.status_message =
      "✓ " + i18n::tf("已成功合并 {} 个项目到「{}」", {std::to_string(plan.source_ids.size()), plan.target_name});
  SidebarPages& pages = app.sidebar.pages;
  pages.project_merge_mode = false;
  pages.project_merge_selection.clear();
  pages.project_rows_dirty = true;
  app.sidebar.projects = app.backend->library().list_projects();
  if (app.list.scope && app.list.scope->project_ids) {
    const auto& ids = *app.list.scope->project_ids;
    // If the list is scoped to a project that was merged away, its id no longer leads anywhere.
    // With sources p2 and p3, a scope of p2 is dropped and the list reloads without a scope, and
    // the old rows are not preserved.
    const bool merged_away = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
      return std::find(plan.source_ids.begin(), plan.source_ids.end(), id) != plan.source_ids.end();
    });
    if (merged_away) {
      app.list.scope.reset();
      app.list.scope_label.reset();
      reload_list_with_initial_limit_and_row_preservation(app, kScopeInitialLimit, false);
    }
  }
}

// Deletes without a question, which confirm_delete_project asks beforehand, and then reads the
// project list again so that the sidebar follows the library.
void delete_project_now(QuillmarApp& app, std::string_view project_id) {
  if (!app.backend) return;
  app.backend->library().delete_project(project_id);
  app.sidebar.projects = app.backend->library().list_projects();
  app.sidebar.pages.project_rows_dirty = true;
}

// Moves the first folder of the current scope among its siblings by `delta` places, by swapping
// two names. With A, B, C, a scope on B and a delta of -1, position 1 and target 0 are swapped and
// the order becomes B, A, C.
void move_active_directory(QuillmarApp& app, int delta) {
  if (!app.list.scope || !app.list.scope->directory_paths || app.list.scope->directory_paths->empty()) return;
  const std::string path = app.list.scope->directory_paths->front();
  const auto name = sidebar_tree::dir_name_of(app.sidebar.dir_nodes, path);
  if (!name) return;
  auto siblings = sidebar_tree::find_sibling_names_inner(app.sidebar.dir_nodes, "", path);
  if (!siblings) return;
  auto& [parent, names] = *siblings;
  const auto at = std::find(names.begin(), names.end(), *name);
  if (at == names.end()) return;
  // Signed numbers let a step up from position 0 give -1, which the range test below catches; an
  // unsigned one would wrap to a huge value. At either end the folder stays where it is.
  const auto position = static_cast<long>(at - names.begin());
  const long target = position + delta;
  if (target < 0 || target >= static_cast<long>(names.size())) return;
  std::swap(names[static_cast<std::size_t>(position)], names[static_cast<std::size_t>(target)]);
  // The whole order of the siblings is stored under their parent, not just the two names that
  // moved. The tree on screen changes with the next rebuild.
  app.sidebar.directory_order[parent] = std::move(names);
  app.sidebar.folder_tree_dirty = true;
  mark_ui_key_dirty(app, kDirectoryOrderKey);
}

namespace {
// Lends the given folder to move_active_directory as the scope and puts the user's own scope back
// afterwards. The scope is set directly and not through set_scope, so the list does not reload and
// its label stays.
void move_directory(QuillmarApp& app, std::string_view path, int delta) {
  auto saved = app.list.scope;
  db::AssetQueryScopeDto scope;
  scope.directory_paths = std::vector<std::string>{std::string(path)};
  app.list.scope = std::move(scope);
  move_active_directory(app, delta);
  app.list.scope = std::move(saved);
}
}  // namespace

void move_directory_up(QuillmarApp& app, std::string_view path) { move_directory(app, path, -1); }
void move_directory_down(QuillmarApp& app, std::string_view path) { move_directory(app, path, +1); }

}  // namespace quillmar::app
