// The frame's follow-up refresh passes and the focus refresh with the real backend: three
// passes about 600 ms apart that wait for a running page, and a reload when the window
// regains the focus.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/gui/app/event_app_support.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

class FrameHooksTest : public testing::EventAppTest {};

TEST_F(FrameHooksTest, RefreshPassesWaitForTheRunningPageAndEndWithAnImmediateFrame) {
  app_->library.pending_refresh_passes = 3;
  app_->list.page_loading = true;
  // With a page still loading, the hook uses up no pass: the count stays at 3 and a frame is asked
  // for 100 ms later to look again.
  FrameContext waiting = context();
  run_automation_hooks(*app_, waiting);
  EXPECT_EQ(app_->library.pending_refresh_passes, 3U);
  EXPECT_EQ(frame_repaint_->last_delay_ms.load(), 100);

  app_->list.page_loading = false;
  // `left` is the count expected after each pass: 2, 1, then 0. It is unsigned, so the break at 0
  // must come before the decrement would wrap it.
  for (std::uint32_t left = 2;; --left) {
    // Each pass starts a load of its own; unless that is cleared here, the next run would wait and
    // the count would stand still.
    app_->list.page_loading = false;
    app_->jobs.page_rx.reset();
    const auto immediate_before = frame_repaint_->immediate.load();
    FrameContext ctx = context();
    run_automation_hooks(*app_, ctx);
    EXPECT_EQ(app_->library.pending_refresh_passes, left);
    EXPECT_TRUE(app_->list.page_loading) << "each pass reads the list again";
    if (left == 0) {
      EXPECT_EQ(frame_repaint_->immediate.load(), immediate_before + 1) << "the last pass asks for a frame at once";
      break;
    }
    EXPECT_EQ(frame_repaint_->last_delay_ms.load(), 600);
  }
}

TEST_F(FrameHooksTest, RegainingTheFocusReloadsOnceUnlessAPageIsLoading) {
  FrameContext ctx = context();
  // The reload hangs on the change from unfocused to focused, so an unfocused frame comes first.
  ctx.window_focused = false;
  refresh_on_focus(*app_, ctx);
  EXPECT_FALSE(app_->list.page_loading);

  ctx.window_focused = true;
  refresh_on_focus(*app_, ctx);
  EXPECT_TRUE(app_->list.page_loading) << "focus came back: the list is read again";

  // Drops the load just started, so a flag set after the next call can only come from that call.
  app_->jobs.page_rx.reset();
  app_->list.page_loading = false;
  refresh_on_focus(*app_, ctx);
  EXPECT_FALSE(app_->list.page_loading) << "still focused: nothing new";

  app_->settings.settings.refresh_on_focus = false;
  ctx.window_focused = false;
  refresh_on_focus(*app_, ctx);
  ctx.window_focused = true;
  refresh_on_focus(*app_, ctx);
  EXPECT_FALSE(app_->list.page_loading) << "the setting is off";
  // The focus is still recorded while the setting is off.
  EXPECT_TRUE(app_->player.window_focused);
}

}  // namespace
}  // namespace quillmar::app
