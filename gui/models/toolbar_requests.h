#pragma once
// What the toolbar asks of the application state: the search field's edits and Enter, the
// history menu, the chips, the advanced filter panel, the logo letters and the navigation
// buttons. One closed type, carried out on the state (gui/app/toolbar_requests) after the
// views drew; it travels in the frame's request queue as one kind of `requests::Request`.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "gui/models/advanced_filter.h"
#include "gui/models/toolbar_state.h"

namespace quillmar::requests {

// ---- search field ----
// The field's text changed (the typing road).
struct EditSearchInput {
  std::string text{};
};
// Enter while the field had the focus or lost it this frame.
struct SubmitSearch {};
// The field took the keyboard focus it was asked to.
struct SearchFocusTaken {};
// The field's selection in characters while it has the focus, and whether it took the
// cursor range and the paste it was given.
struct NoteSearchField {
  std::optional<toolbar::CharRange> selection{};
  bool cursor_taken = false;
  bool paste_taken = false;
};
// A secondary click on the field or a release inside the box: the field's menu.
struct OpenSearchMenu {
  float x = 0;
  float y = 0;
};

// ---- history menu ----
struct ToggleSearchHistory {};
struct CloseSearchHistory {};
struct ApplySearchHistoryEntry {
  std::string entry{};
};
struct ClearSearchHistory {};

// ---- chips ----
struct ClearSearchChip {};
struct ToggleScopeLock {};
struct ClearScopeChip {};
struct RemoveAdvancedFilterChip {
  advanced_filter::AdvancedFilterField field = advanced_filter::AdvancedFilterField::Filetype;
};

// ---- advanced filter panel ----
struct ToggleAdvancedFilterPanel {};
// The search box's translation toggle.
struct ToggleSearchTranslation {};
struct CloseAdvancedFilterPanel {};
// The panel's controls changed the draft or the preset name.
struct EditAdvancedFilterDraft {
  advanced_filter::AdvancedFilter draft{};
  std::string preset_name{};
};
enum class AdvancedFilterAction : std::uint8_t { Apply, Reset, SavePreset, ApplySaved, RenamePreset, DeletePreset };
struct RunAdvancedFilterAction {
  AdvancedFilterAction action = AdvancedFilterAction::Apply;
  std::string id{};  // the preset or recent filter for the last three
};

// ---- logo letters and navigation ----
enum class LogoAction : std::uint8_t { ToggleLeftPane, LocateFocus, ToggleListLayout, ToggleRightPane };
struct RunLogoAction {
  LogoAction action = LogoAction::ToggleLeftPane;
};
// A navigation button clicked; `x`, `y` where its menu or picker opens.
struct PressNavButton {
  toolbar::NavKind kind = toolbar::NavKind::Settings;
  float x = 0;
  float y = 0;
};
// Where the plug-in picker and an open account menu follow the buttons to, and where the
// library menu opens when the window opens it itself.
struct NoteNavAnchors {
  float plugin_x = 0;
  float plugin_y = 0;
  float user_x = 0;
  float user_y = 0;
  float database_x = 0;
  float database_y = 0;
};

using ToolbarRequest =
    std::variant<EditSearchInput, SubmitSearch, SearchFocusTaken, NoteSearchField, OpenSearchMenu,
                 ToggleSearchHistory, CloseSearchHistory, ApplySearchHistoryEntry, ClearSearchHistory, ClearSearchChip,
                 ToggleScopeLock, ClearScopeChip, RemoveAdvancedFilterChip, ToggleAdvancedFilterPanel,
                 CloseAdvancedFilterPanel, EditAdvancedFilterDraft, RunAdvancedFilterAction, RunLogoAction,
                 PressNavButton, NoteNavAnchors, ToggleSearchTranslation>;

}  // namespace quillmar::requests
