#include "gui/app/click_frames.h"

#include <utility>

namespace quillmar::app {

void ClickFrames::pressed(int index) {
  if (index < 0 || index >= kButtons) return;
  down_[index] = true;
  pressed_[index] = true;
}

void ClickFrames::released(int index) {
  if (index < 0 || index >= kButtons) return;
  down_[index] = false;
  batch_ends_ = true;
  if (pressed_[index]) release_frame_pending_ = true;
}

bool ClickFrames::take_release_frame() { return std::exchange(release_frame_pending_, false); }

std::array<bool, ClickFrames::kButtons> ClickFrames::frame_buttons(const std::array<bool, kButtons>& held) {
  std::array<bool, kButtons> buttons{};
  for (int i = 0; i < kButtons; ++i) buttons[i] = pressed_[i] || (down_[i] && held[i]);
  pressed_ = {};
  last_frame_shown_ = frame_shown_;
  frame_shown_ = !release_frame_pending_;
  return buttons;
}

}  // namespace quillmar::app
