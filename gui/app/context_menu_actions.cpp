#include "gui/app/context_menu_actions.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/ai_voice/model_status.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/account_forms.h"
#include "gui/app/account_session.h"
#include "gui/app/action_notices.h"
#include "gui/app/channel_previews.h"
#include "gui/app/database_actions.h"
#include "gui/app/translation_driver.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/import_flow.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_reload.h"
#include "gui/app/list_scopes.h"
#include "gui/app/player_waveform.h"
#include "gui/app/saved_tabs.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/app/similarity_driver.h"
#include "gui/app/sidebar_actions.h"
#include "gui/app/subtitle_driver.h"
#include "gui/app/tab_database_switch.h"
#include "gui/i18n/i18n.h"
#include "gui/models/directory_tree.h"
#include "gui/models/favourites_groups.h"
#include "gui/models/sidebar_state.h"
#include "gui/app/context_menu_columns.h"
#include "gui/app/context_menu_tag_actions.h"
#include "gui/widgets/column_chooser.h"
#include "gui/widgets/context_menu_card.h"
#include "gui/widgets/glass_surface.h"

namespace quillmar::app {
namespace {

namespace cm = context_menu;
using cm::ActKind;
using cm::MenuKind;

bool menu_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

template <class Shape>
const Shape* target_as(const cm::MenuTarget& target) {
  return std::get_if<Shape>(&target);
}

bool is_entry(const cm::Act& act, std::string_view label) { return act.kind == ActKind::Entry && act.label == label; }

std::string after_last_slash(std::string_view id) {
  const std::size_t cut = id.find_last_of('/');
  return std::string(cut == std::string_view::npos ? id : id.substr(cut + 1));
}

void open_prompt(QuillmarApp& app, TextPromptKind kind, std::string_view title, std::string target,
                 std::string initial) {
  TextPrompt prompt;
  prompt.kind = kind;
  prompt.title = i18n::translate(title);
  prompt.target = std::move(target);
  prompt.text = std::move(initial);
  app.text_prompt = std::move(prompt);
}

void menu_notice(QuillmarApp& app, std::string_view source) { app.search_notice = i18n::translate(source); }

// Colour marks of the sidebar's trees: only a palette entry that reads as a colour is kept.
void tree_colour_mark(QuillmarApp& app, std::string_view prefix, std::string_view id, const cm::Act& act) {
  const std::string key = tree_color_mark_key(prefix, id);
  if (act.kind == ActKind::ClearColor) {
    app.sidebar.tree_color_marks.erase(key);
  } else if (act.kind == ActKind::Color) {
    const auto& palette = app.supertag.color_palette;
    if (act.index >= palette.size()) return;
    const auto colour = sidebar_tree::parse_hex(palette[act.index]);
    if (!colour) return;
    app.sidebar.tree_color_marks[key] = *colour;
  } else {
    return;
  }
  mark_ui_key_dirty(app, sidebar_tree::kTreeColorMarksKey);
}

// The sounds' own mark colour, written through the backend for every selected sound.
bool asset_mark_colour(QuillmarApp& app, const cm::Act& act) {
  if (!app.backend) return false;
  std::string colour;
  if (act.kind == ActKind::Color) {
    const auto& palette = app.supertag.color_palette;
    if (act.index >= palette.size() || !sidebar_tree::parse_hex(palette[act.index])) return false;
    colour = palette[act.index];
  }
  for (const std::string& path : selected_batch_paths(app)) app.backend->library().set_mark_color(path, colour);
  return true;
}

void apply_favorite_tree_change(QuillmarApp& app, std::string_view id, bool removed) {
  auto inside = [&](const std::string& key) {
    return key == id || (key.size() > id.size() && key.compare(0, id.size(), id) == 0 && key[id.size()] == '/');
  };
  if (removed) {
    std::erase_if(app.sidebar.collapsed_favorite_folder_paths, inside);
    std::erase_if(app.sidebar.pages.fav_search_collapsed, inside);
  }
  mark_ui_key_dirty(app, sidebar_tree::kFavoriteTreeKey);
  app.sidebar.pages.fav_rows_dirty = true;
  const std::string& selected = app.sidebar.selected_tree_key;
  if (app.tabs.sidebar_tab == session_state::SidebarTabKey::favorites && !selected.empty() && inside(selected)) {
    if (removed) {
      app.sidebar.selected_tree_key.clear();
      clear_scope(app);
    } else {
      scope_by_favorite_selecting(app, std::string(selected), std::nullopt);
    }
  }
}

bool file_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  if (is_entry(act, "平铺布局")) return set_list_layout(app, "grid"), false;
  if (is_entry(act, "列表布局")) return set_list_layout(app, "list"), false;
  const auto* asset = target_as<cm::target::Asset>(target);
  if (!asset) return false;
  const std::string& path = asset->path;
  if (act.kind == ActKind::Color || act.kind == ActKind::ClearColor) return asset_mark_colour(app, act);
  if (act.kind == ActKind::AddToFavorite) {
    std::vector<std::pair<std::string, std::string>> folders;
    sidebar_tree::flatten_fav_folders(app.sidebar.favorite_tree, {}, folders);
    if (act.index >= folders.size()) return false;
    bool added = false;
    for (const std::string& p : selected_batch_paths(app))
      added = sidebar_tree::add_asset_to_fav(app.sidebar.favorite_tree, folders[act.index].first, p) || added;
    if (added) {
      mark_ui_key_dirty(app, sidebar_tree::kFavoriteTreeKey);
      app.sidebar.pages.fav_rows_dirty = true;
    }
    return false;
  }
  if (is_entry(act, "新建收藏夹")) {
    // The first favourites folder, made from the sound's own menu, holds the sounds at once.
    std::vector<std::string> paths = selected_batch_paths(app);
    if (paths.empty()) paths.push_back(path);
    open_prompt(app, TextPromptKind::AddFavorite, "新建收藏夹", {}, {});
    app.text_prompt->paths = std::move(paths);
    return false;
  }
  if (act.kind != ActKind::Entry) return false;
  const std::string& label = act.label;
  if (label == "打开文件位置") {
    reveal_library_path(app, path);
  } else if (label == "查找相似素材") {
    start_similarity_search(app, path);
  } else if (label == "同文件夹") {
    const std::string folder = cm::same_folder_directory(path);
    if (!folder.empty()) scope_by_directory(app, folder);
  } else if (label == "重建波形") {
    rebuild_waveform(app, path);
  } else if (label == "MS 解码") {
    play_ms_decode(app, path);
  } else if (label == "合并为多声道") {
    merge_selected_as_multichannel(app, path);
  } else if (label == "导入到 DAW") {
    start_daw_import(app);
  } else if (label == "取消导入") {
    cancel_daw_import(app);
  } else if (label == "重试失败项") {
    retry_failed_daw_import(app);
  } else if (label == "复制失败报告") {
    copy_daw_import_failure_report(app);
  } else if (label == "生成字幕") {
    generate_subtitles_for_path(app, path);
  } else if (label == "停止字幕批处理") {
    cancel_subtitle_batch(app);
  } else if (label == "复制字幕失败报告") {
    copy_subtitle_failure_report(app);
  } else if (label == "翻译文件名") {
    open_selected_filename_translation(app);
  } else if (label == "删除数据(不删除文件)") {
    confirm_delete_assets(app, selected_batch_paths(app), false);
  } else if (label == "删除文件(从磁盘删除)") {
    confirm_delete_assets(app, selected_batch_paths(app), true);
  }
  return false;
}

bool directory_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  auto& pages = app.sidebar.pages;
  if (is_entry(act, "搜索目录")) {
    open_prompt(app, TextPromptKind::SetDirectorySearch, "搜索目录", {}, pages.dir_search_text);
    return false;
  }
  if (is_entry(act, "折叠所有")) {
    if (!menu_blank(pages.dir_search_text)) {
      sidebar_tree::collect_collapsible(app.sidebar.dir_nodes, pages.dir_search_collapsed);
    } else {
      sidebar_tree::collect_collapsible(app.sidebar.dir_nodes, app.sidebar.collapsed_dirs);
      mark_ui_key_dirty(app, sidebar_tree::kLibraryTreeKey);
    }
    pages.dir_rows_dirty = true;
    return false;
  }
  const auto* dir = target_as<cm::target::Directory>(target);
  if (!dir) return false;
  if (act.kind == ActKind::Color || act.kind == ActKind::ClearColor) {
    tree_colour_mark(app, "library", dir->path, act);
  } else if (act.kind == ActKind::BookmarkToGroup) {
    // The group is named by id: a position could point at another group once either list
    // is filtered differently.
    auto& groups = app.sidebar.group_tree;
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id == act.id; });
    if (group == groups.end()) return false;
    sidebar_tree::DirChain chain = sidebar_tree::bookmark_directory_chain(app.sidebar.dir_nodes, dir->path);
    for (auto& [name, path] : chain) {
      const auto custom = app.sidebar.directory_display_names.find(path);
      if (custom != app.sidebar.directory_display_names.end() && !menu_blank(custom->second)) name = custom->second;
    }
    sidebar_tree::insert_bookmarked_directory(*group, chain);
    mark_ui_key_dirty(app, sidebar_tree::kGroupTreeKey);
    pages.group_rows_dirty = true;
  } else if (is_entry(act, "重命名文件夹")) {
    const auto custom = app.sidebar.directory_display_names.find(dir->path);
    std::string initial = custom != app.sidebar.directory_display_names.end() ? custom->second
                                                                                : after_last_slash(dir->path);
    open_prompt(app, TextPromptKind::RenameFolderDisplay, "重命名文件夹（仅显示）", dir->path, std::move(initial));
  } else if (is_entry(act, "打开文件夹位置")) {
    reveal_library_path(app, dir->path);
  } else if (is_entry(act, "上移")) {
    move_directory_up(app, dir->path);
  } else if (is_entry(act, "下移")) {
    move_directory_down(app, dir->path);
  } else if (is_entry(act, "从数据库删除文件夹")) {
    confirm_delete_asset_directory(app, dir->path);
  }
  return false;
}

void project_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  if (is_entry(act, "折叠所有")) {
    for (const auto& project : app.sidebar.projects) app.sidebar.collapsed_project_ids.insert(project.id);
    mark_ui_key_dirty(app, sidebar_tree::kChromeKey);
    app.sidebar.pages.project_rows_dirty = true;
    return;
  }
  const auto* project = target_as<cm::target::Project>(target);
  if (!project) return;
  if (act.kind == ActKind::Color || act.kind == ActKind::ClearColor) {
    tree_colour_mark(app, "project", project->id, act);
  } else if (is_entry(act, "重命名项目")) {
    const auto& projects = app.sidebar.projects;
    const auto listed = std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.id == project->id; });
    open_prompt(app, TextPromptKind::RenameProject, "重命名项目", project->id,
                listed != projects.end() ? listed->name : std::string());
  } else if (is_entry(act, "删除项目")) {
    // Asked first, like every other deletion.
    confirm_delete_project(app, project->id);
  }
}

// The projects page shows a change to the records at once; the list and the rest of the
// sidebar follow through the refresh.
void show_changed_projects(QuillmarApp& app) {
  app.sidebar.projects = app.backend->library().list_projects();
  app.sidebar.pages.project_rows_dirty = true;
  refresh_data(app);
}

// Removes one transfer from a project's records, written at once.
void project_import_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  const auto* record = target_as<cm::target::ProjectImport>(target);
  if (!record || !is_entry(act, "从项目记录移除")) return;
  if (!app.backend) return menu_notice(app, "项目记录后端不可用");
  auto removed = app.backend->library().delete_project_import(record->project_id, record->source, record->imported);
  if (!removed) {
    app.search_notice = i18n::tf("从项目记录移除失败：{}", {i18n::translate_filled(removed.error())});
    return;
  }
  show_changed_projects(app);
  menu_notice(app, "已从项目记录移除");
}

void ucs_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  if (is_entry(act, "搜索 UCS"))
    return open_prompt(app, TextPromptKind::SetUcsSearch, "搜索 UCS", {}, app.sidebar.pages.ucs_search_text);
  if (is_entry(act, "折叠所有")) {
    for (const auto& group : app.sidebar.ucs_groups)
      if (!group.subcategories.empty()) app.sidebar.collapsed_ucs.insert(group.category);
    mark_ui_key_dirty(app, sidebar_tree::kChromeKey);
    return;
  }
  if (const auto* ucs = target_as<cm::target::Ucs>(target)) tree_colour_mark(app, "ucs", ucs->key, act);
}

void group_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  auto& pages = app.sidebar.pages;
  if (is_entry(act, "搜索群组"))
    return open_prompt(app, TextPromptKind::SetGroupSearch, "搜索群组", {}, pages.group_search_text);
  if (is_entry(act, "折叠所有")) {
    std::vector<std::string> ids;
    collect_collapsible_groups(app.sidebar.group_tree, {}, ids);
    if (!menu_blank(pages.group_search_text)) {
      pages.group_search_collapsed.insert(ids.begin(), ids.end());
    } else {
      app.sidebar.collapsed_group_paths.insert(ids.begin(), ids.end());
      mark_ui_key_dirty(app, sidebar_tree::kChromeKey);
    }
    pages.group_rows_dirty = true;
    return;
  }
  const auto* group = target_as<cm::target::Group>(target);
  if (is_entry(act, "新建子文件夹")) {
    if (group) return open_prompt(app, TextPromptKind::AddGroup, "新建子文件夹", group->id, {});
    return open_prompt(app, TextPromptKind::AddGroup, "新建分组", {}, {});
  }
  if (!group) return;
  if (is_entry(act, "重命名")) return open_prompt(app, TextPromptKind::RenameGroup, "重命名分组", group->id, after_last_slash(group->id));
  if (act.kind == ActKind::Color || act.kind == ActKind::ClearColor) {
    tree_colour_mark(app, "group", group->id, act);
  } else if (is_entry(act, "删除") && sidebar_tree::delete_group_node(app.sidebar.group_tree, group->id)) {
    mark_ui_key_dirty(app, sidebar_tree::kGroupTreeKey);
    pages.group_rows_dirty = true;
  }
}

void favorite_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  auto& pages = app.sidebar.pages;
  if (is_entry(act, "搜索收藏夹"))
    return open_prompt(app, TextPromptKind::SetFavoriteSearch, "搜索收藏夹", {}, pages.fav_search_text);
  if (is_entry(act, "折叠所有")) {
    std::vector<std::string> ids;
    collect_collapsible_favorites(app.sidebar.favorite_tree, {}, ids);
    if (!menu_blank(pages.fav_search_text)) {
      pages.fav_search_collapsed.insert(ids.begin(), ids.end());
    } else {
      app.sidebar.collapsed_favorite_folder_paths.insert(ids.begin(), ids.end());
      mark_ui_key_dirty(app, sidebar_tree::kChromeKey);
    }
    pages.fav_rows_dirty = true;
    return;
  }
  if (is_entry(act, "新建收藏夹")) return open_prompt(app, TextPromptKind::AddFavorite, "新建收藏夹", {}, {});
  if (const auto* folder = target_as<cm::target::Favorite>(target)) {
    if (is_entry(act, "新建子收藏夹")) open_prompt(app, TextPromptKind::AddFavorite, "新建子收藏夹", folder->id, {});
    if (is_entry(act, "重命名"))
      open_prompt(app, TextPromptKind::RenameFavorite, "重命名收藏夹", folder->id, after_last_slash(folder->id));
    if (is_entry(act, "移除") && sidebar_tree::delete_fav_node(app.sidebar.favorite_tree, folder->id))
      apply_favorite_tree_change(app, folder->id, true);
  } else if (const auto* sound = target_as<cm::target::FavoriteAsset>(target)) {
    if (is_entry(act, "移出收藏夹") &&
        sidebar_tree::remove_asset_from_fav(app.sidebar.favorite_tree, sound->folder_id, sound->path))
      apply_favorite_tree_change(app, sound->folder_id, false);
  }
}

void library_tab_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  const auto* tab = target_as<cm::target::LibraryTab>(target);
  const std::size_t tab_index = tab ? tab->index : app.tabs.active_tab;
  const auto& saved = app.tabs.saved_library_tabs;
  switch (act.kind) {
    case ActKind::ApplySavedTab: apply_saved_library_tab_to(app, tab_index, act.index); return;
    case ActKind::RenameSavedTab:
      if (act.index < saved.size())
        open_prompt(app, TextPromptKind::RenameSavedLibraryTab, "重命名保存的标签", saved[act.index].id,
                    saved[act.index].name);
      return;
    case ActKind::DeleteSavedTab:
      confirm_delete_saved_library_tab(app, act.index);
      return;
    case ActKind::Entry: break;
    default: return;
  }
  if (act.label == "选择标签") return menu_notice(app, "还没有保存的标签。");
  if (!tab) return;
  const std::string& label = act.label;
  if (label == "关闭标签") close_library_tab(app, tab->index);
  else if (label == "关闭其他标签") close_other_library_tabs(app, tab->index);
  else if (label == "关闭全部标签") close_all_library_tabs(app);
  else if (label == "重命名标签") {
    if (tab->index < app.tabs.tab_titles.size())
      open_prompt(app, TextPromptKind::RenameLibraryTab, "重命名标签页", std::to_string(tab->index),
                  app.tabs.tab_titles[tab->index]);
  }
  else if (label == "重命名为搜索关键词") rename_library_tab_to_search(app, tab->index);
  else if (label == "重命名为筛选条件") rename_library_tab_to_filter(app, tab->index);
  else if (label == "保存标签") save_library_tab(app, tab->index);
}

void database_action(QuillmarApp& app, const cm::Act& act) {
  namespace da = backend::database_action;
  const auto& list = app.library.databases;
  if (act.kind == ActKind::DatabaseSelect || act.kind == ActKind::DatabaseDelete) {
    if (act.index >= list.size()) return;
    const db::DatabaseInfoDto& d = list[act.index];
    const bool in_use = d.is_current || d.name == app.library.current_database_name;
    if (act.kind == ActKind::DatabaseSelect) {
      if (!in_use) {
        spawn_db_switch_with_tab_action(app, d.name, std::nullopt);
      } else {
        app.search_notice = i18n::tf("当前已使用数据库「{}」。", {d.name});
      }
    } else if (in_use) {
      app.modals.notice = dialogs::NoticeDialog{
          i18n::translate("无法删除数据库"),
          i18n::tf("数据库「{}」当前正在使用，不可以删除。请先切换到其他数据库后再删除。", {d.name}),
          i18n::translate("我知道了")};
    } else {
      confirm_delete_database(app, d.name);
    }
    return;
  }
  if (act.kind != ActKind::Entry) return;
  const std::string& label = act.label;
  if (label == "导入文件夹…") choose_folders_to_import(app);
  else if (label == "刷新数据库") start_database_action(app, da::Refresh{});
  else if (label == "打开数据库位置…") start_database_action(app, da::OpenDirectory{});
  else if (label == "导出状态 CSV…") start_database_action(app, da::ExportCsv{});
  else if (label == "导入状态 CSV…") confirm_import_database_csv(app);
  else if (label == "新建数据库…") prompt_create_database(app);
  else if (label == "恢复已删除数据库…") open_database_recovery_dialog(app, true);
  else if (label == "重命名数据库…") {
    if (menu_blank(app.library.current_database_name)) return menu_notice(app, "没有可重命名的当前数据库。");
    prompt_rename_database(app);
  } else if (label == "元数据写入文件") {
    std::vector<std::string> paths = selected_batch_paths(app);
    if (paths.empty()) return menu_notice(app, "请先选择要写入元数据的素材。");
    start_database_action(app, da::WriteMetadata{std::move(paths)});
  }
}

}  // namespace

void confirm_context_menu_prompt(QuillmarApp& app, const TextPrompt& prompt, const std::string& text) {
  auto& sidebar = app.sidebar;
  switch (prompt.kind) {
    case TextPromptKind::AddGroup:
    case TextPromptKind::RenameGroup: {
      const bool changed = prompt.kind == TextPromptKind::AddGroup
                               ? sidebar_tree::add_group_child(sidebar.group_tree, prompt.target, text)
                               : sidebar_tree::rename_group_node(sidebar.group_tree, prompt.target, text);
      if (!changed) return;
      mark_ui_key_dirty(app, sidebar_tree::kGroupTreeKey);
      sidebar.pages.group_rows_dirty = true;
      return;
    }
    case TextPromptKind::AddFavorite:
    case TextPromptKind::RenameFavorite: {
      const bool changed = prompt.kind == TextPromptKind::AddFavorite
                               ? sidebar_tree::add_fav_child(sidebar.favorite_tree, prompt.target, text)
                               : sidebar_tree::rename_fav_node(sidebar.favorite_tree, prompt.target, text);
      if (!changed) return;
      // A top-level folder is added last; the prompt's sounds go into it.
      if (prompt.kind == TextPromptKind::AddFavorite && prompt.target.empty()) {
        const std::string folder = sidebar.favorite_tree.back().name;
        for (const std::string& path : prompt.paths) sidebar_tree::add_asset_to_fav(sidebar.favorite_tree, folder, path);
      }
      mark_ui_key_dirty(app, sidebar_tree::kFavoriteTreeKey);
      sidebar.pages.fav_rows_dirty = true;
      return;
    }
    case TextPromptKind::RenameFolderDisplay:
      if (text.empty()) {
        sidebar.directory_display_names.erase(prompt.target);
      } else {
        sidebar.directory_display_names[prompt.target] = text;
      }
      mark_ui_key_dirty(app, sidebar_tree::kDirectoryDisplayNamesKey);
      sidebar.pages.dir_rows_dirty = true;
      sidebar.pages.dir_index_dirty = true;
      return;
    case TextPromptKind::RenameLibraryTab: {
      const std::size_t index = std::strtoull(prompt.target.c_str(), nullptr, 10);
      if (!prompt.target.empty() && index < app.tabs.tab_ids.size()) rename_library_tab(app, index, text);
      return;
    }
    case TextPromptKind::RenameSavedLibraryTab: rename_saved_library_tab(app, prompt.target, text); return;
    case TextPromptKind::RenameProject: {
      if (!app.backend) return;
      if (auto renamed = app.backend->library().rename_project(prompt.target, text); !renamed) {
        app.search_notice = i18n::tf("重命名项目失败：{}", {i18n::translate_filled(renamed.error())});
        return;
      }
      show_changed_projects(app);
      return;
    }
    // A new filter shows its matches opened: what was folded under the old one goes.
    case TextPromptKind::SetDirectorySearch:
      sidebar.pages.dir_search_text = text;
      sidebar.pages.dir_search_collapsed.clear();
      sidebar.pages.dir_rows_dirty = true;
      return;
    case TextPromptKind::SetUcsSearch: sidebar.pages.ucs_search_text = text; return;
    case TextPromptKind::SetGroupSearch:
      sidebar.pages.group_search_text = text;
      sidebar.pages.group_search_collapsed.clear();
      sidebar.pages.group_rows_dirty = true;
      return;
    case TextPromptKind::SetFavoriteSearch:
      sidebar.pages.fav_search_text = text;
      sidebar.pages.fav_search_collapsed.clear();
      sidebar.pages.fav_rows_dirty = true;
      return;
    default: return;
  }
}

std::string tree_color_mark_key(std::string_view prefix, std::string_view id) {
  std::string key(prefix);
  key.push_back('\0');
  key.append(id);
  return key;
}

void collect_collapsible_groups(const std::vector<sidebar_tree::GroupNode>& nodes, std::string_view parent,
                                std::vector<std::string>& out) {
  for (const auto& node : nodes) {
    const std::string id = parent.empty() ? node.name : std::string(parent) + "/" + node.name;
    if (!node.children.empty()) out.push_back(id);
    collect_collapsible_groups(node.children, id, out);
  }
}

void collect_collapsible_favorites(const std::vector<sidebar_tree::FavNode>& nodes, std::string_view parent,
                                   std::vector<std::string>& out) {
  for (const auto& node : nodes) {
    const std::string id = parent.empty() ? node.name : std::string(parent) + "/" + node.name;
    if (!node.folders.empty() || !node.asset_paths.empty()) out.push_back(id);
    collect_collapsible_favorites(node.folders, id, out);
  }
}

namespace {

std::optional<MenuKind> toolbar_menu_kind(std::optional<toolbar::ToolbarMenu> menu) {
  if (!menu) return std::nullopt;
  switch (*menu) {
    case toolbar::ToolbarMenu::Database: return MenuKind::Database;
    case toolbar::ToolbarMenu::User: return MenuKind::User;
    case toolbar::ToolbarMenu::Search: return MenuKind::Search;
  }
  return std::nullopt;
}

// The toolbar's database, account and search-field menus become the one open menu; the
// account menu follows its button without opening afresh.
void adopt_toolbar_menu(QuillmarApp& app) {
  const auto kind = toolbar_menu_kind(app.toolbar.open_menu);
  if (!kind) return;
  auto& open = app.context_menu;
  if (open && open->kind == *kind) {
    if (*kind == MenuKind::User) {
      open->x = app.toolbar.menu_x;
      open->y = app.toolbar.menu_y;
    }
    return;
  }
  open = cm::MenuState{cm::target::None{}, app.toolbar.menu_x, app.toolbar.menu_y, *kind};
}

}  // namespace

void adopt_context_menu_requests(QuillmarApp& app) {
  namespace t = cm::target;
  adopt_toolbar_menu(app);
  if (auto request = std::exchange(app.results.context_menu, std::nullopt)) {
    cm::MenuState menu{.x = request->x, .y = request->y};
    switch (request->kind) {
      case 0: menu.kind = MenuKind::LibraryTab; menu.target = t::LibraryTab{request->index}; break;
      case 1: menu.kind = MenuKind::Header; break;
      case 3:
        menu.kind = MenuKind::File;
        if (!request->path.empty()) menu.target = t::Asset{request->path};
        break;
      case 4: menu.kind = MenuKind::AssetSuperTag; menu.target = t::AssetSuperTag{request->path, request->tag}; break;
      default: menu.kind = MenuKind::File; break;
    }
    app.context_menu = std::move(menu);
  }
  if (auto request = std::exchange(app.sidebar.pending_menu, std::nullopt)) {
    cm::MenuState menu{.x = request->x, .y = request->y};
    const std::string& kind = request->kind;
    const std::string& key = request->key;
    if (kind == "directory") {
      menu.kind = MenuKind::Directory;
      if (!key.empty()) menu.target = t::Directory{key};
    } else if (kind == "ucs") {
      menu.kind = MenuKind::Ucs;
      menu.target = t::Ucs{key};
    } else if (kind == "group") {
      menu.kind = MenuKind::Group;
      if (!key.empty()) menu.target = t::Group{key};
    } else if (kind == "favorite") {
      menu.kind = MenuKind::Favorite;
      if (!request->asset_path.empty()) menu.target = t::FavoriteAsset{key, request->asset_path};
      else if (!key.empty()) menu.target = t::Favorite{key};
    } else if (kind == "project") {
      menu.kind = MenuKind::Project;
      if (!key.empty()) menu.target = t::Project{key};
    } else if (kind == "project_import") {
      menu.kind = MenuKind::ProjectImport;
      menu.target = t::ProjectImport{key, request->source, request->asset_path};
    } else {
      return;
    }
    app.context_menu = std::move(menu);
  }
  // A view's menu replaced the toolbar's: its button is no longer the open one.
  if (app.context_menu && toolbar_menu_kind(app.toolbar.open_menu) != app.context_menu->kind)
    app.toolbar.open_menu.reset();
}

void close_context_menu(QuillmarApp& app) {
  // The next menu captures its backdrop afresh, even at the same place.
  if (app.context_menu) widgets::clear_glass_backdrop(widgets::kContextMenuBackdrop);
  app.context_menu.reset();
  app.context_menu_drawn.reset();
  app.toolbar.open_menu.reset();
}

// The menu QUILLMAR_DEBUG_MENU asks for, opened once at the prepared point; a file menu
// waits for the first row.
static void open_debug_menu(QuillmarApp& app) {
  namespace t = cm::target;
  if (!app.debug.menu || app.context_menu) return;
  cm::MenuState menu{.x = DEBUG_MENU_X, .y = DEBUG_MENU_Y};
  const std::string first_row = app.list.rows.empty() ? std::string{} : app.list.rows.front().path;
  switch (*app.debug.menu) {
    case DebugMenuKind::file:
      if (first_row.empty()) return;
      menu.kind = MenuKind::File;
      menu.target = t::Asset{first_row};
      break;
    case DebugMenuKind::tag: menu.kind = MenuKind::AssetSuperTag; break;
    case DebugMenuKind::header: menu.kind = MenuKind::Header; break;
    case DebugMenuKind::dir: menu.kind = MenuKind::Directory; menu.target = t::Directory{"/Library"}; break;
    case DebugMenuKind::project: menu.kind = MenuKind::Project; break;
    case DebugMenuKind::ucs: menu.kind = MenuKind::Ucs; break;
    case DebugMenuKind::group: menu.kind = MenuKind::Group; break;
    case DebugMenuKind::fav: menu.kind = MenuKind::Favorite; break;
    case DebugMenuKind::user: menu.kind = MenuKind::User; break;
    case DebugMenuKind::database: menu.kind = MenuKind::Database; break;
  }
  app.debug.menu.reset();
  // The favourites submenu is shown with folders: a prepared state without any gets two,
  // in memory only.
  if (app.debug.menu_submenu == "加入收藏夹" && app.sidebar.favorite_tree.empty()) {
    app.sidebar.favorite_tree.push_back({"Foley", "Foley", {{"Foley/Steps", "Steps", {}, {}}}, {}});
    app.sidebar.favorite_tree.push_back({"Ambience", "Ambience", {}, {}});
  }
  app.context_menu = std::move(menu);
}

namespace {

// The header menu: the column chooser, open until a click lands outside it.
void draw_header_menu(QuillmarApp& app, const cm::MenuState& menu, bool opened, backend::RepaintHandle* repaint) {
  widgets::ColumnChooserInput input;
  input.columns = &app.list.columns;
  input.x = menu.x;
  input.y = menu.y;
  input.opened_this_frame = opened;
  const widgets::ColumnChooserOutcome outcome = widgets::draw_column_chooser(input);
  if (outcome.wants_frame && repaint) repaint->request_repaint();
  apply_column_chooser(app, outcome);
  if (outcome.close) close_context_menu(app);
}

}  // namespace

std::optional<style::ComponentClass> menu_row_style_class(cm::MenuKind kind) {
  switch (kind) {
    case MenuKind::Project:
    case MenuKind::ProjectImport: return style::ComponentClass::ProjectContextMenu;
    case MenuKind::Ucs: return style::ComponentClass::UcsContextMenu;
    case MenuKind::Group: return style::ComponentClass::GroupContextMenu;
    case MenuKind::Favorite: return style::ComponentClass::FavoriteContextMenu;
    default: return std::nullopt;
  }
}

std::optional<style::ResolvedStyle> menu_row_style(const QuillmarApp& app, cm::MenuKind kind) {
  const auto component = menu_row_style_class(kind);
  if (!component || !app.theme.style_registry) return std::nullopt;
  // The theme editor previews a state of exactly this class: show the menu in it.
  const style::ThemeEditorState& editor = app.theme.editor;
  const style::InteractionState state =
      editor.open && editor.selected_class == component ? editor.edit_state : style::InteractionState::Default;
  return app.theme.style_registry->lock()->resolve_for_state(style::Page::Main, *component, state);
}

void draw_context_menu_step(QuillmarApp& app, backend::RepaintHandle* repaint) {
  open_debug_menu(app);
  adopt_context_menu_requests(app);
  // A view may set the menu while it draws, earlier in this very frame (the SuperTag
  // panel does): what is new is what this step has not drawn yet, so the click that
  // opened the menu does not close it again.
  const auto drawn = std::exchange(app.context_menu_drawn, app.context_menu);
  if (!app.context_menu) return;
  const cm::MenuState menu = *app.context_menu;
  const bool opened = !(drawn == app.context_menu);
  const std::optional<style::ResolvedStyle> row_style = menu_row_style(app, menu.kind);
  widgets::set_menu_style(widgets::menu_style(app.theme.theme, row_style ? &*row_style : nullptr));
  if (menu.kind == MenuKind::Header) return draw_header_menu(app, menu, opened, repaint);
  const cm::MenuFacts facts = context_menu_facts(app, menu);
  const std::vector<cm::Item> items = cm::build_entries(menu.kind, menu.target, facts);
  widgets::MenuCardInput input;
  input.items = &items;
  input.submenu = [&](std::string_view label) { return cm::submenu_entries(menu.kind, label, facts); };
  input.palette = &app.supertag.color_palette;
  input.kind = menu.kind;
  input.x = menu.x;
  input.y = menu.y;
  input.opened_this_frame = opened;
  if (app.debug.menu_submenu) input.pinned_submenu = *app.debug.menu_submenu;
  if (row_style)
    input.metrics = widgets::menu_metrics_for_row_style(row_style->font_size, row_style->row_height,
                                                        row_style->corner_radius);
  if (menu.kind == MenuKind::User) {
    const std::string nickname = account_display_name(app).value_or(std::string{});
    input.header_text = nickname.empty() ? i18n::translate("未登录") : nickname;
    input.account_text = account_email(app).value_or(std::string{});
  }
  const widgets::MenuCardOutcome outcome = widgets::draw_context_menu_card(input);
  if (outcome.wants_frame && repaint) repaint->request_repaint();
  if (outcome.chosen) {
    close_context_menu(app);
    if (perform_context_menu_action(app, menu.kind, menu.target, *outcome.chosen)) {
      refresh_data(app);
      app.library.pending_refresh_passes = std::max<std::uint32_t>(app.library.pending_refresh_passes, 3);
    }
  } else if (outcome.close) {
    close_context_menu(app);
  }
}

cm::MenuFacts context_menu_facts(const QuillmarApp& app, const cm::MenuState& menu) {
  cm::MenuFacts f;
  const auto& tabs = app.tabs;
  f.open_tabs = tabs.tab_ids.size();
  if (const auto* tab = std::get_if<cm::target::LibraryTab>(&menu.target)) {
    f.tab_pinned = library_tab_is_pinned(app, tab->index);
    const LibraryTabViewState view = library_tab_state_at(app, tab->index);
    f.tab_search = view.search;
    f.tab_scope_label = view.scope_label.value_or(std::string{});
  }
  for (const auto& saved : tabs.saved_library_tabs) f.saved_tab_names.push_back(saved.name);
  f.grid_layout = app.settings.settings.list_layout == "grid";
  f.selected_count = selected_batch_paths(app).size();
  for (const auto& group : app.sidebar.group_tree) f.top_groups.emplace_back(group.id, group.name);
  sidebar_tree::flatten_fav_folders(app.sidebar.favorite_tree, {}, f.favorite_folders);
  f.database_busy = database_job_running(app);
  f.import_running = app.import.active && !app.import.terminal_handled;
  for (const auto& d : app.library.databases)
    f.databases.push_back({d.name, d.is_current, d.asset_count, d.size_bytes});
  f.current_database_name = app.library.current_database_name;
  f.listed_rows = app.list.rows.size();
  // The entry starts the transfer whatever the target: a target that cannot take it yet
  // says why on the message line.
  f.daw_transfer_ready = true;
  f.filename_translation_ready = true;
  f.similarity_ready = true;
  f.daw_job_running = app.polls.transfers.daw_import_rx.has_value();
  f.daw_failed_items = app.polls.transfers.retry_request.has_value();
  f.search_text = app.list.search_input;
  // The account requests run once there is a backend; the header is then the whole menu.
  f.account_ready = app.backend != nullptr;
  f.signed_in = account_signed_in(app);
  static const bool ai_voice_supported = ai_voice_commands::ai_voice_features_supported();
  f.ai_voice_supported = ai_voice_supported;
  f.subtitle_batch_running = subtitle_batch_running(app);
  f.subtitle_failure_report = app.subtitles.failure_report.has_value();
  return f;
}

bool perform_context_menu_action(QuillmarApp& app, MenuKind kind, const cm::MenuTarget& target, const cm::Act& act) {
  diagnostic_log_commands::record_app_event(
      "ui.context_menu.action", {{"menu", std::string(cm::kind_name(kind))}, {"action", cm::action_text(act)}});
  switch (kind) {
    case MenuKind::LibraryTab: library_tab_action(app, target, act); return false;
    case MenuKind::File: return file_action(app, target, act);
    case MenuKind::Directory: return directory_action(app, target, act);
    case MenuKind::Project: project_action(app, target, act); return false;
    case MenuKind::ProjectImport: project_import_action(app, target, act); return false;
    case MenuKind::Ucs: ucs_action(app, target, act); return false;
    case MenuKind::Group: group_action(app, target, act); return false;
    case MenuKind::Favorite: favorite_action(app, target, act); return false;
    case MenuKind::Database: database_action(app, act); return false;
    case MenuKind::AssetSuperTag:
    case MenuKind::SuperTag:
    case MenuKind::SuperTagCategory:
    case MenuKind::SuperTagColor: return super_tag_menu_action(app, kind, target, act);
    case MenuKind::Search: search_menu_action(app, act); return false;
    case MenuKind::User:
      if (act.label == "登录…") open_sign_in_form(app);
      if (act.label == "退出登录") start_sign_out(app);
      return false;
    default: return false;
  }
}

}  // namespace quillmar::app
