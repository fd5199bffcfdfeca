#pragma once
// Key presses from the toolkit into the shortcut vocabulary. Dear ImGui 1.86 names only 22
// keys (ImGuiKey_*); its SDL back end hands the rest over as SDL key events, so a press is
// read from the SDL event (the layout's key, like the vocabulary's logical keys) and
// ImGuiKey is mapped both ways where 1.86 has the key.
#include <optional>

#include <SDL_keyboard.h>
#include <imgui.h>

#include "gui/shortcuts/keys.h"
#include "gui/shortcuts/shortcuts.h"

namespace quillmar::shortcuts {

// The key of an SDL key event: its layout key, else (a letter or digit on a layout that
// types other characters there) the physical key.
std::optional<Key> key_from_sdl(const SDL_Keysym& keysym);

// Linux modifiers: Ctrl is the command modifier; Super is not a shortcut modifier.
Modifiers modifiers_from_sdl(Uint16 mod);
Modifiers modifiers_from_imgui(const ImGuiIO& io);

std::optional<Key> key_from_imgui(ImGuiKey key);
std::optional<ImGuiKey> imgui_key_for(Key key);

}  // namespace quillmar::shortcuts
