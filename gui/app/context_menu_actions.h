#pragma once
// The window's context menu on the shell's side: taking the menus the views asked for into
// the one open menu, reading the facts its entry lists depend on, and carrying out what the
// user chose (each choice writes "ui.context_menu.action" first).
#include "gui/app/app_state.h"
#include "gui/backend/repaint.h"
#include "gui/app/text_prompt.h"
#include "gui/models/context_menu.h"

#include <optional>

namespace quillmar::app {

// Moves a menu the sidebar or the results list asked for into `app.context_menu`
// (replacing an open one); the requests are cleared.
void adopt_context_menu_requests(QuillmarApp& app);

// The frame's menu step: takes the views' requests, draws the open menu's card and carries
// out the choice (refreshing the list when library data changed).
void draw_context_menu_step(QuillmarApp& app, backend::RepaintHandle* repaint = nullptr);

// The open menu is closed (nothing when none is open).
void close_context_menu(QuillmarApp& app);

context_menu::MenuFacts context_menu_facts(const QuillmarApp& app, const context_menu::MenuState& menu);

// The registry class whose style the menu of a sidebar tree (kinds 5 to 9) takes; none for
// every other kind.
std::optional<style::ComponentClass> menu_row_style_class(context_menu::MenuKind kind);
// That class's style on the main page, in the state the theme editor previews when it
// previews exactly this class; none without a class or a registry.
std::optional<style::ResolvedStyle> menu_row_style(const QuillmarApp& app, context_menu::MenuKind kind);

// True when the action changed library data that the list shows (the caller refreshes).
bool perform_context_menu_action(QuillmarApp& app, context_menu::MenuKind kind, const context_menu::MenuTarget& target,
                                 const context_menu::Act& act);

// Carries out a confirmed prompt that a sidebar menu opened (the text is trimmed; empty only
// for the filters and a folder's shown name).
void confirm_context_menu_prompt(QuillmarApp& app, const TextPrompt& prompt, const std::string& text);

// The key of a sidebar node in the tree colour marks: prefix, a NUL, the node's id.
std::string tree_color_mark_key(std::string_view prefix, std::string_view id);

// Every node id (parent id "/" name) of a node with children, parents first; the
// favourites form also counts a node that holds sounds.
void collect_collapsible_groups(const std::vector<sidebar_tree::GroupNode>& nodes, std::string_view parent,
                                std::vector<std::string>& out);
void collect_collapsible_favorites(const std::vector<sidebar_tree::FavNode>& nodes, std::string_view parent,
                                   std::vector<std::string>& out);

}  // namespace quillmar::app
