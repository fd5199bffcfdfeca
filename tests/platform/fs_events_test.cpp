// The inotify stream on a real temporary tree, and the fake that core tests use.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs_events.h"
#include "tests/support/test_env.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what a stream delivers; the callback can be held at a gate to let the kernel
// queue overflow.
class Collector {
 public:
  FsEventCallback callback() {
    return [this](const std::expected<FsEvent, std::string>& event) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !held_; });
      if (event) events_.push_back(*event);
      changed_.notify_all();
    };
  }

  // Waits (up to 10 s) for an event that `match` accepts.
  bool wait_for(const std::function<bool(const FsEvent&)>& match) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      for (const auto& event : events_) {
        if (match(event)) return true;
      }
      return false;
    });
  }

  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FsEvent> events_;
  bool held_ = false;
};

std::function<bool(const FsEvent&)> is(FsEventKind kind, std::vector<fs::path> paths) {
  return [kind, paths](const FsEvent& event) { return event.kind == kind && event.paths == paths && !event.rescan; };
}

void write(const fs::path& path, std::string_view text = "data") { std::ofstream(path, std::ios::binary) << text; }

TEST(InotifyEventStreamTest, ReportsChangesRenamesNewFoldersAndOverflow) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "root";
  fs::create_directories(root / "existing");
  Collector collector;
  auto stream = make_inotify_event_stream(collector.callback());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->watch_recursive(root));
  EXPECT_EQ((*stream)->watch_count(), 2u);

  write(root / "a.wav");
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Create, {root / "a.wav"})));
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Modify, {root / "a.wav"})));
  write(root / "existing" / "deep.wav");
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Create, {root / "existing" / "deep.wav"})));
  fs::rename(root / "a.wav", root / "b.wav");
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Rename, {root / "a.wav", root / "b.wav"})));
  fs::remove(root / "b.wav");
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Remove, {root / "b.wav"})));

  // A folder made with files in it: the files are reported even when they were written
  // before the folder's watch existed, and later changes inside it are seen.
  fs::create_directories(root / "new" / "inner");
  write(root / "new" / "inner" / "early.wav");
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Create, {root / "new"})));
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Create, {root / "new" / "inner" / "early.wav"})));
  write(root / "new" / "inner" / "late.wav");
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Create, {root / "new" / "inner" / "late.wav"})));

  // A folder renamed inside the tree keeps being watched under its new name.
  fs::rename(root / "new", root / "moved");
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Rename, {root / "new", root / "moved"})));
  write(root / "moved" / "inner" / "after.wav");
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Create, {root / "moved" / "inner" / "after.wav"})));

  // A burst larger than the kernel's queue while delivery is held: one rescan of everything.
  collector.hold(true);
  for (int i = 0; i < 12000; ++i) {
    const auto file = root / ("burst" + std::to_string(i));
    write(file);
    fs::remove(file);
  }
  collector.hold(false);
  EXPECT_TRUE(collector.wait_for([](const FsEvent& event) { return event.rescan && event.paths.empty(); }));

  // The root itself going away is reported as such.
  fs::remove_all(root);
  EXPECT_TRUE(collector.wait_for(is(FsEventKind::Unmount, {root})));
}

TEST(InotifyEventStreamTest, WatchingAMissingFolderFailsWithTheMissingFileSentence) {
  Collector collector;
  auto stream = make_inotify_event_stream(collector.callback());
  ASSERT_TRUE(stream) << stream.error();
  auto watched = (*stream)->watch_recursive("/nonexistent/quillmar/folder");
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error(), "找不到该文件或文件夹。");
  EXPECT_EQ((*stream)->watch_count(), 0u);
}

TEST(FakeFsEventSourceTest, DeliversToTheNewestLivingStream) {
  auto source = std::make_shared<FakeFsEventSource>();
  std::vector<FsEvent> first_seen;
  std::vector<FsEvent> second_seen;
  auto first = source->factory()([&](const auto& event) { first_seen.push_back(*event); });
  ASSERT_TRUE(first);
  {
    auto second = source->factory()([&](const auto& event) { second_seen.push_back(*event); });
    ASSERT_TRUE(second);
    source->fail_watch("/bad", "refused");
    EXPECT_EQ((*second)->watch_recursive("/bad").error(), "refused");
    ASSERT_TRUE((*second)->watch_recursive("/good"));
    EXPECT_EQ(source->watched(), std::vector<fs::path>{"/good"});
    EXPECT_TRUE(source->deliver(FsEvent{FsEventKind::Create, {"/good/a"}, false}));
  }
  EXPECT_TRUE(source->deliver(FsEvent{FsEventKind::Remove, {"/good/a"}, false}));
  EXPECT_EQ(second_seen.size(), 1u);
  EXPECT_EQ(first_seen.size(), 1u);
  first->reset();
  EXPECT_FALSE(source->deliver(FsEvent{}));
  EXPECT_EQ(source->streams_made(), 2u);
}

}  // namespace
}  // namespace quillmar::platform
