#pragma once
// The theme editor's undo history: complete snapshots of the registry's user layer taken
// before each change, bound to the preset they were made on. Starting another preset's
// history discards the old one. The registry's mutex is taken around each single step and
// never held while the stacks change.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/style/style_class.h"
#include "gui/style/style_ctx.h"
#include "gui/style/style_registry.h"
#include "gui/style/style_store.h"
#include "gui/style/theme_color.h"

namespace quillmar::style {

inline constexpr std::size_t kThemeHistoryLimit = 60;

// One element of a pick chain: a recorded hit with its place among the frame's hits of its
// class. The class is none for "nothing" (nothing hovered, nothing picked).
struct PickChainItem {
  HitRect rect;
  std::uint64_t occurrence = 0;        // among the frame's hits of this class, from 0
  std::uint64_t occurrence_count = 0;  // the frame's hits of this class
  std::optional<ComponentClass> component;
  bool operator==(const PickChainItem&) const = default;
};

// The theme editor's state: whether it is open, what is hovered and picked, the page and
// state being edited, and its undo history.
struct ThemeEditorState {
  bool open = false;
  // Picking is paused so that the user can operate the interface.
  bool operate_mode = false;
  std::vector<PickChainItem> chain;  // of the last successful pick; empty when none
  PickChainItem hovered;
  PickChainItem selected;
  std::uint64_t chain_index = 0;
  InteractionState edit_state = InteractionState::Default;
  Page page = Page::Main;
  std::optional<ComponentClass> hover_class;
  std::optional<ComponentClass> selected_class;  // none exactly when nothing is picked

  std::vector<OverrideSnapshot> undo_stack;  // oldest first, at most 60
  std::vector<OverrideSnapshot> redo_stack;  // oldest first, at most 60
  std::string history_preset_id;             // the preset the stacks belong to
  bool history_ready = false;
  // Restore-all was pressed once and waits for its confirming second press.
  bool reset_all_armed = false;

  // Records the state before a change: pushed onto the undo stack (the oldest dropped at
  // 60); the redo stack is emptied and a waiting restore-all disarmed.
  void record_history(OverrideSnapshot before);
};

// An operation on the registry's user layer (run with its mutex held).
using RegistryChange = std::function<void(StyleRegistry&)>;

// Starts the history for the registry's preset unless it already belongs to it.
void ensure_theme_editor_history(ThemeEditorState& editor, SharedRegistry& registry);

// Applies the change; when the user layer really changed, records the state before and
// returns true. An unchanged layer records nothing.
bool commit_registry_change(ThemeEditorState& editor, SharedRegistry& registry, const RegistryChange& change);

// One step back or forward: the present state goes onto the other stack and the popped one
// is restored. Returns the accent in force afterwards, or nothing when the stack was empty
// (then nothing changed).
std::optional<theme::Color32> undo_registry_change(ThemeEditorState& editor, SharedRegistry& registry);
std::optional<theme::Color32> redo_registry_change(ThemeEditorState& editor, SharedRegistry& registry);

}  // namespace quillmar::style
