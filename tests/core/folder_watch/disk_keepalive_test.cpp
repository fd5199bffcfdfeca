#include "core/folder_watch/disk_keepalive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue/library_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "tests/support/volume_library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::disk_keepalive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using quillmar::testing::write_file;

constexpr const char* kRoot = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const system_clock::time_point kStart{seconds(1'700'000'000)};

// <home>/Volumes/Drive poses as a mounted volume, <home>/nas as a network share.
class DiskKeepaliveTest : public quillmar::testing::VolumeLibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VolumeLibraryTest::SetUp());
    hooks_.now = [this] { return now_; };
    hooks_.steady_now = [this] { return steady_; };
    hooks_.poke = [this](const fs::path& target) {
      poked_.push_back(target);
      steady_ += poke_delay_;
    };
    hooks_.is_network = [this](std::string_view path) { return fs::path(path) == base_ / "nas"; };
    hooks_.sleep = [](milliseconds, std::stop_token) { FAIL() << "no pause expected"; };
  }
  void TearDown() override { LAST_ACTIVITY_MS.store(0); }

  void watch(const fs::path& folder) {
    auto added = db::add_watched_folder_with_locator(db(), folder.string(), std::nullopt);
    ASSERT_TRUE(added) << added.error();
  }

  KeepaliveHooks hooks_;
  system_clock::time_point now_ = kStart;
  steady_clock::time_point steady_{};
  milliseconds poke_delay_{0};
  std::vector<fs::path> poked_;
};

TEST(DiskKeepaliveRules, PassIsDueWhileTheUserWasActiveWithinTheIdleLimit) {
  const uint64_t last = unix_millis(kStart);
  struct Case {
    uint64_t last_activity_ms;
    system_clock::time_point now;
    bool due;
  };
  const Case cases[] = {
      {0, kStart, false},                                    // no activity yet
      {last, kStart, true},
      {last, kStart + milliseconds(1'799'999), true},
      {last, kStart + milliseconds(1'800'000), false},       // idle for 30 minutes
      {last, kStart - seconds(5), true},                     // activity later than the clock
      {last, system_clock::time_point(-seconds(1)), true},  // clock before the epoch
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pass_is_due(c.last_activity_ms, c.now), c.due)
        << c.last_activity_ms << " at " << c.now.time_since_epoch().count();
  }
  EXPECT_EQ(unix_millis(system_clock::time_point(-seconds(1))), 0u);
}

TEST(DiskKeepaliveRules, NoteActivityStoresTheCurrentTime) {
  const uint64_t before = unix_millis(system_clock::now());
  note_activity();
  const uint64_t stored = LAST_ACTIVITY_MS.load();
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, unix_millis(system_clock::now()));
  LAST_ACTIVITY_MS.store(0);
}

// Whether the default pause of an hour ends within `limit` when stop is requested before
// it starts or while it runs. A pause that ignored the request fails here instead of
// hanging until the test run's time-out: it runs on its own thread, which owns all it
// uses and is left behind when it overruns.
bool default_pause_ends_within(milliseconds limit, bool stop_before) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  std::stop_source stop;
  if (stop_before) stop.request_stop();
  std::thread([ended, token = stop.get_token()] {
    const KeepaliveHooks hooks;
    hooks.sleep(hours(1), token);
    ended->set_value();
  }).detach();
  if (!stop_before) {
    std::this_thread::sleep_for(milliseconds(20));
    stop.request_stop();
  }
  return done.wait_for(limit) == std::future_status::ready;
}

TEST(DiskKeepaliveRules, DefaultPauseEndsWhenStopIsRequested) {
  constexpr milliseconds kLimit{10'000};
  EXPECT_TRUE(default_pause_ends_within(kLimit, true)) << "stop requested before the pause";
  EXPECT_TRUE(default_pause_ends_within(kLimit, false)) << "stop requested during the pause";
}

TEST_F(DiskKeepaliveTest, TargetsCollapseToVolumeRootsAndSkipWhatCannotBePoked) {
  fs::create_directories(drive_ / "A");
  fs::create_directories(drive_ / "B");
  fs::create_directories(drive_ / "Lib");
  fs::create_directories(base_ / "local" / "W");
  fs::create_directories(base_ / "nas");
  watch(base_ / "local" / "gone");          // deleted: its parent instead
  watch(base_ / "local" / "W");             // start-up volume: itself
  watch(base_ / "nas");                     // network: never
  watch(base_ / "nas" / "gone");            // deleted, and its parent is on the network
  watch(drive_ / "A");                      // external volume: its root
  watch(drive_ / "B");
  watch(drive_ / "gone");                   // deleted on a present volume: the volume root
  watch(volumes_ / "Unplugged" / "X");      // its volume is gone, so is its parent
  auto registered = db::register_library_root(
      db(), db::LibraryRootRegistration{.root_uuid = kRoot, .display_name = "Lib", .base_relative_path = "",
                                        .base_relative_path_key = "", .portability = "local",
                                        .volume_uuid = std::nullopt, .volume_display_name = "",
                                        .marker_version = 1});
  ASSERT_TRUE(registered) << registered.error();
  ASSERT_TRUE(resolver_->bind(kRoot, drive_ / "Lib"));

  EXPECT_EQ(keepalive_targets(db(), *resolver_, hooks_),
            (std::vector<fs::path>{base_ / "local", base_ / "local" / "W", drive_, base_}));
}

TEST_F(DiskKeepaliveTest, SlowPokeIsLoggedWithTheHashOfItsPath) {
  LAST_ACTIVITY_MS.store(unix_millis(kStart));
  for (const auto delay : {milliseconds(249), milliseconds(250)}) {
    poke_delay_ = delay;
    poked_.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(run_keepalive_iteration(db(), *resolver_, hooks_));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(poked_, std::vector<fs::path>{base_});  // the database's folder
    const std::string line = "[Quillmar][disk-keepalive] poke slow path=" +
                             diagnostic_log_commands::hash_sensitive_value(base_.string()) +
                             " elapsed_ms=" + std::to_string(delay.count()) + "\n";
    EXPECT_EQ(log, delay.count() >= 250 ? line : "") << delay.count();
    EXPECT_EQ(log.find(base_.string()), std::string::npos);
  }
}

TEST_F(DiskKeepaliveTest, LoopStopsPokingAfterTheIdleLimitAndResumesOnActivity) {
  LAST_ACTIVITY_MS.store(unix_millis(kStart));
  std::stop_source stop;
  int sleeps = 0;
  std::vector<int> sleeps_at_pass;
  hooks_.poke = [&](const fs::path&) { sleeps_at_pass.push_back(sleeps); };
  hooks_.sleep = [&](milliseconds pause, std::stop_token) {
    EXPECT_EQ(pause, milliseconds(15'000));
    ++sleeps;
    now_ += pause;
    if (sleeps == 125) LAST_ACTIVITY_MS.store(unix_millis(now_));  // the user comes back
    if (sleeps == 130) stop.request_stop();
  };

  run_library_disk_keepalive_until(db(), *resolver_, hooks_, stop.get_token());

  // Passes at 0 s, 15 s, ..., 1785 s of idleness, none at 1800 s; then again from wake-up 125.
  ASSERT_EQ(sleeps_at_pass.size(), 125u);
  EXPECT_EQ(sleeps_at_pass.front(), 0);  // the first check comes at once
  EXPECT_EQ(sleeps_at_pass[119], 119);
  EXPECT_EQ(sleeps_at_pass[120], 125);
  EXPECT_EQ(sleeps, 130);
}

TEST_F(DiskKeepaliveTest, NoActivityMeansNoPass) {
  EXPECT_FALSE(run_keepalive_iteration(db(), *resolver_, hooks_));
  EXPECT_TRUE(poked_.empty());
}

}  // namespace
}  // namespace quillmar::disk_keepalive
