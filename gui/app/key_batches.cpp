#include "gui/app/key_batches.h"

#include <imgui.h>

#include <algorithm>

namespace quillmar::app {
namespace {

constexpr Uint16 kChordModifiers = KMOD_CTRL | KMOD_ALT | KMOD_GUI;

}  // namespace

bool KeyBatches::holds_back(const SDL_Event& event) const {
  if (event.type != SDL_KEYUP) return false;
  return std::find(chord_keys_.begin(), chord_keys_.end(), event.key.keysym.scancode) != chord_keys_.end();
}

void KeyBatches::taken(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN || (event.key.keysym.mod & kChordModifiers) == 0) return;
  if (std::find(chord_keys_.begin(), chord_keys_.end(), event.key.keysym.scancode) == chord_keys_.end()) {
    chord_keys_.push_back(event.key.keysym.scancode);
  }
}

void take_event_modifiers(ImGuiIO& io, const SDL_KeyboardEvent& key) {
  const Uint16 mod = key.keysym.mod;
  io.KeyShift = (mod & KMOD_SHIFT) != 0;
  io.KeyCtrl = (mod & KMOD_CTRL) != 0;
  io.KeyAlt = (mod & KMOD_ALT) != 0;
  io.KeySuper = (mod & KMOD_GUI) != 0;
}

}  // namespace quillmar::app
