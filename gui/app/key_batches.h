#pragma once
// Keys as the window loop hands them to the toolkit. Dear ImGui 1.86 reads each key's state
// once a frame, so two changes of a key in one batch of events merge (a press and release at
// once reach it as nothing at all: a BackSpace typed quickly after another, or a shortcut
// as remote desktops and key tools send it), and a modifier that changes after a key in
// the same batch makes the frame read that key with the wrong modifiers (`xdotool key
// ctrl+s` lets go of Control before S: the frame would read a plain S). So a batch ends
// before an event that would merge:
// - a key that already changed in the batch changes again;
// - a modifier changes after another key changed in the batch;
// - a character comes after a key that typed none changed in the batch, or such a key after
//   a character (a BackSpace and a letter stay in their order).
// What is held back starts the next batch, which the loop takes at once, so every press and
// release reaches the toolkit in order. Typing into a field stays in one batch: a key that
// types a character (its press followed by the character's text event) while a field takes
// text counts as its character, which the toolkit queues.
// The modifiers each frame sees are those the key's own event carried: the window system's
// polled state already holds the later events of the batch.
#include <SDL_events.h>

#include <vector>

struct ImGuiIO;

namespace quillmar::app {

class KeyBatches {
 public:
  // Whether `event` waits for the next batch. `next` is the event queued after it (none when
  // nothing is); `field_takes_text` whether a text field held the keyboard on the last frame.
  bool holds_back(const SDL_Event& event, const SDL_Event* next, bool field_takes_text) const;
  // An event handed to the toolkit (the same `next` and `field_takes_text`).
  void taken(const SDL_Event& event, const SDL_Event* next, bool field_takes_text);
  // The batch ended: the next one starts.
  void next_batch();

 private:
  enum class KeyKind { Modifier, Typing, Other };
  KeyKind kind_of(const SDL_KeyboardEvent& key, const SDL_Event* next, bool field_takes_text) const;

  std::vector<SDL_Scancode> changed_;       // keys pressed or released in this batch
  bool key_changed_ = false;                // a key that types nothing, not a modifier, changed
  bool text_taken_ = false;                 // a character came in this batch
  std::vector<SDL_Scancode> typing_down_;   // keys down that typed their character
};

// Hands a key or text event to the toolkit: the key's state, the modifiers its own event
// carried, the characters typed. Other events are the toolkit back end's.
void feed_key_event(ImGuiIO& io, const SDL_Event& event);
// The toolkit's modifiers as a key event carried them.
void take_event_modifiers(ImGuiIO& io, const SDL_KeyboardEvent& key);

}  // namespace quillmar::app
