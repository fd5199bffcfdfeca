/*
 * Exercises the helpers around waveform reading: how the read mode is chosen, how wide a strip is
 * for its duration, and how a job learns that it was withdrawn. Cancellation has two sources, a
 * process-wide newest request id and a token with a counter. A guard arms either one for the
 * current thread, and waveform_cancelled then tells whether the armed value is out of date.
 */
#include "core/waveform/waveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "tests/support/test_env.h"

namespace quillmar::waveform {
namespace {

TEST(WaveformSeekMode, ReadsTheVariableTrimmedAndCaseSensitive) {
  const struct {
    std::optional<std::string> value;
    WaveformSeekMode mode;
  } cases[] = {
      {std::nullopt, WaveformSeekMode::Auto},         {"  seek \t", WaveformSeekMode::ForceSeek},
      {"Seek", WaveformSeekMode::Auto},               {"force_seek", WaveformSeekMode::Auto},
      {"", WaveformSeekMode::Auto},                   {"sequential", WaveformSeekMode::ForceSequential},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    if (c.value) {
      env.set("QUILLMAR_WAVEFORM_SEEK_MODE", *c.value);
    } else {
      // Without this, a value inherited from the environment of the test run would decide the
      // unset case.
      env.unset("QUILLMAR_WAVEFORM_SEEK_MODE");
    }
    EXPECT_EQ(waveform_seek_mode(), c.mode) << c.value.value_or("(unset)");
  }
}

TEST(WaveformSeekMode, SlowVolumesReadSequentially) {
  for (const std::string_view slow : {"vfat", "exfat", "msdos", "smbfs", "cifs", "nfs4", "NFS", "fuse.exfat"}) {
    EXPECT_TRUE(is_sequential_filesystem_type(slow)) << slow;
  }
  for (const std::string_view local : {"ext4", "btrfs", "tmpfs", "xfs", "fuse.sshfs", ""}) {
    EXPECT_FALSE(is_sequential_filesystem_type(local)) << local;
  }
  testing::TempDir dir;
  // The test folder lies on a local disk; forced modes are kept whatever the volume.
  EXPECT_EQ(resolve_seek_mode(WaveformSeekMode::ForceSeek, dir.path()), WaveformSeekMode::ForceSeek);
  EXPECT_EQ(resolve_seek_mode(WaveformSeekMode::ForceSequential, dir.path()), WaveformSeekMode::ForceSequential);
  // The explicit length 8 keeps the NUL and the b in the path; without it the string would end at
  // the a.
  EXPECT_EQ(resolve_seek_mode(WaveformSeekMode::Auto, std::string("/tmp/a\0b", 8)), WaveformSeekMode::Auto);
  EXPECT_EQ(resolve_seek_mode(WaveformSeekMode::Auto, dir.path() / "missing.wav"), WaveformSeekMode::Auto);
}

// The finite cases fit 120 columns per second, held between 300 and 1200: 4.004 s gives 480.48, so
// 480, while 2 s would give 240 and is raised to 300. Zero, negative, infinite and NaN durations
// fall back to 300.
TEST(WaveformWidth, AdaptiveWidthFollowsTheDuration) {
  const struct {
    double duration;
    std::uint32_t width;
  } cases[] = {
      {0.0, 300},    {-1.0, 300}, {std::numeric_limits<double>::infinity(), 300},
      {NAN, 300},    {2.0, 300},  {2.5, 300},
      {4.004, 480},  {5.0, 600},  {10.0, 1200},
      {100.0, 1200},
  };
  for (const auto& c : cases) EXPECT_EQ(adaptive_target_width(c.duration), c.width) << c.duration;
}

TEST(WaveformCancellation, ANewerInteractiveRequestSupersedesOlderOnes) {
  // The counter is process-wide and only grows, so the ids are taken above what it holds.
  const auto base = latest_interactive_request() + 100;
  EXPECT_FALSE(waveform_cancelled()) << "a thread with nothing armed is never cancelled";

  // Both results start at the value the test rejects, so a check that never ran shows up as a
  // failure.
  bool older_cancelled_before = true;
  bool older_cancelled_after = false;
  // 1 means the older request is armed and checked, 2 that the newer one has come and gone.
  std::atomic<int> stage{0};
  std::thread older([&] {
    auto guard = InteractiveRequestGuard::arm(base + 7);
    older_cancelled_before = waveform_cancelled();
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    older_cancelled_after = waveform_cancelled();
  });
  while (stage != 1) std::this_thread::yield();
  bool background_cancelled = true;
  std::thread newer([&] {
    auto guard = InteractiveRequestGuard::arm(base + 8);
    EXPECT_FALSE(waveform_cancelled());
  });
  // Joined before stage 2, so the older thread's second check is sure to see base + 8.
  newer.join();
  std::thread background([&] { background_cancelled = waveform_cancelled(); });
  background.join();
  stage = 2;
  older.join();
  EXPECT_FALSE(older_cancelled_before);
  EXPECT_TRUE(older_cancelled_after);
  EXPECT_FALSE(background_cancelled);

  {
    // A late, lower id does not pull the counter back, and its own request counts as cancelled
    // from the start.
    auto late = InteractiveRequestGuard::arm(base + 5);
    EXPECT_EQ(latest_interactive_request(), base + 8);
    EXPECT_TRUE(waveform_cancelled());
    EXPECT_TRUE(has_interactive_request());
  }
  EXPECT_FALSE(has_interactive_request());
  EXPECT_FALSE(waveform_cancelled());
}

TEST(WaveformCancellation, TheTokenWithdrawsJobsQueuedBeforeItMoved) {
  WaveformCancellationToken token;
  for (int i = 0; i < 3; ++i) token.cancel_all();
  const auto queued_at = token.current();
  ASSERT_EQ(queued_at, 3u);
  {
    auto guard = WaveformCancellationGuard::arm(token, queued_at);
    EXPECT_FALSE(waveform_cancelled());
    // A copy shares the counter with its original: cancelling through it moves 3 to 4 and
    // withdraws the job armed at 3.
    const WaveformCancellationToken clone = token;
    clone.cancel_all();
    EXPECT_TRUE(waveform_cancelled());
  }
  EXPECT_FALSE(waveform_cancelled()) << "dropping the guard empties the slot";
  auto later = WaveformCancellationGuard::arm(token, token.current());
  EXPECT_EQ(token.current(), 4u);
  EXPECT_FALSE(waveform_cancelled());
}

}  // namespace
}  // namespace quillmar::waveform
