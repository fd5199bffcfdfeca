/*
 * Plays the dialog's part through registered callbacks and checks what the asking side gets back.
 * A question travels as a request to the registered callback, and its answer returns either to a
 * caller blocked in ask_folder_chooser or to one that polls what post_file_question gave it. The
 * registered chooser outlives a single call, so it has to be cleared between tests.
 */
#include "platform/folder_chooser.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmar::platform {
namespace {

// Unregisters whatever a test registered, so no dialog leaks into the next test.
class FolderChooserTest : public ::testing::Test {
 protected:
  // Some callbacks capture locals of the test body by reference. Those are gone by now, so nothing
  // may ask between the end of the body and this call.
  void TearDown() override { register_folder_chooser({}); }
};

TEST_F(FolderChooserTest, FailsWithoutADialog) {
  auto choice = ask_folder_chooser("选择数据库备份位置");
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error(), "打开目录选择器失败：no folder chooser is available (no graphical session)");

  // An empty function replaces the chooser registered before it, which brings back the state
  // without a dialog.
  register_folder_chooser([](FolderChooserRequest request) { request.answer(std::optional<std::string>("/x")); });
  register_folder_chooser({});
  EXPECT_FALSE(ask_folder_chooser("p"));
}

// The GUI thread of a test: takes the queued requests and answers them later, from its
// own thread, as the in-app dialog does.
TEST_F(FolderChooserTest, WaitsForTheAnswerFromTheGuiThread) {
  struct Case {
    const char* name;
    FolderChoice given;
  };
  // Each outcome must arrive unchanged: the path keeps its outer spaces, a cancel is a success
  // holding no path, and the dialog's own error gets no prefix.
  const std::vector<Case> cases = {
      {"chosen", std::optional<std::string>(" /media/drive/备份 ")},
      {"cancelled", std::optional<std::string>()},
      {"dialog error", err("dialog broke")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::deque<FolderChooserRequest> queue;
    // Only queues the request and returns, so the question stays open until the other thread
    // answers. The request is moved on, since one destroyed unanswered ends the question as a
    // failure.
    register_folder_chooser([&](FolderChooserRequest request) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(request));
    });
    std::string seen_prompt;
    std::thread gui([&] {
      while (true) {
        std::unique_lock lock(mutex);
        if (queue.empty()) {
          // The lock is given up before yielding, or the callback could hardly get in to queue its
          // request.
          lock.unlock();
          std::this_thread::yield();
          continue;
        }
        FolderChooserRequest request = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        seen_prompt = request.prompt;
        request.answer(c.given);
        request.answer(std::optional<std::string>("/second answer is ignored"));
        return;
      }
    });
    FolderChoice answer = ask_folder_chooser("选择同步文件夹");
    // The asker may wake while the thread is still giving its second answer. Joining first makes
    // the read of seen_prompt free of a race and keeps the queue and mutex alive until the thread
    // is done.
    gui.join();
    EXPECT_EQ(seen_prompt, "选择同步文件夹");
    EXPECT_EQ(answer, c.given);
  }
}

TEST_F(FolderChooserTest, ARequestDroppedOrThrownFailsTheQuestion) {
  // The request is taken by value and dies unanswered when the callback returns. That has to end
  // the wait, or the asker would block forever.
  register_folder_chooser([](FolderChooserRequest) {});
  auto dropped = ask_folder_chooser("p");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "打开目录选择器失败：the folder chooser closed without an answer");

  register_folder_chooser([](FolderChooserRequest) { throw std::runtime_error("no window"); });
  auto thrown = ask_folder_chooser("p");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "打开目录选择器失败：no window");
}

FolderChooserRequest prompted(std::string prompt) {
  FolderChooserRequest request;
  request.prompt = std::move(prompt);
  return request;
}

// The GUI thread's own questions never wait: the answer is polled on later frames.
TEST_F(FolderChooserTest, APostedQuestionIsPolledUntilItsAnswerComes) {
  auto unanswered = post_file_question(prompted("p"));
  // With no chooser registered the failure is ready at the first poll. Its prefix speaks of the
  // file chooser, unlike that of ask_folder_chooser.
  const auto failed = poll_file_answer(unanswered);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, FolderChoice(err("打开文件选择器失败：no folder chooser is available (no graphical session)")));

  // Keeps the request alive after the callback returns, as an open dialog would.
  std::optional<FolderChooserRequest> held;
  register_folder_chooser([&](FolderChooserRequest request) { held = std::move(request); });
  FolderChooserRequest save = prompted("导出");
  save.save = true;
  save.proposed_name = "a.json";
  auto answer = post_file_question(std::move(save));
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->save);
  EXPECT_EQ(held->proposed_name, "a.json");
  EXPECT_FALSE(poll_file_answer(answer));  // the dialog is still open
  held->answer(std::optional<std::string>("/home/u/a.json"));
  EXPECT_EQ(poll_file_answer(answer), FolderChoice(std::optional<std::string>("/home/u/a.json")));

  // The chooser above is still registered, so this request replaces the answered one in `held`,
  // and the reset destroys it unanswered.
  auto dropped = post_file_question(prompted("p"));
  held.reset();
  EXPECT_EQ(poll_file_answer(dropped),
            FolderChoice(err("打开文件选择器失败：the folder chooser closed without an answer")));

  // The exception does not escape post_file_question; its text becomes the answer that the poll
  // finds.
  register_folder_chooser([](FolderChooserRequest) { throw std::runtime_error("no window"); });
  auto thrown = post_file_question(prompted("p"));
  EXPECT_EQ(poll_file_answer(thrown), FolderChoice(err("打开文件选择器失败：no window")));
}

}  // namespace
}  // namespace quillmar::platform
