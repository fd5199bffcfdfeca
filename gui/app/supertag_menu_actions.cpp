/*
 * Routes a context menu choice by menu kind to a handler, which checks that the target has the
 * expected shape and then picks the action by the entry's label. Labels are compared as the
 * Chinese texts written here, so a menu entry worded differently does nothing. The handlers hold
 * no state of their own and leave the edits, prompts and pickers to the functions they call.
 */
#include "gui/app/supertag_menu_actions.h"

#include <string>
#include <variant>

#include "gui/app/app_state.h"
#include "gui/app/inspector_supertags.h"
#include "gui/app/list_scopes.h"
#include "gui/app/supertag_actions.h"
#include "gui/app/supertag_config_actions.h"

namespace quillmar::app {
namespace {

namespace cm = context_menu;

bool tag_pill_menu_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  const auto* t = std::get_if<cm::target::AssetSuperTag>(&target);
  // The answer is that of the removal itself, so a refused write or a tag already gone also gives
  // false.
  if (t == nullptr || act.kind != cm::ActKind::Entry || act.label != "删除") return false;
  return remove_asset_supertag(app, t->path, t->tag);
}

void tag_menu_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  const auto* t = std::get_if<cm::target::SuperTag>(&target);
  if (t == nullptr) return;
  // Swatches carry an index into the menu's fixed colours, not into the user's palette; an index
  // past the end is ignored.
  if (act.kind == cm::ActKind::PaletteColor) {
    if (act.index < std::size(cm::kPaletteColours)) set_supertag_color(app, t->tag_path, cm::kPaletteColours[act.index]);
    return;
  }
  if (act.kind != cm::ActKind::Entry) return;
  if (act.label == "删除标签") {
    delete_supertag_tag(app, t->tag_path);
  } else if (act.label == "重命名标签") {
    prompt_rename_supertag_tag(app, t->tag_path);
  } else if (act.label == "自定义颜色") {
    change_supertag_tag_color_via_panel(app, t->tag_path);
  }
}

void category_menu_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  const auto* t = std::get_if<cm::target::SuperTagCategory>(&target);
  if (t == nullptr || act.kind != cm::ActKind::Entry) return;
  if (act.label == "新建分类") {
    prompt_new_supertag_category(app);
  } else if (act.label == "添加标签") {
    prompt_add_supertag(app, t->name);
  } else if (act.label == "重命名分类") {
    prompt_rename_supertag_category(app, t->name);
  } else if (act.label == "删除分类") {
    delete_supertag_category(app, t->name);
  }
}

void colour_menu_action(QuillmarApp& app, const cm::MenuTarget& target, const cm::Act& act) {
  const auto* t = std::get_if<cm::target::MarkColor>(&target);
  if (t == nullptr || act.kind != cm::ActKind::Entry) return;
  if (act.label == "设置为 Tag 颜色") {
    (void)set_default_asset_tag_color(app, t->colour);
  } else if (act.label == "按此颜色筛选") {
    scope_by_mark_color(app, t->colour);
  } else if (act.label == "更改此颜色") {
    change_palette_color_via_panel(app, t->colour);
  } else if (act.label == "添加颜色") {
    // Unlike the entries above, this one does not use the clicked colour.
    add_palette_color_via_panel(app);
  }
}

}  // namespace

bool perform_supertag_menu_action(QuillmarApp& app, cm::MenuKind kind, const cm::MenuTarget& target,
                                  const cm::Act& act) {
  switch (kind) {
    case cm::MenuKind::AssetSuperTag: return tag_pill_menu_action(app, target, act);
    // False here does not mean that nothing happened: deleting or renaming a tag or category
    // reloads the list itself, so the caller has nothing left to refresh.
    case cm::MenuKind::SuperTag: tag_menu_action(app, target, act); return false;
    case cm::MenuKind::SuperTagCategory: category_menu_action(app, target, act); return false;
    case cm::MenuKind::SuperTagColor: colour_menu_action(app, target, act); return false;
    default: return false;
  }
}

}  // namespace quillmar::app
