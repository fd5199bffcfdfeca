// The watched-folder requests of the settings window and the shell: each worker answers
// once with the synchroniser's status or its own refusal text, unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/folder_watch/watch_commands.h"
#include "gui/backend/backend.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using folder_watch::FolderWatchStatus;
using quillmar::testing::wait_until;

// Polls `rx` the way a frame does until its one answer arrives.
template <typename T>
T answer_of(Rx<T> rx) {
  // The optional keeps "nothing has arrived yet" apart from an answer that is itself a refusal,
  // since the calls here use a Result for T.
  std::optional<T> answer;
  EXPECT_TRUE(wait_until([&] { 
    if (auto got = rx.try_recv()) answer = std::move(*got);
    return answer.has_value();
   }));
  // A failed EXPECT_TRUE only records the failure and goes on, so the throw keeps the empty
  // optional from being dereferenced below. GoogleTest reports the exception as a failure of the
  // running test.
  if (!answer) throw std::runtime_error("no answer");
  return std::move(*answer);
}

class BackendFolderWatchTest : public testing::BackendTest {
 protected:
  // Waits for the switch-off to be answered, not just queued, so the base teardown starts after
  // the watcher has dealt with it. The check on backend_ covers a test that ends without having
  // one.
  void TearDown() override {
    // The watcher's own threads end with watching switched off.
    if (backend_) (void)answer_of(backend().folder_watch().spawn_set_folder_watch_enabled(Switch::off));
    testing::BackendTest::TearDown();
  }

  // canonical() resolves symbolic links in the home path, so the returned text can be compared
  // with the path the watcher reports. It needs an existing path, which is why the new name is
  // appended afterwards and the directory is created last.
  std::string folder(const std::string& name) {
    const auto path = std::filesystem::canonical(home_.home()) / name;
    std::filesystem::create_directories(path);
    return path.string();
  }
};

TEST_F(BackendFolderWatchTest, RefusalsArriveAsTheCommandsTexts) {
  build();
  struct Case {
    std::function<Rx<Result<FolderWatchStatus>>()> request;
    std::string_view message;
  };
  // Each request is wrapped in a function, so it is sent only when its case runs. The rescan case
  // depends on watching never being switched on in this test.
  const std::vector<Case> cases{
      {[&] { return backend().folder_watch().spawn_add_watched_folder((home_.home() / "nowhere").string()); },
       "监听目录不存在或无法访问"},
      {[&] { return backend().folder_watch().spawn_add_watched_folder("/"); }, "不能监听用户文档、桌面、下载或整个磁盘这类过宽目录"},
      {[&] { return backend().folder_watch().spawn_folder_watch_rescan(std::nullopt); }, "请先开启文件夹监听"},
  };
  for (const Case& c : cases) {
    auto answer = answer_of(c.request());
    // This tests the Result and not the arrival: answer_of has already thrown if nothing came.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
  }
}

TEST_F(BackendFolderWatchTest, AddPauseResumeAndRemoveAnswerTheWatchersStatus) {
  build();
  const std::string root = folder("Library Sounds");
  // Taken before the first request, so repaints caused by the answers can only raise the count
  // above it.
  const auto repaints_before = repaint_->immediate.load();
  ASSERT_TRUE(answer_of(backend().folder_watch().spawn_set_folder_watch_enabled(Switch::on)));
  auto added = answer_of(backend().folder_watch().spawn_add_watched_folder(root));
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->watched_folders.size(), 1U);
  EXPECT_EQ(added->watched_folders[0].path, root);
  EXPECT_GT(repaint_->immediate.load(), repaints_before) << "an answer is followed by a repaint";

  // Two pauses in a row answer two statuses, both paused.
  auto first = backend().folder_watch().spawn_pause_folder_watch();
  // Both pauses are requested before either answer is read, and each has its own receiver.
  auto second = backend().folder_watch().spawn_pause_folder_watch();
  // Elements of an initializer list are const and cannot be moved from, so the loop goes over
  // pointers and moves the receivers themselves.
  for (auto* rx : {&first, &second}) {
    auto paused = answer_of(std::move(*rx));
    ASSERT_TRUE(paused) << paused.error();
    EXPECT_TRUE(paused->paused);
    EXPECT_FALSE(paused->running);
  }
  // The direct form returns its Result to the caller at once, with no receiver to poll.
  auto resumed = backend().folder_watch().resume_folder_watch();
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_FALSE(resumed->paused);
  auto status = backend().folder_watch().folder_watch_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->paused, resumed->paused);
  // The resumed watcher may scan between the two reads, so its times and status can move on;
  // the folders and their switches cannot.
  const auto folders = [](const auto& list) {
    // Reduces each list to (path, enabled) pairs. The vectors compare in order, so a reordered
    // list would also fail.
    std::vector<std::pair<std::string, bool>> kept;
    for (const auto& f : list) kept.emplace_back(f.path, f.enabled);
    return kept;
  };
  EXPECT_EQ(folders(status->watched_folders), folders(resumed->watched_folders));
  // The opposite pairing of the calls above: here the pause is direct and the resume goes through
  // a worker, so both forms of both requests have run.
  EXPECT_TRUE(backend().folder_watch().pause_folder_watch()->paused);
  EXPECT_FALSE(answer_of(backend().folder_watch().spawn_resume_folder_watch())->paused);

  auto rescanned = answer_of(backend().folder_watch().spawn_folder_watch_rescan(std::vector<std::string>{root}));
  ASSERT_TRUE(rescanned) << rescanned.error();
  auto synced = answer_of(backend().folder_watch().spawn_folder_watch_sync_pending());
  ASSERT_TRUE(synced) << synced.error() << " (nothing pending still answers the status)";
  std::vector<FolderWatchChanged> changes;
  // Changes are gathered over several polls, as one poll may bring only the earlier kinds. The
  // wait ends once the last one gathered is "synced".
  ASSERT_TRUE(wait_until([&] {
    (void)backend().poll_updates();
    for (auto& change : backend().folder_watch().take_folder_watch_changes()) changes.push_back(std::move(change));
    return !changes.empty() && changes.back().kind == "synced";
  }));

  // Switching a folder off keeps its entry in the list, and at(0) would throw if it were gone.
  // Only the removal below empties the list.
  auto off = answer_of(backend().folder_watch().spawn_set_watched_folder_enabled(root, Switch::off));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->watched_folders.at(0).enabled);
  auto removed = answer_of(backend().folder_watch().spawn_remove_watched_folder(root));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->watched_folders.empty());
  auto cleaned = answer_of(backend().folder_watch().spawn_cleanup_stale_watched_folders());
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->missing_count + cleaned->unused_count, 0U);
}

}  // namespace
}  // namespace quillmar::backend
