#pragma once
// Keys as the window loop hands them to the toolkit. The toolkit reads each key's state once
// a frame, so a key that went down and up in one batch of events reaches it as nothing at
// all; remote desktops and key tools send a shortcut that way (Control and S pressed and
// released at once). A key that went down with Control, Alt or Super held and comes up in the
// batch it went down in therefore ends that batch before its release: the frame sees the key
// down, and the release (and what follows it) waits for the next frame. Plain typing is left
// in one batch: its characters come as text events, which the toolkit queues.
// The modifiers each frame sees are those the key's own event carried: the window system's
// polled state already holds the later events of the batch (the Control released after S).
#include <SDL_events.h>

#include <vector>

struct ImGuiIO;

namespace quillmar::app {

class KeyBatches {
 public:
  // Whether the event waits for the next batch: the release of a key that went down with a
  // modifier in this batch.
  bool holds_back(const SDL_Event& event) const;
  // An event handed to the toolkit.
  void taken(const SDL_Event& event);
  // The batch ended: the next one starts.
  void next_batch() { chord_keys_.clear(); }

 private:
  std::vector<SDL_Scancode> chord_keys_;  // went down with a modifier in this batch
};

// The toolkit's modifiers as a key event carried them.
void take_event_modifiers(ImGuiIO& io, const SDL_KeyboardEvent& key);

}  // namespace quillmar::app
