// The periodic rescan's decisions per tick, and its worker ending on a stop, a stale
// identity, or after the one rebuild a returning root needs.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/folder_watch/periodic_rescan.h"
#include "tests/core/folder_watch/watch_fixture.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
namespace fw = folder_watch;

// Each case is one tick: the roots that resolve now and those that do not, what the last tick held
// unavailable, and what has no live watch. A return needs a root that was unavailable, is
// reachable now and is not in the unwatched set: "/usb" qualifies and leaves the unavailable set,
// while "/big" is also unwatched, so it is reconciled and stays listed.
TEST(PeriodicRescanTick, ReconcilesNetworkAndUnwatchedRootsAndNoticesReturningOnes) {
  const fw::ResolvedWatchRoot local{"/local", "/local"}, share{"/share", "/mnt/share"}, limited{"/big", "/big"},
      back{"/usb", "/media/usb"};
  // Tests the resolved path: "/share" counts as a network root only through "/mnt/share", though
  // the result is compared by stable path.
  auto is_network = [](const fs::path& path) { return path == "/mnt/share"; };
  struct Case {
    const char* name;
    std::vector<fw::ResolvedWatchRoot> reachable;
    fw::WatchPathSet unreachable_now, unavailable_before, unwatched;
    std::vector<std::string> reconciled;
    bool came_back;
    fw::WatchPathSet unavailable_after;
  };
  const std::vector<Case> cases{
      {"local only", {local}, {}, {}, {}, {}, false, {}},
      {"network root", {local, share}, {}, {}, {}, {"/share"}, false, {}},
      {"refused by the watch limit", {limited}, {}, {"/big"}, {"/big"}, {"/big"}, false, {"/big"}},
      {"drive plugged in again", {local, back}, {}, {"/usb"}, {}, {}, true, {}},
      {"still unplugged", {local}, {"/usb"}, {"/usb"}, {}, {}, false, {"/usb"}},
  };
  for (const Case& c : cases) {
    auto tick = fw::plan_periodic_rescan_tick({c.reachable, c.unreachable_now}, c.unavailable_before, c.unwatched,
                                              is_network);
    std::vector<std::string> reconciled;
    for (const auto& root : tick.to_reconcile) reconciled.push_back(root.stable_path);
    EXPECT_EQ(reconciled, c.reconciled) << c.name;
    EXPECT_EQ(tick.root_came_back, c.came_back) << c.name;
    EXPECT_EQ(tick.unavailable, c.unavailable_after) << c.name;
  }
}

TEST(PeriodicRescanTick, ADriveBackBelowARootNamesThatRoot) {
  // Stable and resolved paths differ on purpose: drives are matched against the resolved path, and
  // the answer is read as the stable one.
  const fw::ResolvedWatchRoot lib{"/Lib", "/data/Lib"}, other{"/Other", "/data/Other"};
  using Set = std::set<fs::path>;
  struct Case {
    const char* name;
    Set before, now;
    std::vector<std::string> back;
  };
  const std::vector<Case> cases{
      {"nothing was away", {}, {}, {}},
      {"still away", {"/data/Lib/Drive"}, {"/data/Lib/Drive"}, {}},
      {"back", {"/data/Lib/Drive"}, {}, {"/Lib"}},
      {"back below the other root only", {"/data/Other/Disk", "/data/Lib/Drive"}, {"/data/Lib/Drive"}, {"/Other"}},
      {"a mount point that only shares a prefix", {"/data/Lib2"}, {}, {}},
  };
  // "/data/Lib2" begins with the text "/data/Lib" but is no child of it, so its return names no
  // root; a plain string prefix test would fail this case.
  for (const Case& c : cases) {
    std::vector<std::string> back;
    for (const auto& root : fw::roots_with_returned_drives({lib, other}, c.before, c.now)) back.push_back(root.stable_path);
    EXPECT_EQ(back, c.back) << c.name;
  }
}

class PeriodicRescanWorkerTest : public WatchFixture {
 protected:
  // Runs the worker on a thread of its own; `done` turns true when it ends.
  std::shared_ptr<std::atomic<bool>> start(fw::WatchPathSet unavailable, Receiver<fw::StopMessage> stop) {
    // Shared with the detached thread, which may still write the flag after the test body has left
    // its scope.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Taken here and not in the thread, so a rebuild after start() returns is certain to leave the
    // worker with the older identity.
    auto identity = *manager_->current_identity();
    std::thread([app = app_, unavailable, stop = std::move(stop), identity, done]() mutable {
      fw::run_periodic_rescan_worker(app, std::chrono::seconds(30), unavailable, {}, std::move(stop), identity);
      *done = true;
    }).detach();
    return done;
  }
};

TEST_F(PeriodicRescanWorkerTest, ARootThatCameBackRebuildsOnceAndTheWorkerEnds) {
  const fs::path usb = folder("USB");
  watch(usb);
  enable();
  // Read before the worker starts, so its rebuild is the only step between the two readings.
  const auto generation = manager_->view().generation;
  // Nothing is sent on this channel; the worker has to end by itself after the rebuild.
  auto [stop_tx, stop_rx] = unbounded_channel<fw::StopMessage>();
  auto done = start({usb.string()}, std::move(stop_rx));

  EXPECT_TRUE(advance_until([&] { return done->load(); }));
  EXPECT_EQ(manager_->view().generation, generation + 1);
}

TEST_F(PeriodicRescanWorkerTest, EndsOnStopAndOnAStaleIdentityWithoutRebuilding) {
  watch(folder("Lib"));
  enable();
  auto [stop_tx, stop_rx] = unbounded_channel<fw::StopMessage>();
  auto stopped = start({}, std::move(stop_rx));
  stop_tx.send(fw::StopMessage{});
  // Without the clock moving: only the stop can end it.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return stopped->load(); }));

  auto [stale_tx, stale_rx] = unbounded_channel<fw::StopMessage>();
  // Must come before the rebuild below, because start() captures the identity that the rebuild
  // then makes stale.
  auto stale = start({"/somewhere"}, std::move(stale_rx));
  ASSERT_TRUE(manager_->rebuild_inner(app_, db(), true, std::nullopt, true));
  // Read after the test's own rebuild, so one made by the stale worker would show as a higher
  // number.
  const auto generation = manager_->view().generation;
  EXPECT_TRUE(advance_until([&] { return stale->load(); }));
  EXPECT_EQ(manager_->view().generation, generation);
}

}  // namespace
}  // namespace quillmar::testing
