#pragma once
// A library with a folder-watch manager built on a fake event stream, a hand-driven clock
// and follow-ups that record what they were asked to do.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/folder_watch/watch_events.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watched_folders.h"
#include "core/runtime/app_runtime.h"
#include "platform/fs_events.h"
#include "tests/support/library_test.h"
#include "tests/support/wait.h"

namespace quillmar::testing {

// Writes `bytes` to a new or existing file.
inline void write_test_file(const std::filesystem::path& path, std::string_view bytes = "RIFF....WAVE") {
  std::ofstream(path, std::ios::binary) << bytes;
}

class WatchFixture : public LibraryTest {
 protected:
  WatchFixture() : LibraryTest({.file_name = "watch.db", .empty_catalogue = true}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    base_ = std::filesystem::canonical(home()) / "Sounds";
    std::filesystem::create_directories(base_);
    folder_watch::FolderWatchEnvironment environment{clock_, source_->factory(), folder_watch::default_follow_ups()};
    // Worker threads may outlive the test: they record into shared state, never into the
    // fixture itself.
    auto recorded = recorded_;
    environment.follow_ups.spawn_incremental_reconciliation =
        [recorded](const app_runtime::AppHandle& app, std::vector<folder_watch::ResolvedWatchRoot> roots,
                   const folder_watch::WatchIdentity& identity, folder_watch::DeleteGuard guard) {
          // Walked at once, as far as the manager can tell.
          std::vector<std::string> walked;
          for (const auto& root : roots) walked.push_back(root.stable_path);
          app.state<FolderWatchManager>()->note_roots_caught_up(identity, walked);
          std::lock_guard lock(recorded->mutex);
          recorded->reconciled.push_back(std::move(roots));
          recorded->guards.push_back(guard);
        };
    environment.follow_ups.run_incremental_reconciliation =
        [recorded](const app_runtime::AppHandle&, const std::vector<folder_watch::ResolvedWatchRoot>& roots,
                   const folder_watch::WatchIdentity&) {
          std::lock_guard lock(recorded->mutex);
          recorded->rescanned.push_back(roots);
        };
    environment.follow_ups.run_periodic_rescan_worker =
        [recorded](const app_runtime::AppHandle&, std::chrono::seconds interval, folder_watch::WatchPathSet unavailable,
                   folder_watch::WatchPathSet unwatched, Receiver<folder_watch::StopMessage>,
                   const folder_watch::WatchIdentity&) {
          std::lock_guard lock(recorded->mutex);
          recorded->periodic.push_back({interval, std::move(unavailable), std::move(unwatched)});
        };
    if (customize_) customize_(environment);
    manager_ = std::make_shared<FolderWatchManager>(std::move(environment));
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    events_ = std::move(receiver);
    app_ = app_runtime::AppHandle::builder().event_sink(std::move(sender)).manage(shared_db()).manage(manager_).build();
  }

  // A sync or reconciliation still running when the test program exits would work on
  // torn-down libraries: switch watching off and let fake time run out any wait (a
  // sync's retry) until the watcher's threads ended. Threads parked on the real inotify
  // stream stay blocked harmlessly, so the wait is bounded.
  void TearDown() override {
    if (manager_) (void)manager_->set_enabled(app_, db(), false);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (folder_watch::running_detached_workers() > 0 && std::chrono::steady_clock::now() < give_up) {
      clock_->advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    LibraryTest::TearDown();
  }

  // A folder below the test's sound folder, created.
  std::filesystem::path folder(std::string_view name) const {
    auto path = base_ / std::string(name);
    std::filesystem::create_directories(path);
    return path;
  }

  void watch(const std::filesystem::path& path) const {
    ASSERT_TRUE(db::add_watched_folder_with_locator(db(), path.string(), std::nullopt));
  }

  // Watching switched on in the database and in the manager.
  void enable() const {
    ASSERT_TRUE(db::set_folder_watch_enabled(db(), true));
    auto rebuilt = manager_->set_enabled(app_, db(), true);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
  }

  // Moves the clock on in small steps until `done` holds (at most `limit` of fake time),
  // then gives the worker threads up to `grace` of real time to catch up: on a loaded
  // machine they may still be working through what the fake time let happen.
  bool advance_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60),
                     std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    for (auto passed = std::chrono::milliseconds(0); passed <= limit; passed += std::chrono::milliseconds(250)) {
      if (done()) return true;
      clock_->advance(std::chrono::milliseconds(250));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto give_up = std::chrono::steady_clock::now() + grace;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The folder-watch-changed events emitted so far.
  std::vector<nlohmann::json> changed_events() {
    while (auto event = events_.try_recv()) {
      if (event->name == app_runtime::EVENT_FOLDER_WATCH_CHANGED) changed_.push_back(event->payload);
    }
    return changed_;
  }

  std::vector<std::string> pending_rows() const {
    return rows("SELECT kind || ' ' || path FROM folder_watch_pending ORDER BY kind, path");
  }

  std::optional<std::string> folder_error(const std::filesystem::path& path) const {
    return text("SELECT last_error FROM watched_folders WHERE path = '" + path.string() + "'");
  }

  struct PeriodicStart {
    std::chrono::seconds interval;
    folder_watch::WatchPathSet unavailable;
    folder_watch::WatchPathSet unwatched;
  };

  struct Recorded {
    std::mutex mutex;
    std::vector<std::vector<folder_watch::ResolvedWatchRoot>> reconciled;
    std::vector<folder_watch::DeleteGuard> guards;
    std::vector<std::vector<folder_watch::ResolvedWatchRoot>> rescanned;
    std::vector<PeriodicStart> periodic;
  };

  // Waits (real time) until `done` holds for what was recorded.
  bool recorded_soon(const std::function<bool(Recorded&)>& done) {
    return quillmar::testing::wait_until([&] {
      std::lock_guard lock(recorded_->mutex);
      return done(*recorded_);
    });
  }

  // Lets a test change the environment before the manager is built.
  std::function<void(folder_watch::FolderWatchEnvironment&)> customize_;

  std::filesystem::path base_;
  std::shared_ptr<clock::ManualSteadyClock> clock_ = std::make_shared<clock::ManualSteadyClock>();
  std::shared_ptr<platform::FakeFsEventSource> source_ = std::make_shared<platform::FakeFsEventSource>();
  std::shared_ptr<FolderWatchManager> manager_;
  app_runtime::AppHandle app_;
  Receiver<app_runtime::CoreEvent> events_;
  std::vector<nlohmann::json> changed_;

  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
};

}  // namespace quillmar::testing
