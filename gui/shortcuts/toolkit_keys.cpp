/*
 * Turns SDL key events and ImGui keys and modifier state into the Key and Modifiers values that
 * shortcut matching works with. An SDL press is tried by its layout keycode first and by its
 * physical scancode second, with runs of letters, digits and function keys mapped by arithmetic
 * and the rest through a table. ImGui keys go through one small table, read in both directions.
 */
#include "gui/shortcuts/toolkit_keys.h"

#include <utility>

namespace quillmar::shortcuts {
namespace {

// Works only while Key lists A to Z, Num0 to Num9 and F1 to F24 without gaps: SDLK_c is 2 past
// SDLK_a, so it becomes Key::A + 2. An enumerator inserted inside a run would shift the keys after
// it.
Key offset(Key first, int by) { return static_cast<Key>(static_cast<int>(first) + by); }

// Several codes may share one Key, as the three Enter codes do. The keycode of a printable key is
// its character code, which is why the pipe and curly brackets stand as character literals.
constexpr std::pair<SDL_Keycode, Key> kSdlKeys[] = {
    {SDLK_DOWN, Key::Down}, {SDLK_LEFT, Key::Left}, {SDLK_RIGHT, Key::Right}, {SDLK_UP, Key::Up},
    {SDLK_ESCAPE, Key::Escape}, {SDLK_TAB, Key::Tab}, {SDLK_BACKSPACE, Key::Backspace},
    {SDLK_RETURN, Key::Enter}, {SDLK_RETURN2, Key::Enter}, {SDLK_KP_ENTER, Key::Enter},
    {SDLK_SPACE, Key::Space}, {SDLK_INSERT, Key::Insert}, {SDLK_DELETE, Key::Delete}, {SDLK_HOME, Key::Home},
    {SDLK_END, Key::End}, {SDLK_PAGEUP, Key::PageUp}, {SDLK_PAGEDOWN, Key::PageDown},
    {SDLK_COPY, Key::Copy}, {SDLK_CUT, Key::Cut}, {SDLK_PASTE, Key::Paste},
    {SDLK_COLON, Key::Colon}, {SDLK_COMMA, Key::Comma}, {SDLK_BACKSLASH, Key::Backslash},
    {SDLK_SLASH, Key::Slash}, {SDLK_KP_DIVIDE, Key::Slash}, {'|', Key::Pipe}, {SDLK_QUESTION, Key::Questionmark},
    {SDLK_EXCLAIM, Key::Exclamationmark}, {SDLK_LEFTBRACKET, Key::OpenBracket},
    {SDLK_RIGHTBRACKET, Key::CloseBracket}, {'{', Key::OpenCurlyBracket}, {'}', Key::CloseCurlyBracket},
    {SDLK_BACKQUOTE, Key::Backtick}, {SDLK_MINUS, Key::Minus}, {SDLK_KP_MINUS, Key::Minus},
    {SDLK_PERIOD, Key::Period}, {SDLK_KP_PERIOD, Key::Period}, {SDLK_PLUS, Key::Plus}, {SDLK_KP_PLUS, Key::Plus},
    {SDLK_EQUALS, Key::Equals}, {SDLK_KP_EQUALS, Key::Equals}, {SDLK_SEMICOLON, Key::Semicolon},
    {SDLK_QUOTE, Key::Quote}, {SDLK_AC_BACK, Key::BrowserBack},
    {SDLK_LSHIFT, Key::ShiftLeft}, {SDLK_RSHIFT, Key::ShiftRight}, {SDLK_LCTRL, Key::ControlLeft},
    {SDLK_RCTRL, Key::ControlRight}, {SDLK_LALT, Key::AltLeft}, {SDLK_RALT, Key::AltRight},
};

// Order matters for the reverse lookup: ImGuiKey_Enter must stay before ImGuiKey_KeyPadEnter,
// since both map to Key::Enter and imgui_key_for returns the first.
constexpr std::pair<ImGuiKey, Key> kImGuiKeys[] = {
    {ImGuiKey_Tab, Key::Tab}, {ImGuiKey_LeftArrow, Key::Left}, {ImGuiKey_RightArrow, Key::Right},
    {ImGuiKey_UpArrow, Key::Up}, {ImGuiKey_DownArrow, Key::Down}, {ImGuiKey_PageUp, Key::PageUp},
    {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home}, {ImGuiKey_End, Key::End},
    {ImGuiKey_Insert, Key::Insert}, {ImGuiKey_Delete, Key::Delete}, {ImGuiKey_Backspace, Key::Backspace},
    {ImGuiKey_Space, Key::Space}, {ImGuiKey_Enter, Key::Enter}, {ImGuiKey_Escape, Key::Escape},
    {ImGuiKey_KeyPadEnter, Key::Enter}, {ImGuiKey_A, Key::A}, {ImGuiKey_C, Key::C}, {ImGuiKey_V, Key::V},
    {ImGuiKey_X, Key::X}, {ImGuiKey_Y, Key::Y}, {ImGuiKey_Z, Key::Z},
};

std::optional<Key> key_from_keycode(SDL_Keycode code) {
  if (code >= SDLK_a && code <= SDLK_z) return offset(Key::A, code - SDLK_a);
  if (code >= SDLK_0 && code <= SDLK_9) return offset(Key::Num0, code - SDLK_0);
  // SDL numbers the digits 1 to 9 and then 0 on the keypad, so zero is handled apart and the run
  // starts at Num1.
  if (code >= SDLK_KP_1 && code <= SDLK_KP_9) return offset(Key::Num1, code - SDLK_KP_1);
  if (code == SDLK_KP_0) return Key::Num0;
  if (code >= SDLK_F1 && code <= SDLK_F12) return offset(Key::F1, code - SDLK_F1);
  // F13 does not follow F12 directly in SDL's numbering, hence a second range.
  if (code >= SDLK_F13 && code <= SDLK_F24) return offset(Key::F13, code - SDLK_F13);
  if (code == SDLK_LGUI) return Key::SuperLeft;
  if (code == SDLK_RGUI) return Key::SuperRight;
  for (const auto& [sdl, key] : kSdlKeys) {
    if (sdl == code) return key;
  }
  return std::nullopt;
}

// The scancodes put 0 after 9 as well, so the digits again start from Num1.
std::optional<Key> key_from_scancode(SDL_Scancode code) {
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return offset(Key::A, code - SDL_SCANCODE_A);
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return offset(Key::Num1, code - SDL_SCANCODE_1);
  if (code == SDL_SCANCODE_0) return Key::Num0;
  if (code == SDL_SCANCODE_NONUSBACKSLASH) return Key::IntlBackslash;
  return std::nullopt;
}

}  // namespace

std::optional<Key> key_from_sdl(const SDL_Keysym& keysym) {
  // The ISO key between left Shift and Z has no layout key of its own in the vocabulary.
  if (keysym.scancode == SDL_SCANCODE_NONUSBACKSLASH) return Key::IntlBackslash;
  // The layout comes first: on a French keyboard the key in the Q position types a and gives
  // Key::A. On a Russian one the A key types a Cyrillic letter that no range or table holds, so
  // the scancode gives Key::A.
  if (auto key = key_from_keycode(keysym.sym)) return key;
  return key_from_scancode(keysym.scancode);
}

// The KMOD masks cover the left and right keys alike. Lock bits such as Caps Lock are left out, so
// they do not stop a chord from matching; ctrl and mac_cmd keep their false defaults.
Modifiers modifiers_from_sdl(Uint16 mod) {
  Modifiers modifiers;
  modifiers.command = (mod & KMOD_CTRL) != 0;
  modifiers.shift = (mod & KMOD_SHIFT) != 0;
  modifiers.alt = (mod & KMOD_ALT) != 0;
  return modifiers;
}

Modifiers modifiers_from_imgui(const ImGuiIO& io) {
  Modifiers modifiers;
  modifiers.command = io.KeyCtrl;
  modifiers.shift = io.KeyShift;
  modifiers.alt = io.KeyAlt;
  return modifiers;
}

std::optional<Key> key_from_imgui(ImGuiKey key) {
  for (const auto& [imgui, ours] : kImGuiKeys) {
    if (imgui == key) return ours;
  }
  return std::nullopt;
}

// Gives none for keys the table lacks, such as Key::B.
std::optional<ImGuiKey> imgui_key_for(Key key) {
  for (const auto& [imgui, ours] : kImGuiKeys) {
    if (ours == key) return imgui;
  }
  return std::nullopt;
}

}  // namespace quillmar::shortcuts
