#pragma once
// The mouse buttons as the window loop hands them to the toolkit, one frame at a time. The
// toolkit reads a button once a frame, so a click must reach it as a frame with the button
// down and then one with it up, or a double click that came in one batch reads as one click.
// When a press and its release came in one batch, the "down" frame is drawn but never shown:
// the "up" frame follows at once, without waiting for the screen, so what the click does
// (a row's play request) leaves one frame sooner.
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

 private:
  std::array<bool, kButtons> down_{};     // as the events taken so far leave them
  std::array<bool, kButtons> pressed_{};  // pressed since the last frame
  bool batch_ends_ = false;
  bool release_frame_pending_ = false;
  bool frame_shown_ = true;
};

}  // namespace quillmar::app
