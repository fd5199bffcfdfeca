#pragma once
// The mouse buttons as the window loop hands them to the toolkit, one frame at a time. The
// toolkit reads a button once a frame, so a click must reach it as a frame with the button
// down and then one with it up, or a double click that came in one batch reads as one click.
// When a press and its release came in one batch, the "down" frame is drawn but never shown:
// the "up" frame follows at once, without waiting for the screen, so what the click does
// (a row's play request) leaves one frame sooner.
// A press that comes while a frame is drawn (a playing sound's cursor and meters) need not
// wait for the rest of it: that frame gives way, left unshown at the next point it looks,
// and the press's frames follow at once. Only a frame after a shown one gives way, so
// presses in a stream never keep the window from showing.
#include <array>
#include <cstdint>

namespace quillmar::app {

class ClickFrames {
 public:
  static constexpr int kButtons = 3;  // left, right, middle, in the toolkit's order

  // An event of button `index` (0 … 2) taken from the window system.
  void pressed(int index);
  void released(int index);

  // A button came up: the rest of the batch waits for a frame.
  bool batch_ended() const { return batch_ends_; }
  void next_batch() { batch_ends_ = false; }
  // A click pressed and released in one batch still needs its "up" frame; reading it takes it.
  bool take_release_frame();

  // The next frame begins: the buttons it hands the toolkit. What the taken events say
  // wins; `held` (the window system's state, which already holds events not taken yet)
  // covers a release the window never heard of.
  std::array<bool, kButtons> frame_buttons(const std::array<bool, kButtons>& held);
  // Whether the frame begun last is to be shown: not when its click's release is already in
  // hand, as its "up" frame replaces it at once.
  bool frame_shown() const { return frame_shown_; }
  // Whether the frame begun last may still give way to a press it did not see: it is to be
  // shown and the frame before it was shown.
  bool may_give_way() const { return frame_shown_ && last_frame_shown_; }
  // A press came while it was drawn: the frame begun last is not shown.
  void gave_way() { frame_shown_ = false; }

 private:
  std::array<bool, kButtons> down_{};     // as the events taken so far leave them
  std::array<bool, kButtons> pressed_{};  // pressed since the last frame
  bool batch_ends_ = false;
  bool release_frame_pending_ = false;
  bool frame_shown_ = true;
  bool last_frame_shown_ = true;  // the frame before the one begun last
};

}  // namespace quillmar::app
