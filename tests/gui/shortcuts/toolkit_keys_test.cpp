// Key presses from SDL and Dear ImGui into the shortcut vocabulary, Linux modifiers.
#include "gui/shortcuts/toolkit_keys.h"

#include <gtest/gtest.h>

namespace quillmar::shortcuts {
namespace {

// The scancode defaults to unknown for cases that rest on the keycode alone, such as '|'; the
// other fields are zero.
SDL_Keysym keysym(SDL_Keycode sym, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN) {
  SDL_Keysym k{};
  k.sym = sym;
  k.scancode = scancode;
  return k;
}

// The keycode decides first and the scancode helps only when the keycode names no known key. An
// AZERTY A therefore stays A despite its Q position, while Cyrillic 0x0444 falls back to the
// physical A. Keypad 0 and keypad Enter become the main keys.
TEST(ToolkitKeysTest, SdlKeys) {
  struct Case {
    SDL_Keysym press;
    std::optional<Key> key;
  } cases[] = {
      {keysym(SDLK_f, SDL_SCANCODE_F), Key::F},
      {keysym(SDLK_a, SDL_SCANCODE_Q), Key::A},  // AZERTY: the layout's key counts
      {keysym(0x0444, SDL_SCANCODE_A), Key::A},  // Cyrillic layout: the physical letter
      {keysym(SDLK_7, SDL_SCANCODE_7), Key::Num7},
      {keysym(SDLK_KP_0, SDL_SCANCODE_KP_0), Key::Num0},
      {keysym(SDLK_F13, SDL_SCANCODE_F13), Key::F13},
      {keysym(SDLK_UP, SDL_SCANCODE_UP), Key::Up},
      {keysym(SDLK_RETURN, SDL_SCANCODE_RETURN), Key::Enter},
      {keysym(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER), Key::Enter},
      {keysym(SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET), Key::OpenBracket},
      {keysym(SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET), Key::CloseBracket},
      {keysym('|'), Key::Pipe},
      {keysym(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), Key::ShiftLeft},
      {keysym(SDLK_RGUI, SDL_SCANCODE_RGUI), Key::SuperRight},
      {keysym(SDLK_LESS, SDL_SCANCODE_NONUSBACKSLASH), Key::IntlBackslash},
      {keysym(SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_from_sdl(c.press), c.key) << c.press.sym;
}

// Ctrl sets `command` and leaves `ctrl` false, for either side of the keyboard, and Super sets
// neither command flag. Presses from SDL and from ImGui have to agree on this, since both are
// matched against the same bindings.
TEST(ToolkitKeysTest, CtrlIsTheCommandModifierOnLinux) {
  const Modifiers ctrl_shift = modifiers_from_sdl(KMOD_LCTRL | KMOD_RSHIFT);
  EXPECT_TRUE(ctrl_shift.command);
  EXPECT_FALSE(ctrl_shift.ctrl);
  EXPECT_TRUE(ctrl_shift.shift);
  EXPECT_FALSE(ctrl_shift.alt);
  const Modifiers super_alt = modifiers_from_sdl(KMOD_LGUI | KMOD_RALT);
  EXPECT_FALSE(super_alt.command);
  EXPECT_FALSE(super_alt.mac_cmd);
  EXPECT_TRUE(super_alt.alt);

  ImGuiIO io{};
  io.KeyCtrl = true;
  io.KeySuper = true;
  const Modifiers from_imgui = modifiers_from_imgui(io);
  EXPECT_TRUE(from_imgui.command);
  EXPECT_FALSE(from_imgui.ctrl);
  EXPECT_FALSE(from_imgui.shift);
}

// Every ImGui key must have a counterpart, and the way back must return the same index. Keypad
// Enter is left out of the second check because it shares Key::Enter with the main key, and the
// reverse lookup can return only one of them.
TEST(ToolkitKeysTest, ImGuiKeysBothWays) {
  for (int k = 0; k < ImGuiKey_COUNT; ++k) {
    const auto key = key_from_imgui(k);
    // An assertion rather than an expectation, because the key is dereferenced next.
    ASSERT_TRUE(key) << k;
    if (k != ImGuiKey_KeyPadEnter) {
      EXPECT_EQ(imgui_key_for(*key), k) << k;
    }
  }
  EXPECT_EQ(key_from_imgui(ImGuiKey_KeyPadEnter), Key::Enter);
  EXPECT_EQ(imgui_key_for(Key::Z), ImGuiKey_Z);
  EXPECT_EQ(imgui_key_for(Key::F), std::nullopt);  // 1.86 has no ImGuiKey for it
}

}  // namespace
}  // namespace quillmar::shortcuts
