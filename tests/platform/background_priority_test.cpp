#include "platform/background_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::platform {
namespace {

struct KernelPlace {
  int policy = -1;
  int nice = 0;
};

// What the kernel reports of a thread of this process: its policy and nice value
// (the stat file's 41st and 19th fields, counted after the command's closing parenthesis).
KernelPlace kernel_place_of(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  KernelPlace place;
  // Field 3 (the state) is the first after the parenthesis.
  for (int number = 3; fields >> field; ++number) {
    if (number == 19) place.nice = std::stoi(field);
    if (number == 41) {
      place.policy = std::stoi(field);
      break;
    }
  }
  return place;
}

pid_t own_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Background work yields to the sound's threads: it runs the idle policy at a higher
// nice value, what it starts inherits that, asking twice lowers it no further, and the
// thread that started it keeps its place.
TEST(BackgroundPriorityTest, AWorkerPlacedBelowTheSoundKeepsItsPlaceAndPassesItOn) {
  const KernelPlace starter = kernel_place_of(own_thread());
  KernelPlace worker, again, started;
  bool entered = false, entered_again = false, reported = false, started_reported = false;
  std::thread([&] {
    entered = enter_background_priority();
    worker = kernel_place_of(own_thread());
    entered_again = enter_background_priority();
    again = kernel_place_of(own_thread());
    reported = in_background_priority();
    std::thread([&] {
      started = kernel_place_of(own_thread());
      started_reported = in_background_priority();
    }).join();
  }).join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(worker.policy, SCHED_IDLE);
  EXPECT_EQ(worker.nice, std::min(starter.nice + kBackgroundNiceStep, 19));
  EXPECT_TRUE(entered_again);
  EXPECT_EQ(again.nice, worker.nice) << "a second request lowers it no further";
  EXPECT_TRUE(reported);
  EXPECT_EQ(started.policy, SCHED_IDLE);
  EXPECT_EQ(started.nice, worker.nice);
  EXPECT_TRUE(started_reported);
  const KernelPlace after = kernel_place_of(own_thread());
  EXPECT_EQ(after.policy, starter.policy) << "the starting thread";
  EXPECT_EQ(after.nice, starter.nice);
  EXPECT_FALSE(in_background_priority());
}

// Work a user waits for runs at the batch policy, bulk work at the idle policy; a thread is
// only ever placed lower (awaited, then bulk), its nice value raised once.
TEST(BackgroundPriorityTest, EachWorkTakesItsPlaceAndAThreadIsOnlyEverPlacedLower) {
  const KernelPlace starter = kernel_place_of(own_thread());
  const int raised = std::min(starter.nice + kBackgroundNiceStep, 19);
  struct Case {
    const char* name;
    std::vector<BackgroundWork> asked;
    int policy;
  };
  const std::vector<Case> cases = {
      {"awaited", {BackgroundWork::awaited}, SCHED_BATCH},
      {"awaited, then bulk", {BackgroundWork::awaited, BackgroundWork::bulk}, SCHED_IDLE},
      {"bulk, then awaited", {BackgroundWork::bulk, BackgroundWork::awaited}, SCHED_IDLE},
  };
  for (const Case& c : cases) {
    KernelPlace placed;
    bool all_taken = true, reported = false;
    std::thread([&] {
      for (const BackgroundWork work : c.asked) all_taken = enter_background_priority(work) && all_taken;
      placed = kernel_place_of(own_thread());
      reported = in_background_priority();
    }).join();
    EXPECT_TRUE(all_taken) << c.name;
    EXPECT_EQ(placed.policy, c.policy) << c.name;
    EXPECT_EQ(placed.nice, raised) << c.name << ": raised once";
    EXPECT_TRUE(reported) << c.name;
  }
}


}  // namespace
}  // namespace quillmar::platform
