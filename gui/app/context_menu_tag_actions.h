#pragma once
// What the super-tag menus (a sound's pill, a tag, a category, a palette colour) and the
// search field's menu do: each choice calls the super-tag, scope or search-edit operation
// that owns it. A target of the wrong shape or an unknown choice does nothing.
#include "gui/app/app_state.h"
#include "gui/models/context_menu.h"

namespace quillmar::app {

// True when library data the list shows changed (the caller refreshes).
bool super_tag_menu_action(QuillmarApp& app, context_menu::MenuKind kind, const context_menu::MenuTarget& target,
                           const context_menu::Act& act);
void search_menu_action(QuillmarApp& app, const context_menu::Act& act);

}  // namespace quillmar::app
