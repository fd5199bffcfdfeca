#pragma once
// What the theme editor's views (gui/views/theme_editor/) are given and what they ask for.
// They draw from `ThemeEditorView` and push `TeRequest`s; the application carries each
// out right after the piece that pushed it has drawn (gui/app/theme_editor_mode.h), so the
// next piece of the same frame sees the change.
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "gui/models/color_edit.h"
#include "gui/style/style_class.h"
#include "gui/style/style_ctx.h"
#include "gui/style/style_def.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/style/theme_history.h"

namespace quillmar::requests {

// The element under the pointer (its class none: nothing).
struct TeSetHover {
  style::PickChainItem item{};
};
// A new pick: the chain, the first item picked; the edit state back to default.
struct TePick {
  std::vector<style::PickChainItem> chain{};
};
// Drops the pick (and the preview and a waiting restore-all).
struct TeClearPick {};
// Shows and edits another page; the pick is dropped.
struct TeChoosePage {
  style::Page page = style::Page::Main;
};
struct TeToggleOperate {};
struct TeUndo {};
struct TeRedo {};
// The first press of restore-all, and its confirming second one.
struct TeArmRestoreAll {};
struct TeRestoreAll {};
struct TeFinish {};
struct TeRemoveAccent {};
struct TeSetEditState {
  style::InteractionState state = style::InteractionState::Default;
};
// Paints the picked element in the state (none: at rest).
struct TeSetPreview {
  std::optional<style::InteractionState> state{};
};
// Stores the override of (page, class, state) as one undoable change.
struct TeCommitOverride {
  style::Page page = style::Page::Main;
  style::ComponentClass component = style::ComponentClass::ToolbarBackground;
  style::InteractionState state = style::InteractionState::Default;
  style::StyleOverride value{};
  // A slider still held: the change shows at once, and the whole drag becomes one undo
  // step when the pointer lets go (the next commit without this flag).
  bool dragging = false;
};
// Removes the class's overrides on the page (every state) as one undoable change.
struct TeClearPageClass {
  style::Page page = style::Page::Main;
  style::ComponentClass component = style::ComponentClass::ToolbarBackground;
};
// Confirms a running colour edit, then starts this one.
struct TeStartColorEdit {
  color_manager::ColorEditTarget target{};
};

using TeRequest = std::variant<TeSetHover, TePick, TeClearPick, TeChoosePage, TeToggleOperate, TeUndo, TeRedo,
                               TeArmRestoreAll, TeRestoreAll, TeFinish, TeRemoveAccent, TeSetEditState, TeSetPreview,
                               TeCommitOverride, TeClearPageClass, TeStartColorEdit>;

class TeQueue {
 public:
  void push(TeRequest request) { items_.push_back(std::move(request)); }
  std::vector<TeRequest> take_all() { return std::exchange(items_, {}); }
  const std::vector<TeRequest>& items() const { return items_; }

 private:
  std::vector<TeRequest> items_;
};

}  // namespace quillmar::requests

namespace quillmar::views::theme_editor {

// What the editor's pieces draw from. The registry and the hit list are shared handles: a
// piece locks each only around one read.
struct ThemeEditorView {
  const style::ThemeEditorState* editor = nullptr;
  style::SharedStyleRegistry registry{};
  style::SharedHitList hits{};
  const theme::Theme* theme = nullptr;
  // The window's content rectangle in screen points.
  style::HitRect content{};
};

}  // namespace quillmar::views::theme_editor
