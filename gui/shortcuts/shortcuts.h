#pragma once
// The keyboard shortcut table: one binding per command, its defaults, the stored JSON
// text ("shortcut-settings"), the matching of a key press, conflicts, capture and labels.
//
// Modifiers on Linux: the command modifier is Ctrl. A key press reports Ctrl as the
// command flag; a stored binding's `cmd` and `ctrl` flags both stand for Ctrl, so a
// binding written on another system still fires and is shown as "Ctrl+…".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/shortcuts/keys.h"

namespace quillmar::shortcuts {

// In default-table order.
enum class ShortcutAction : std::uint8_t {
  TogglePlay, PlaySelected, FocusSearch, SelectPrevious, SelectNext, ClearMultiSelection,
  SetInPoint, SetOutPoint, JumpToInPoint, JumpToOutPoint, PreviousIdentifiedRegion, NextIdentifiedRegion,
  CaptureIdentifiedRegions, CaptureCurrentIdentifiedRegion, AddWaveformMarker, NudgePlayheadBackward,
  NudgePlayheadForward, ImportToDaw, ImportToTesmor, OpenMetadataEditor, OpenFileLocation,
  RevealSelectedAsset, DeleteFromDatabase, DeleteOriginalFile, WriteMetadataToFile, QuickMark,
  HorizontalZoomIn, HorizontalZoomOut, VerticalZoomIn, VerticalZoomOut, MoveDirectoryUp, MoveDirectoryDown,
};
inline constexpr std::size_t kActionCount = static_cast<std::size_t>(ShortcutAction::MoveDirectoryDown) + 1;

// The stored name ("TogglePlay").
std::string_view action_name(ShortcutAction action);
std::optional<ShortcutAction> action_from_name(std::string_view name);
// The Chinese label the settings page shows through i18n::translate.
std::string_view action_label(ShortcutAction action);

// The modifier state of a key press.
struct Modifiers {
  bool alt = false;
  bool ctrl = false;     // a Control key apart from the command modifier (never set on Linux)
  bool shift = false;
  bool mac_cmd = false;  // a separate macOS command key: not used for shortcuts
  bool command = false;  // the platform command modifier: Ctrl on Linux
};

struct ShortcutBinding {
  std::string key;  // the stored key name
  bool cmd = false;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;

  // The display form: "Ctrl+Shift+F", "Alt+Left", "Space".
  std::string label() const;
  // The key the stored name denotes, or none.
  std::optional<Key> toolkit_key() const;
  // Whether a press of `key` with `modifiers` is this chord (every flag equal).
  bool matches(Key key, const Modifiers& modifiers) const;
  // The same keys held on this system: equal key names and equal modifiers, `cmd` and
  // `ctrl` being the same key here.
  bool same_chord(const ShortcutBinding& other) const;

  friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

struct ShortcutConflict {
  ShortcutBinding binding;
  ShortcutAction first;
  ShortcutAction second;
  friend bool operator==(const ShortcutConflict&, const ShortcutConflict&) = default;
};

struct ShortcutSettings {
  std::vector<std::pair<ShortcutAction, ShortcutBinding>> bindings;

  static ShortcutSettings defaults();
  // Never fails: unreadable text gives the defaults; a pair naming an action this build
  // does not know is skipped; stale bindings are dropped and missing defaults filled in.
  static ShortcutSettings from_json(std::string_view text);
  std::string to_json() const;

  // The first pair of `action`, or none.
  const ShortcutBinding* binding_for(ShortcutAction action) const;

  // The command a key press means. FocusSearch fires even while a text field has focus;
  // nothing else does.
  std::optional<ShortcutAction> action_for_input(Key key, const Modifiers& modifiers, bool text_has_focus) const;

  // The first other action already on `binding`.
  std::optional<ShortcutConflict> conflict_for(ShortcutAction action, const ShortcutBinding& binding) const;
  // Every two entries i < j on the same chord, by i then j.
  std::vector<ShortcutConflict> conflicts() const;

  // Rebinds the first pair of `action`, or appends one.
  void set(ShortcutAction action, ShortcutBinding binding);

  friend bool operator==(const ShortcutSettings&, const ShortcutSettings&) = default;
};

// The capture step of the settings page: the binding a press makes, none for a bare
// modifier key (the capture waits for a real key).
std::optional<ShortcutBinding> binding_from_input(Key key, const Modifiers& modifiers);

}  // namespace quillmar::shortcuts
