// Repaint on demand: which events ask for a frame, and when a requested frame is due.
#include <gtest/gtest.h>
#include <SDL.h>

#include <chrono>
#include <memory>

#include "core/base/clock.h"
#include "gui/app/repaint_schedule.h"
#include "gui/app/window_shell.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using app::RepaintSchedule;

// Pins down when the next frame is drawn, which events ask for one and whether a window can be
// drawn at all. The schedule tests share a hand-driven clock and a counter raised by the wake
// callback: requests set a deadline, wait_budget tells how long the loop may sleep, and take_due
// hands the frame out once its time has come and clears the deadline. The two predicates keep no
// state and are checked by tables whose rows carry the expected answer.
struct ScheduleFixture : ::testing::Test {
  // Must stay declared before the schedule: members are initialised in order of declaration, and
  // the schedule's initialiser reads this pointer.
  std::shared_ptr<clock::ManualSteadyClock> clock = std::make_shared<clock::ManualSteadyClock>();
  int wakes = 0;
  RepaintSchedule schedule{clock, [this] { ++wakes; }};
};

TEST_F(ScheduleFixture, NothingAskedMeansSleepingUntilAnEvent) {
  // No deadline is an empty optional and not a zero budget, since zero means a frame is due now.
  EXPECT_FALSE(schedule.wait_budget(clock->now()).has_value());
  EXPECT_FALSE(schedule.take_due(clock->now()));
  EXPECT_EQ(wakes, 0);
}

TEST_F(ScheduleFixture, TheEarliestRequestWinsAndOnlyAnEarlierOneWakesTheLoop) {
  schedule.request_repaint_after(250ms);
  schedule.request_repaint_after(80ms);
  schedule.request_repaint_after(1s);
  EXPECT_EQ(schedule.wait_budget(clock->now()), 80ms);
  // 250 ms sets the first deadline and 80 ms brings it forward, one wake each; 1 s lies later and
  // wakes nobody, hence two.
  EXPECT_EQ(wakes, 2);
  clock->advance(79ms);
  EXPECT_FALSE(schedule.take_due(clock->now()));
  clock->advance(1ms);
  EXPECT_TRUE(schedule.take_due(clock->now()));
  // Served: the later requests were folded into this frame, which renews what it needs.
  EXPECT_FALSE(schedule.wait_budget(clock->now()).has_value());
}

TEST_F(ScheduleFixture, NowIsDueAtOnce) {
  schedule.request_repaint_after(5s);
  schedule.request_repaint();
  EXPECT_EQ(schedule.wait_budget(clock->now()), 0ms);
  EXPECT_TRUE(schedule.take_due(clock->now()));
  // The clock has not moved, so a second true would mean one request served twice.
  EXPECT_FALSE(schedule.take_due(clock->now()));
}

// A frame asked for at a time is due then, not at the next whole millisecond: the loop
// sleeps for what is left to the clock's resolution.
TEST_F(ScheduleFixture, AFrameAskedForAtATimeIsDueThenToTheMicrosecond) {
  const auto at = clock->now() + 10ms + 300us;
  schedule.request_repaint_at(at);
  EXPECT_EQ(schedule.deadline(), at);
  EXPECT_EQ(wakes, 1);
  clock->advance(10ms);
  // 10.3 ms less the 10 ms gone leaves 300 us. Cut to whole milliseconds the budget would be 0 and
  // the loop would spin; rounded up to 1 ms the frame would come late.
  EXPECT_EQ(schedule.wait_budget(clock->now()), 300us);
  clock->advance(299us);
  EXPECT_FALSE(schedule.take_due(clock->now()));
  clock->advance(1us);
  EXPECT_TRUE(schedule.take_due(clock->now()));
}

struct EventCase {
  const char* name;
  SDL_Event event;
  bool asks;
};

SDL_Event of_type(Uint32 type) {
  SDL_Event e{};
  e.type = type;
  return e;
}

SDL_Event window_event(Uint8 what) {
  SDL_Event e = of_type(SDL_WINDOWEVENT);
  e.window.event = what;
  return e;
}

TEST(EventAsksForFrameTest, InputAndWhatTheWindowShowsAskTheWakeUpDoesNot) {
  // The same value goes into the event and the predicate: a wake-up ends the loop's sleep but must
  // not draw a frame by itself.
  constexpr Uint32 kWake = SDL_USEREVENT + 3;
  const EventCase cases[] = {
      {"mouse motion", of_type(SDL_MOUSEMOTION), true},
      {"button down", of_type(SDL_MOUSEBUTTONDOWN), true},
      {"button up", of_type(SDL_MOUSEBUTTONUP), true},
      {"wheel", of_type(SDL_MOUSEWHEEL), true},
      {"key down", of_type(SDL_KEYDOWN), true},
      {"key up", of_type(SDL_KEYUP), true},
      {"typed text", of_type(SDL_TEXTINPUT), true},
      {"dropped file", of_type(SDL_DROPFILE), true},
      {"exposed", window_event(SDL_WINDOWEVENT_EXPOSED), true},
      {"resized", window_event(SDL_WINDOWEVENT_SIZE_CHANGED), true},
      {"focus gained", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), true},
      {"focus lost", window_event(SDL_WINDOWEVENT_FOCUS_LOST), true},
      {"moved", window_event(SDL_WINDOWEVENT_MOVED), false},
      {"hit test", window_event(SDL_WINDOWEVENT_HIT_TEST), false},
      {"wake-up from a worker", of_type(kWake), false},
      {"audio device added", of_type(SDL_AUDIODEVICEADDED), false},
      {"clipboard changed", of_type(SDL_CLIPBOARDUPDATE), false},
  };
  for (const EventCase& c : cases) EXPECT_EQ(app::event_asks_for_frame(c.event, kWake), c.asks) << c.name;
}

// A frame laid out in a minimised window, or one without a pixel, aborted the program.
TEST(WindowDrawsTest, NotWhileMinimisedHiddenOrWithoutAPixel) {
  struct Case {
    const char* name;
    Uint32 flags;
    int width, height;
    bool draws;
  };
  // Flags and size are judged separately: a minimised window keeps 1400 x 860 and still must not
  // draw, while a shown one is refused as soon as either side is 0.
  const Case cases[] = {
      {"shown", SDL_WINDOW_SHOWN, 1400, 860, true},
      {"maximised", SDL_WINDOW_SHOWN | SDL_WINDOW_MAXIMIZED, 1600, 1000, true},
      {"a single pixel", SDL_WINDOW_SHOWN, 1, 1, true},
      {"minimised, its size kept", SDL_WINDOW_SHOWN | SDL_WINDOW_MINIMIZED, 1400, 860, false},
      {"hidden (unmapped while a window manager takes it over)", SDL_WINDOW_HIDDEN, 1400, 860, false},
      {"no size", SDL_WINDOW_SHOWN, 0, 0, false},
      {"no width", SDL_WINDOW_SHOWN, 0, 860, false},
      {"no height", SDL_WINDOW_SHOWN, 1400, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::window_draws(c.flags, c.width, c.height), c.draws) << c.name;
}

}  // namespace
}  // namespace quillmar::testing
