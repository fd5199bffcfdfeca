#pragma once
// The logical keys a shortcut can name. Their canonical names are stored in user data
// (the "shortcut-settings" text), so the vocabulary and its spelling are fixed here,
// independent of the toolkit's own key codes (toolkit_keys.h maps between the two).
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmar::shortcuts {

// In vocabulary order; Num0–Num9 are the digit keys "0"–"9".
enum class Key : std::uint8_t {
  Down, Left, Right, Up,
  Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
  Copy, Cut, Paste,
  Colon, Comma, Backslash, Slash, Pipe, Questionmark, Exclamationmark, OpenBracket, CloseBracket,
  OpenCurlyBracket, CloseCurlyBracket, Backtick, Minus, Period, Plus, Equals, Semicolon, Quote,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
  BrowserBack,
  ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight, SuperLeft, SuperRight,
  IntlBackslash,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::IntlBackslash) + 1;

// The canonical name ("Down", "OpenBracket", "7", "F12").
std::string_view key_name(Key key);
// The key of a canonical name; single letters also in lower case. Anything else: none.
std::optional<Key> key_from_name(std::string_view name);

// The eight Shift/Control/Alt/Super keys, which never form a binding on their own.
bool is_modifier_key(Key key);

// The name a binding stores: canonical, but "ArrowUp"… for the arrows and "[" / "]" for
// the brackets.
std::string_view written_key_name(Key key);

}  // namespace quillmar::shortcuts
