/*
 * Decides where a batch of key events ends and writes the events let through into the toolkit's
 * input state. holds_back only asks, while taken records each event passed on, and next_batch
 * clears the records of the batch. The keys that typed a character are remembered across batches,
 * because a release may come in a later batch than its press.
 */
#include "gui/app/key_batches.h"

#include <imgui.h>

#include <algorithm>

namespace quillmar::app {
namespace {

// Shift is left out, since a shifted key still types a character.
constexpr Uint16 kChordModifiers = KMOD_CTRL | KMOD_ALT | KMOD_GUI;

bool is_modifier(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_MODE:
      return true;
    default:
      return false;
  }
}

bool holds(const std::vector<SDL_Scancode>& codes, SDL_Scancode code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool is_key(const SDL_Event& event) { return event.type == SDL_KEYDOWN || event.type == SDL_KEYUP; }

}  // namespace

KeyBatches::KeyKind KeyBatches::kind_of(const SDL_KeyboardEvent& key, const SDL_Event* next,
                                        bool field_takes_text) const {
  const SDL_Scancode code = key.keysym.scancode;
  if (is_modifier(code)) return KeyKind::Modifier;
  // A release has no text event after it, so it is classed by what its press did.
  if (key.type == SDL_KEYUP) return holds(typing_down_, code) ? KeyKind::Typing : KeyKind::Other;
  const bool types = field_takes_text && (key.keysym.mod & kChordModifiers) == 0 && next != nullptr &&
                     next->type == SDL_TEXTINPUT;
  return types ? KeyKind::Typing : KeyKind::Other;
}

bool KeyBatches::holds_back(const SDL_Event& event, const SDL_Event* next, bool field_takes_text) const {
  // Characters alone never split a batch; only a key that typed nothing does.
  if (event.type == SDL_TEXTINPUT) return key_changed_;
  if (!is_key(event)) return false;
  // A repeat changes nothing the toolkit reads (it makes its own repeats of a held key).
  if (event.type == SDL_KEYDOWN && event.key.repeat != 0) return false;
  switch (kind_of(event.key, next, field_takes_text)) {
    case KeyKind::Typing:
      return false;
    case KeyKind::Modifier:
      // For Control down, S down, Control up, the S has set key_changed_, so the release of
      // Control waits and S is read with Control held.
      return key_changed_ || holds(changed_, event.key.keysym.scancode);
    case KeyKind::Other:
      return text_taken_ || holds(changed_, event.key.keysym.scancode);
  }
  return false;
}

void KeyBatches::taken(const SDL_Event& event, const SDL_Event* next, bool field_takes_text) {
  if (event.type == SDL_TEXTINPUT) {
    text_taken_ = true;
    return;
  }
  if (!is_key(event) || (event.type == SDL_KEYDOWN && event.key.repeat != 0)) return;
  const SDL_Scancode code = event.key.keysym.scancode;
  // Classed before the erase below, because kind_of looks a released key up in typing_down_.
  const KeyKind kind = kind_of(event.key, next, field_takes_text);
  if (event.type == SDL_KEYUP) std::erase(typing_down_, code);
  if (kind == KeyKind::Typing) {
    if (event.type == SDL_KEYDOWN && !holds(typing_down_, code)) typing_down_.push_back(code);
    return;
  }
  if (!holds(changed_, code)) changed_.push_back(code);
  // A modifier does not set this, so Control followed by S fits in one batch.
  if (kind == KeyKind::Other) key_changed_ = true;
}

void KeyBatches::next_batch() {
  changed_.clear();
  key_changed_ = false;
  text_taken_ = false;
}

void feed_key_event(ImGuiIO& io, const SDL_Event& event) {
  if (event.type == SDL_TEXTINPUT) {
    io.AddInputCharactersUTF8(event.text.text);
    return;
  }
  if (!is_key(event)) return;
  const int code = event.key.keysym.scancode;
  constexpr int kKeys = static_cast<int>(sizeof(io.KeysDown) / sizeof(io.KeysDown[0]));
  // The array is indexed by scan code. A code outside it changes no key state, but its modifiers
  // are still taken below.
  if (code >= 0 && code < kKeys) io.KeysDown[code] = event.type == SDL_KEYDOWN;
  take_event_modifiers(io, event.key);
}

void take_event_modifiers(ImGuiIO& io, const SDL_KeyboardEvent& key) {
  const Uint16 mod = key.keysym.mod;
  io.KeyShift = (mod & KMOD_SHIFT) != 0;
  io.KeyCtrl = (mod & KMOD_CTRL) != 0;
  io.KeyAlt = (mod & KMOD_ALT) != 0;
  io.KeySuper = (mod & KMOD_GUI) != 0;
}

}  // namespace quillmar::app
