#include "gui/app/key_batches.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace quillmar::app {
namespace {

// A key event: "C" Control, "S" the S key, "x" the X key; down or up, with the modifiers the
// window system gave it.
SDL_Event key_event(char key, bool down, Uint16 mod) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.keysym.scancode = key == 'C' ? SDL_SCANCODE_LCTRL : key == 'S' ? SDL_SCANCODE_S : SDL_SCANCODE_X;
  event.key.keysym.mod = mod;
  return event;
}

// The batches a burst of key events is taken in, as the window loop takes them: each batch
// ends before an event held back, which starts the next one.
std::vector<int> batch_sizes(const std::vector<SDL_Event>& events) {
  KeyBatches keys;
  std::vector<int> sizes{0};
  for (const SDL_Event& event : events) {
    if (sizes.back() > 0 && keys.holds_back(event)) {
      keys.next_batch();
      sizes.push_back(0);
    }
    keys.taken(event);
    ++sizes.back();
  }
  return sizes;
}

TEST(KeyBatchesTest, AChordsKeyComesUpInTheBatchAfterTheOneItWentDownIn) {
  constexpr Uint16 ctrl = KMOD_LCTRL;
  constexpr Uint16 shift = KMOD_LSHIFT;
  struct Case {
    std::string what;
    std::vector<SDL_Event> events;
    std::vector<int> batches;
  };
  const std::vector<Case> cases{
      {"Ctrl+S at once: the frame between sees S down with Control",
       {key_event('C', true, ctrl), key_event('S', true, ctrl), key_event('S', false, ctrl), key_event('C', false, 0)},
       {2, 2}},
      {"Control let go first: its release waits too",
       {key_event('C', true, ctrl), key_event('S', true, ctrl), key_event('C', false, 0), key_event('S', false, 0)},
       {2, 2}},
      {"plain typing stays in one batch", {key_event('x', true, 0), key_event('x', false, 0), key_event('S', true, 0),
                                           key_event('S', false, 0)}, {4}},
      {"a shifted letter is typing too", {key_event('x', true, shift), key_event('x', false, shift)}, {2}},
      {"a chord's key held over from an earlier batch comes up at once",
       {key_event('S', false, ctrl), key_event('C', false, 0)}, {2}},
      {"two chords in one burst: one frame each",
       {key_event('C', true, ctrl), key_event('S', true, ctrl), key_event('S', false, ctrl), key_event('x', true, ctrl),
        key_event('x', false, ctrl), key_event('C', false, 0)},
       {2, 2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_sizes(c.events), c.batches) << c.what;
}

TEST(KeyBatchesTest, TheToolkitsModifiersAreThoseOfTheKeysOwnEvent) {
  ImGuiIO io;
  take_event_modifiers(io, key_event('S', true, KMOD_RCTRL | KMOD_LSHIFT).key);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_TRUE(io.KeyShift);
  EXPECT_FALSE(io.KeyAlt);
  EXPECT_FALSE(io.KeySuper);
  take_event_modifiers(io, key_event('C', false, KMOD_LALT | KMOD_GUI).key);
  EXPECT_FALSE(io.KeyCtrl);
  EXPECT_FALSE(io.KeyShift);
  EXPECT_TRUE(io.KeyAlt);
  EXPECT_TRUE(io.KeySuper);
}

}  // namespace
}  // namespace quillmar::app
