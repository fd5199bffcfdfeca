/*
 * Compares the two names a thread carries: the full one kept by the program and the one the kernel
 * holds, which Linux limits to 15 bytes plus a terminator. Each case works on a fresh thread,
 * because a name belongs to the thread that sets it and must not leak into the test runner's own.
 * Results are collected inside the thread and compared after it is joined.
 */
#include "platform/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

namespace quillmar::platform {
namespace {

struct SeenNames {
  std::string ours;
  std::string kernel;
};

// Both names are read on the new thread itself, since each getter answers for its caller. The join
// comes before the return, so `seen` is complete and no longer shared.
SeenNames names_in_thread(const std::string& name) {
  SeenNames seen;
  std::thread([&] {
    set_current_thread_name(name);
    seen = {current_thread_name(), system_thread_name()};
  }).join();
  return seen;
}

TEST(ThreadNameTest, KeepsTheFullNameAndGivesTheKernelItsFirst15Bytes) {
  struct Case {
    std::string name;
    std::string kernel;
  };
  const Case cases[] = {
      {"quillmar-diagnostic-writer", "quillmar-diagno"},
      {"short", "short"},
      {"exactly-15-byte", "exactly-15-byte"},
      // 1 + 4 × 3 bytes fit; the fifth character would end at byte 16.
      {"a音频音频音频", "a音频音频"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = names_in_thread(c.name);
    EXPECT_EQ(seen.ours, c.name);
    EXPECT_EQ(seen.kernel, c.kernel);
  }
}

TEST(ThreadNameTest, MainThreadIsMainAndOtherUnnamedThreadsAreUnnamed) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string other;
  std::thread([&] { other = current_thread_name(); }).join();
  EXPECT_EQ(other, "unnamed");
}

TEST(ThreadNameTest, ANameSetByALibraryIsVisibleOnlyAsTheSystemName) {
  SeenNames seen;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "SDLAudioP2");
    seen = {current_thread_name(), system_thread_name()};
  }).join();
  EXPECT_EQ(seen.ours, "unnamed");
  EXPECT_EQ(seen.kernel, "SDLAudioP2");
}

// The kernel name is remembered once read; naming the thread again must replace it.
TEST(ThreadNameTest, AThreadNamedAgainAfterReadingItsNameReportsTheNewName) {
  std::vector<std::string> seen;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "SDLAudioP2");
    seen.push_back(system_thread_name());
    // Cut to 15 bytes this is "quillmar-second", so the reading that follows shows both the
    // replacement and the cut.
    set_current_thread_name("quillmar-second-name");
    seen.push_back(system_thread_name());
    set_process_name("third");
    seen.push_back(system_thread_name());
    set_current_thread_name("fourth");
    seen.push_back(system_thread_name());
  }).join();
  EXPECT_EQ(seen, (std::vector<std::string>{"SDLAudioP2", "quillmar-second", "third", "fourth"}));
}

}  // namespace
}  // namespace quillmar::platform
