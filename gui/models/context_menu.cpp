/*
 * Builds the rows of the window's context menus from a snapshot of its state and renders a chosen
 * act as a command text. The entry builder picks the rows for a menu kind; a submenu row is built
 * without its children, which a second call finds by menu kind and label. Each child pairs its
 * shown text with an act, and the act becomes a string such as "color:2". Labels therefore double
 * as keys: one reworded in a builder must be reworded in the submenu lookup too. Nothing here
 * carries out an action.
 */
#include "gui/models/context_menu.h"

#include <array>
#include <cstdio>

#include "gui/i18n/i18n.h"

namespace quillmar::context_menu {
namespace {

// Indexed by the numeric value of MenuKind, so the order must follow the enum. Too few names would
// still compile and leave empty ones at the end.
constexpr std::array<std::string_view, kMenuKindCount> kKindNames{
    "library_tab", "header", "directory", "file",     "asset_super_tag", "project",          "project_import",
    "ucs",         "group",  "favorite",  "user",     "database",        "super_tag",        "super_tag_category",
    "super_tag_color", "search"};

// Only ASCII white space counts as blank here; a full-width space is treated as text.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

Item action(std::string_view label) { return {ItemKind::Action, std::string(label)}; }
Item enabled_if(bool on, std::string_view label) {
  return {on ? ItemKind::Action : ItemKind::Disabled, std::string(label)};
}
Item separator() { return {ItemKind::Separator, {}}; }
// An entry whose subsystem may be missing from this build.
Item ready_or(bool ready, std::string_view label, std::string_view reason) {
  if (ready) return action(label);
  return {ItemKind::Disabled, std::string(label), std::string(reason)};
}

void add_colour_rows(std::vector<Item>& out) {
  out.push_back({ItemKind::Section, "颜色标记"});
  out.push_back({ItemKind::ColorRow, {}});
  out.push_back({ItemKind::ClearColor, {}});
}

// An empty label stands for a separator, which lets a whole menu be written as one list.
void add_actions(std::vector<Item>& out, std::initializer_list<std::string_view> labels) {
  for (std::string_view label : labels) out.push_back(label.empty() ? separator() : action(label));
}

std::vector<Item> library_tab_entries(const MenuFacts& f) {
  // Closing needs at least two open tabs, so the last one cannot be closed from this menu. A pin
  // blocks only the closing of the tab itself; the two entries for several tabs ignore it.
  const bool several = f.open_tabs >= 2;
  const bool saved = !f.saved_tab_names.empty();
  std::vector<Item> out;
  out.push_back(enabled_if(several && !f.tab_pinned, "关闭标签"));
  out.push_back(enabled_if(several, "关闭其他标签"));
  out.push_back(enabled_if(several, "关闭全部标签"));
  out.push_back(separator());
  out.push_back({ItemKind::Action, "重命名标签", {}, "重命名标签页"});
  out.push_back(enabled_if(!blank(f.tab_search), "重命名为搜索关键词"));
  out.push_back(blank(f.tab_scope_label) ? Item{ItemKind::Disabled, "重命名为筛选条件"}
                                         : Item{ItemKind::ActiveAction, "重命名为筛选条件"});
  out.push_back(separator());
  out.push_back(action("保存标签"));
  // Without saved tabs this row stays clickable as a plain action, while renaming and deleting
  // below are disabled because they would have nothing to list.
  out.push_back({saved ? ItemKind::Submenu : ItemKind::Action, "选择标签"});
  out.push_back(separator());
  out.push_back({saved ? ItemKind::Submenu : ItemKind::Disabled, "重命名保存的标签"});
  out.push_back({saved ? ItemKind::Submenu : ItemKind::Disabled, "删除保存的标签"});
  return out;
}

std::vector<Item> file_entries(const MenuFacts& f) {
  std::vector<Item> out;
  add_actions(out, {"打开文件位置", "同文件夹"});
  out.push_back(ready_or(f.similarity_ready, "查找相似素材", kSimilarityNotReady));
  out.push_back(action(f.grid_layout ? "列表布局" : "平铺布局"));
  add_actions(out, {"重建波形", "MS 解码"});
  if (f.selected_count >= 2) out.push_back(action("合并为多声道"));
  if (f.ai_voice_supported) {
    // A running batch offers only the stop entry; the failure report is offered once no batch
    // runs.
    if (f.subtitle_batch_running) {
      out.push_back(action("停止字幕批处理"));
    } else {
      out.push_back(action("生成字幕"));
      if (f.subtitle_failure_report) out.push_back(action("复制字幕失败报告"));
    }
  }
  out.push_back(separator());
  out.push_back(ready_or(f.daw_transfer_ready, "导入到 DAW", kDawTransferNotReady));
  out.push_back(ready_or(f.filename_translation_ready, "翻译文件名", kFilenameTranslationNotReady));
  // Cancelling takes precedence: while a job runs, failed items are not offered for retry even if
  // there are some.
  if (f.daw_job_running) {
    out.push_back(action("取消导入"));
  } else if (f.daw_failed_items) {
    add_actions(out, {"重试失败项", "复制失败报告"});
  }
  out.push_back(separator());
  out.push_back(ready_or(f.artwork_pick_ready, "添加图片", kArtworkPickNotReady));
  out.push_back(separator());
  out.push_back({ItemKind::Submenu, "加入收藏夹"});
  out.push_back(separator());
  add_actions(out, {"删除数据(不删除文件)", "删除文件(从磁盘删除)"});
  out.push_back(separator());
  add_colour_rows(out);
  return out;
}

std::vector<Item> database_entries(const MenuFacts& f) {
  // A busy database disables every command row of this menu. If an import is running as well, the
  // import row gives the busy database as its reason.
  const bool free = !f.database_busy;
  // Also requires a database to list, so neither submenu can open empty.
  const bool listable = free && !f.databases.empty();
  std::vector<Item> out;
  out.push_back({ItemKind::Section, "当前数据库"});
  out.push_back({ItemKind::Text, database_info_line(f)});
  out.push_back({ItemKind::Section, "数据库"});
  // One import at a time, and none into a library that is being replaced.
  out.push_back(ready_or(free && !f.import_running, "导入文件夹…", free ? kImportRunning : kDatabaseBusy));
  out.push_back({listable ? ItemKind::Submenu : ItemKind::Disabled, "选择数据库…"});
  out.push_back(enabled_if(free, "新建数据库…"));
  out.push_back(enabled_if(free, "重命名数据库…"));
  out.push_back({listable ? ItemKind::Submenu : ItemKind::Disabled, "删除数据库…"});
  out.push_back(enabled_if(free, "元数据写入文件"));
  out.push_back(enabled_if(free, "刷新数据库"));
  out.push_back(enabled_if(free, "打开数据库位置…"));
  out.push_back({ItemKind::Section, "备份与迁移"});
  out.push_back(enabled_if(free, "恢复已删除数据库…"));
  out.push_back(enabled_if(free, "导出状态 CSV…"));
  out.push_back(enabled_if(free, "导入状态 CSV…"));
  return out;
}

// An entry flagged as current wins over one that merely matches the name, whatever their order.
// The result points into the facts' own list, so it must not outlive or survive a change to that
// list; null means neither search matched.
const DatabaseEntry* current_database(const MenuFacts& f) {
  for (const DatabaseEntry& d : f.databases)
    if (d.is_current) return &d;
  for (const DatabaseEntry& d : f.databases)
    if (d.name == f.current_database_name) return &d;
  return nullptr;
}

}  // namespace

std::string_view kind_name(MenuKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // A value outside the enum yields an empty name instead of reading past the table.
  return i < kKindNames.size() ? kKindNames[i] : std::string_view{};
}

std::string action_text(const Act& act) {
  // The number is a position in the list the row was built from, so it has to be resolved against
  // that same list in the same order.
  auto indexed = [&](std::string_view prefix) { return std::string(prefix) + ":" + std::to_string(act.index); };
  switch (act.kind) {
    case ActKind::Entry: return act.label;
    case ActKind::Color: return indexed("color");
    case ActKind::PaletteColor: return indexed("palette_color");
    case ActKind::ClearColor: return "clear_color";
    // Groups are named by id rather than position, so a reordered group list does not change what
    // this text refers to.
    case ActKind::BookmarkToGroup: return "bookmark_to_group:" + act.id;
    case ActKind::AddToFavorite: return indexed("add_to_favorite");
    case ActKind::DatabaseSelect: return indexed("database_select");
    case ActKind::DatabaseDelete: return indexed("database_delete");
    case ActKind::ApplySavedTab: return indexed("apply_saved_tab");
    case ActKind::RenameSavedTab: return indexed("rename_saved_tab");
    case ActKind::DeleteSavedTab: return indexed("delete_saved_tab");
  }
  return {};
}

// The target matters only for the favourites menu; the other kinds depend on the facts alone or
// have fixed rows. An empty result, as for the header, means there are no rows to show.
std::vector<Item> build_entries(MenuKind kind, const MenuTarget& target, const MenuFacts& f) {
  std::vector<Item> out;
  switch (kind) {
    case MenuKind::LibraryTab: return library_tab_entries(f);
    case MenuKind::Header: return out;
    case MenuKind::Directory:
      add_actions(out, {"搜索目录", "", "折叠所有", "重命名文件夹", "打开文件夹位置", "", "上移", "下移", ""});
      out.push_back({ItemKind::Submenu, "收藏到"});
      add_actions(out, {"", "从数据库删除文件夹", ""});
      add_colour_rows(out);
      return out;
    case MenuKind::File: return file_entries(f);
    case MenuKind::AssetSuperTag: add_actions(out, {"删除"}); return out;
    case MenuKind::Project:
      add_actions(out, {"折叠所有", "", "重命名项目", "删除项目", ""});
      add_colour_rows(out);
      return out;
    case MenuKind::ProjectImport: add_actions(out, {"从项目记录移除"}); return out;
    case MenuKind::Ucs:
      add_actions(out, {"搜索 UCS", "", "折叠所有", ""});
      add_colour_rows(out);
      return out;
    case MenuKind::Group:
      add_actions(out, {"搜索群组", "", "折叠所有", "", "新建子文件夹", "重命名", "删除", ""});
      add_colour_rows(out);
      return out;
    case MenuKind::Favorite:
      // Renaming and removing need a folder under the pointer, and a sound inside a folder can
      // only be taken out of it. Any other target gets just the entries that need no folder.
      if (std::holds_alternative<target::Favorite>(target)) {
        add_actions(out, {"搜索收藏夹", "", "折叠所有", "新建收藏夹", "新建子收藏夹", "重命名", "移除"});
      } else if (std::holds_alternative<target::FavoriteAsset>(target)) {
        add_actions(out, {"移出收藏夹"});
      } else {
        add_actions(out, {"搜索收藏夹", "", "折叠所有", "新建收藏夹"});
      }
      return out;
    case MenuKind::User:
      out.push_back({ItemKind::UserHeader, {}});
      // Until accounts are ready the sign-in state is not consulted, and one disabled row carries
      // the reason.
      if (!f.account_ready) {
        out.push_back({ItemKind::Disabled, "账户信息", std::string(kAccountNotReady)});
      } else {
        out.push_back(separator());
        out.push_back(action(f.signed_in ? "退出登录" : "登录…"));
      }
      return out;
    case MenuKind::Database: return database_entries(f);
    case MenuKind::SuperTag:
      add_actions(out, {"重命名标签", "删除标签", ""});
      out.push_back({ItemKind::Section, "颜色"});
      out.push_back({ItemKind::PaletteRow, {}});
      out.push_back(action("自定义颜色"));
      return out;
    case MenuKind::SuperTagCategory: add_actions(out, {"新建分类", "添加标签", "", "重命名分类", "删除分类"}); return out;
    case MenuKind::SuperTagColor: add_actions(out, {"设置为 Tag 颜色", "按此颜色筛选", "", "更改此颜色", "添加颜色"}); return out;
    case MenuKind::Search: {
      // Tests for empty rather than blank, so a search of spaces can still be cut or copied.
      // Pasting stays enabled because it does not depend on the present text.
      const bool text = !f.search_text.empty();
      out.push_back(enabled_if(text, "剪切"));
      out.push_back(enabled_if(text, "拷贝"));
      out.push_back(action("粘贴"));
      out.push_back(separator());
      out.push_back(enabled_if(text, "全选"));
      return out;
    }
  }
  return out;
}

// A kind and label without a branch here give an empty list, as do known labels whose source list
// is empty, except for favourites, which then offer creating a folder. That row shows translated
// text, but its act keeps the untranslated label, so the command does not vary with the interface
// language.
std::vector<SubmenuEntry> submenu_entries(MenuKind kind, std::string_view label, const MenuFacts& f) {
  std::vector<SubmenuEntry> out;
  auto indexed = [&](const std::vector<std::string>& names, ActKind act) {
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back({names[i], {act, {}, i, {}}});
  };
  if (kind == MenuKind::LibraryTab) {
    if (label == "选择标签") indexed(f.saved_tab_names, ActKind::ApplySavedTab);
    if (label == "重命名保存的标签") indexed(f.saved_tab_names, ActKind::RenameSavedTab);
    if (label == "删除保存的标签") indexed(f.saved_tab_names, ActKind::DeleteSavedTab);
  } else if (kind == MenuKind::Directory && label == "收藏到") {
    for (const auto& [id, name] : f.top_groups) out.push_back({name, {ActKind::BookmarkToGroup, {}, 0, id}});
  } else if (kind == MenuKind::File && label == "加入收藏夹") {
    // The act carries both position and folder id, though its command text uses only the position.
    for (std::size_t i = 0; i < f.favorite_folders.size(); ++i)
      out.push_back({f.favorite_folders[i].second, {ActKind::AddToFavorite, {}, i, f.favorite_folders[i].first}});
    // Without a folder yet the submenu makes the first, with the sounds in it.
    if (out.empty()) out.push_back({i18n::translate("新建收藏夹"), {ActKind::Entry, "新建收藏夹", 0, {}}});
  } else if (kind == MenuKind::Database && (label == "选择数据库…" || label == "删除数据库…")) {
    const bool select = label == "选择数据库…";
    for (std::size_t i = 0; i < f.databases.size(); ++i) {
      const DatabaseEntry& d = f.databases[i];
      // The tick is part of the shown text only; the act refers to the database by position, and
      // the delete list includes the current database without a tick.
      std::string text = select && d.is_current ? "✓  " + d.name : d.name;
      out.push_back({std::move(text), {select ? ActKind::DatabaseSelect : ActKind::DatabaseDelete, {}, i, {}}});
    }
  }
  return out;
}

// Uses steps of 1024 and one decimal below 10: 1023 gives "1023 B", 1536 gives "1.5 KB" and 10240
// gives "10 KB".
std::string format_database_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr std::array<const char*, 4> kUnits{"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The unit check stops the division at TB, so larger sizes show as thousands of TB and the index
  // stays inside the table.
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  // Ample room: the largest 64-bit size prints as "16777216 TB".
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, value < 10.0 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return buffer;
}

// The name comes from the record, then from the facts, then from a fixed fallback. For a record
// "Foley" with 1200 assets and 1536 bytes the untranslated line is "Foley — 1200 条, 1.5 KB".
std::string database_info_line(const MenuFacts& f) {
  const DatabaseEntry* record = current_database(f);
  std::string name;
  if (record && !blank(record->name)) {
    name = record->name;
  } else if (!blank(f.current_database_name)) {
    name = f.current_database_name;
  } else {
    name = "New Library";
  }
  // A negative stored count is treated as unknown and replaced by the number of listed rows;
  // without this test the cast would turn -1 into a huge number. A stored 0 is kept as a real
  // count.
  const std::uint64_t count = record && record->asset_count >= 0 ? static_cast<std::uint64_t>(record->asset_count)
                                                                 : static_cast<std::uint64_t>(f.listed_rows);
  const std::string size = format_database_size(record ? record->size_bytes : 0);
  return name + " — " + i18n::tf_n(count, "{} 条, {}", "{} 条, {}|one", {std::to_string(count), size});
}

std::string same_folder_directory(std::string_view path) {
  const std::size_t cut = path.find_last_of('/');
  // "/a/b.wav" gives "/a", while "b.wav" and "/b.wav" both give an empty text, so a file directly
  // under the root has no folder here.
  if (cut == std::string_view::npos || cut == 0) return {};
  return std::string(path.substr(0, cut));
}

std::vector<std::string> artwork_assignment_paths(std::vector<std::string> selected, std::string_view path) {
  // A selection wins even if the clicked path is not part of it; the path is used only when
  // nothing is selected, so the result is never empty.
  if (!selected.empty()) return selected;
  return {std::string(path)};
}

}  // namespace quillmar::context_menu
