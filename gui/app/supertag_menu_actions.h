#pragma once
// What the super-tag context menus do: the menu of a sound's tag pill ("asset_super_tag"),
// of a tag and of a category in the SuperTag panel ("super_tag", "super_tag_category") and
// of a mark colour ("super_tag_color"). A choice the kind does not know, or a target of
// another shape, does nothing and answers false.
#include "gui/models/context_menu.h"

namespace quillmar::app {

struct QuillmarApp;

// True when the choice changed library data the list shows (the caller refreshes it);
// only the removal of a sound's tag does, and it has patched the row itself.
bool perform_supertag_menu_action(QuillmarApp& app, context_menu::MenuKind kind, const context_menu::MenuTarget& target,
                                  const context_menu::Act& act);

}  // namespace quillmar::app
