#pragma once
// The shortcuts page of the settings window as data: the 29 actions it lists (three keep
// their bindings without a row), what it keeps between frames (the action whose key box
// waits for a press, the last refused assignment, the status line), and its edits: a
// press while capturing (applied, refused because another action holds the chord, or
// cancelled by a bare Escape), a click on a key box, the reset and leaving the page.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gui/shortcuts/shortcuts.h"

namespace quillmar::settings_window {

inline constexpr std::size_t kShownShortcutCount = 29;
// The listed actions in table order, without ImportToTesmor, VerticalZoomIn and VerticalZoomOut.
const std::array<shortcuts::ShortcutAction, kShownShortcutCount>& shown_shortcut_actions();

struct ShortcutPageState {
  std::optional<shortcuts::ShortcutAction> capture{};
  // The refused press: `binding`, `first` the action it was meant for, `second` the holder.
  std::optional<shortcuts::ShortcutConflict> conflict{};
  std::optional<std::string> status{};  // translated
  bool operator==(const ShortcutPageState&) const = default;
};

enum class CaptureOutcome { Ignored, Cancelled, Refused, Applied };
// One key press while `state.capture` is set; Ignored when nothing is captured or the key
// cannot be bound (a bare modifier), and the capture then keeps waiting.
CaptureOutcome capture_press(ShortcutPageState& state, shortcuts::ShortcutSettings& settings, shortcuts::Key key,
                             const shortcuts::Modifiers& modifiers);
// A click on an action's key box: a second click on the captured box ends the capture,
// any other starts capturing that action.
void click_key_box(ShortcutPageState& state, shortcuts::ShortcutAction action);
// Every binding back to its default, with its status line.
void reset_shortcuts(ShortcutPageState& state, shortcuts::ShortcutSettings& settings);
// Leaving the page (or the window closing, or another library opening).
void leave_shortcut_page(ShortcutPageState& state);

// What an action's key box shows: "按下新组合…" (translated) while capturing it, the
// refused chord for the action it was meant for, else its binding's label (empty unbound).
std::string key_box_text(const ShortcutPageState& state, const shortcuts::ShortcutSettings& settings,
                         shortcuts::ShortcutAction action);
// Whether the action's box wears the conflict look: either side of the refusal, or a side of
// any duplicate pair.
bool key_box_in_conflict(const ShortcutPageState& state, const std::vector<shortcuts::ShortcutConflict>& duplicates,
                         shortcuts::ShortcutAction action);
// The banners' messages (translated): the refusal alone while one is pending, else one per
// duplicate pair.
std::vector<std::string> shortcut_banner_messages(const ShortcutPageState& state,
                                                  const shortcuts::ShortcutSettings& settings);

}  // namespace quillmar::settings_window
