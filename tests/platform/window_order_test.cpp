// Sending the main window back: without a window, or from a thread other than the
// window's, nothing is touched and the reason is returned.
#include <gtest/gtest.h>

#include <thread>

#include "platform/window_order.h"

namespace quillmar::platform {
namespace {

TEST(WindowOrder, WithoutAWindowOrFromAnotherThreadNothingIsSentBack) {
  set_main_window(nullptr);
  auto none = send_main_window_to_back();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "未找到 Quillmar 主窗口");

  // Registered on this thread; the other thread is refused before any window call.
  set_main_window(reinterpret_cast<SDL_Window*>(0x1));
  Result<WindowOrderOutcome> elsewhere = WindowOrderOutcome::sent_back;
  std::thread([&] { elsewhere = send_main_window_to_back(); }).join();
  set_main_window(nullptr);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "只能在主线程调整 Quillmar 窗口层级");
}

}  // namespace
}  // namespace quillmar::platform
