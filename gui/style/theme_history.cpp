/*
 * Applies edits to the registry's user layer and walks them back and forth with two stacks of
 * snapshots. Commit, undo and redo first make sure that the stacks belong to the registry's
 * current preset. A commit then files the state before the edit, while undo and redo are one
 * shared step with the stacks swapped.
 */
#include "gui/style/theme_history.h"

#include <utility>

namespace quillmar::style {
namespace {

void push_bounded(std::vector<OverrideSnapshot>& stack, OverrideSnapshot snapshot) {
  // Keeps the newest 59 entries, so the push brings a full stack back to 60.
  if (stack.size() >= kThemeHistoryLimit) stack.erase(stack.begin(), stack.end() - (kThemeHistoryLimit - 1));
  stack.push_back(std::move(snapshot));
}

OverrideSnapshot take_snapshot(SharedRegistry& registry) { return registry.lock()->snapshot(); }

std::optional<theme::Color32> step(ThemeEditorState& editor, SharedRegistry& registry,
                                   std::vector<OverrideSnapshot>& from, std::vector<OverrideSnapshot>& to) {
  // This may empty both stacks, so it has to come before the empty test; otherwise a snapshot of
  // another preset could be restored.
  ensure_theme_editor_history(editor, registry);
  OverrideSnapshot present = take_snapshot(registry);
  if (from.empty()) return std::nullopt;
  OverrideSnapshot target = std::move(from.back());
  from.pop_back();
  push_bounded(to, std::move(present));
  editor.reset_all_armed = false;
  registry.lock()->restore_user_snapshot(std::move(target));
  return registry.lock()->effective_accent;
}

}  // namespace

void ThemeEditorState::record_history(OverrideSnapshot before) {
  push_bounded(undo_stack, std::move(before));
  redo_stack.clear();
  reset_all_armed = false;
}

void ensure_theme_editor_history(ThemeEditorState& editor, SharedRegistry& registry) {
  const std::string preset_id(registry.lock()->preset_id);
  if (editor.history_ready && editor.history_preset_id == preset_id) return;
  editor.history_ready = true;
  editor.history_preset_id = preset_id;
  editor.undo_stack.clear();
  editor.redo_stack.clear();
  editor.reset_all_armed = false;
}

bool commit_registry_change(ThemeEditorState& editor, SharedRegistry& registry, const RegistryChange& change) {
  ensure_theme_editor_history(editor, registry);
  OverrideSnapshot before = take_snapshot(registry);
  {
    // The inner block releases the lock before the next snapshot takes it again.
    auto locked = registry.lock();
    change(*locked);
  }
  if (take_snapshot(registry) == before) return false;
  editor.record_history(std::move(before));
  return true;
}

std::optional<theme::Color32> undo_registry_change(ThemeEditorState& editor, SharedRegistry& registry) {
  return step(editor, registry, editor.undo_stack, editor.redo_stack);
}

std::optional<theme::Color32> redo_registry_change(ThemeEditorState& editor, SharedRegistry& registry) {
  return step(editor, registry, editor.redo_stack, editor.undo_stack);
}

}  // namespace quillmar::style
