/*
 * Translates between keys and their stored names through one table indexed by enum value.
 * `written_key_name` replaces six of those names, and `key_from_name` returns none for the
 * replacements, such as "ArrowUp" or "[".
 */
#include "gui/shortcuts/keys.h"

#include <array>


namespace quillmar::shortcuts {
namespace {

// The order must match `Key` entry for entry. A name left out shifts those after it and leaves an
// empty last slot that "" would match.
constexpr std::array<std::string_view, kKeyCount> kNames{
    "Down", "Left", "Right", "Up",
    "Escape", "Tab", "Backspace", "Enter", "Space", "Insert", "Delete", "Home", "End", "PageUp", "PageDown",
    "Copy", "Cut", "Paste",
    "Colon", "Comma", "Backslash", "Slash", "Pipe", "Questionmark", "Exclamationmark", "OpenBracket",
    "CloseBracket", "OpenCurlyBracket", "CloseCurlyBracket", "Backtick", "Minus", "Period", "Plus", "Equals",
    "Semicolon", "Quote",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31",
    "F32", "F33", "F34", "F35",
    "BrowserBack",
    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "SuperLeft", "SuperRight",
    "IntlBackslash",
};

}  // namespace

std::string_view key_name(Key key) { return kNames[static_cast<std::size_t>(key)]; }

std::optional<Key> key_from_name(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    // Needs `A` to `Z` consecutive in the enum: 'c' is 2 past 'a', giving `Key::C`. Longer names
    // stay case-sensitive, so "escape" finds nothing.
    return static_cast<Key>(static_cast<std::size_t>(Key::A) + static_cast<std::size_t>(name[0] - 'a'));
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Key>(i);
  }
  return std::nullopt;
}

// A range test, so a key inserted between these two enumerators would count as a modifier.
bool is_modifier_key(Key key) { return key >= Key::ShiftLeft && key <= Key::SuperRight; }

std::string_view written_key_name(Key key) {
  switch (key) {
    case Key::Down: return "ArrowDown";
    case Key::Left: return "ArrowLeft";
    case Key::Right: return "ArrowRight";
    case Key::Up: return "ArrowUp";
    case Key::OpenBracket: return "[";
    case Key::CloseBracket: return "]";
    default: return key_name(key);
  }
}

}  // namespace quillmar::shortcuts
