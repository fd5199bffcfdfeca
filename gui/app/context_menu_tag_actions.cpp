/*
 * Turns a picked menu entry into one call on the operation that does the work, finding it by
 * comparing the entry's label with the Chinese source text. Super-tag menus go through
 * super_tag_menu_action, which pairs the menu kind with the matching target shape and hands both
 * to a helper per menu. The search field has no target and is served by search_menu_action alone.
 * No state is kept here, and a label that matches nothing ends without a call.
 */
#include "gui/app/context_menu_tag_actions.h"

#include <iterator>
#include <string>

#include "gui/app/inspector_supertags.h"
#include "gui/app/list_scopes.h"
#include "gui/app/search_commit.h"
#include "gui/app/supertag_actions.h"
#include "gui/app/supertag_config_actions.h"

namespace quillmar::app {
namespace {

namespace cm = context_menu;

// The label must equal the source text byte for byte, so rewording an entry where the menu is
// built means rewording it here too.
bool tag_entry_is(const cm::Act& act, std::string_view label) {
  return act.kind == cm::ActKind::Entry && act.label == label;
}

void tag_menu(QuillmarApp& app, const cm::target::SuperTag& tag, const cm::Act& act) {
  const std::string& path = tag.tag_path;
  if (act.kind == cm::ActKind::PaletteColor) {
    // The index comes with the act, so it is checked against the palette before the lookup: with n
    // colours, 0 to n-1 set one and n does nothing.
    if (act.index < std::size(cm::kPaletteColours)) set_supertag_color(app, path, cm::kPaletteColours[act.index]);
  } else if (tag_entry_is(act, "删除标签")) {
    delete_supertag_tag(app, path);
  } else if (tag_entry_is(act, "重命名标签")) {
    prompt_rename_supertag_tag(app, path);
  } else if (tag_entry_is(act, "自定义颜色")) {
    change_supertag_tag_color_via_panel(app, path);
  }
}

void category_menu(QuillmarApp& app, const cm::target::SuperTagCategory& category, const cm::Act& act) {
  const std::string& name = category.name;
  // Creating a category needs no name from the clicked one; the other three entries act on it.
  if (tag_entry_is(act, "新建分类")) prompt_new_supertag_category(app);
  else if (tag_entry_is(act, "添加标签")) prompt_add_supertag(app, name);
  else if (tag_entry_is(act, "重命名分类")) prompt_rename_supertag_category(app, name);
  else if (tag_entry_is(act, "删除分类")) delete_supertag_category(app, name);
}

void colour_menu(QuillmarApp& app, const cm::target::MarkColor& mark, const cm::Act& act) {
  const std::string& colour = mark.colour;
  if (tag_entry_is(act, "设置为 Tag 颜色")) set_default_asset_tag_color(app, colour);
  else if (tag_entry_is(act, "按此颜色筛选")) scope_by_mark_color(app, colour);
  else if (tag_entry_is(act, "更改此颜色")) change_palette_color_via_panel(app, colour);
  else if (tag_entry_is(act, "添加颜色")) add_palette_color_via_panel(app);
}

}  // namespace

bool super_tag_menu_action(QuillmarApp& app, cm::MenuKind kind, const cm::MenuTarget& target, const cm::Act& act) {
  switch (kind) {
    // The one menu whose answer can be true: the result of removing the tag from the sound is
    // passed straight on. The other menus run their operation and return false, so they never ask
    // the caller for a refresh.
    case cm::MenuKind::AssetSuperTag:
      if (const auto* pill = std::get_if<cm::target::AssetSuperTag>(&target); pill && tag_entry_is(act, "删除"))
        return remove_asset_supertag(app, pill->path, pill->tag);
      return false;
    case cm::MenuKind::SuperTag:
      // get_if gives null when the target holds another shape than the menu kind calls for, and
      // the act is then dropped.
      if (const auto* tag = std::get_if<cm::target::SuperTag>(&target)) tag_menu(app, *tag, act);
      return false;
    case cm::MenuKind::SuperTagCategory:
      if (const auto* category = std::get_if<cm::target::SuperTagCategory>(&target)) category_menu(app, *category, act);
      return false;
    case cm::MenuKind::SuperTagColor:
      if (const auto* mark = std::get_if<cm::target::MarkColor>(&target)) colour_menu(app, *mark, act);
      return false;
    default: return false;
  }
}

void search_menu_action(QuillmarApp& app, const cm::Act& act) {
  using toolbar::SearchEditAction;
  if (tag_entry_is(act, "剪切")) apply_search_edit_action(app, SearchEditAction::Cut);
  else if (tag_entry_is(act, "拷贝")) apply_search_edit_action(app, SearchEditAction::Copy);
  else if (tag_entry_is(act, "粘贴")) apply_search_edit_action(app, SearchEditAction::Paste);
  else if (tag_entry_is(act, "全选")) apply_search_edit_action(app, SearchEditAction::SelectAll);
}

}  // namespace quillmar::app
