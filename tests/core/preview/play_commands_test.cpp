// The preview's play of a library file on a drive the folder watcher remembers: refused
// with the drive's name while it is away (whatever lies at the path meanwhile), played
// once it is back.
#include "core/preview/play_commands.h"

#include <gtest/gtest.h>

#include "core/folder_watch/offline_drives.h"
#include "core/folder_watch/watch_manager.h"
#include "platform/volumes.h"
#include "tests/core/playback/transport_test_support.h"

namespace quillmar::playback_engine {
namespace {

namespace fs = std::filesystem;
namespace fw = folder_watch;

class PlayOnOfflineDriveTest : public testing::PlaybackHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PlaybackHomeTest::SetUp());
    watcher_ = std::make_shared<FolderWatchManager>();
    app_ = app_runtime::AppHandle::builder()
               .manage(shared_db())
               .manage(resolver_)
               .manage(manager_)
               .manage(watcher_)
               .build();
    lib_ = fs::canonical(dir_.path()) / "Lib";
    drive_ = lib_ / "Drive";
    fs::create_directories(drive_);
    quillmar::testing::audio_files::write_pcm16_wav(drive_ / "door.wav", 4800, 2);
    quillmar::testing::audio_files::write_pcm16_wav(lib_ / "local.wav", 4800, 2);
    // Seen with the drive there: the watcher remembers the mount the folder depends on.
    plug();
    ASSERT_TRUE(watcher_->root_mounts().reachable(db(), lib_.string(), lib_));
  }
  void TearDown() override {
    table_.reset();
    PlaybackHomeTest::TearDown();
  }

  void plug() {
    table_.reset();
    table_.emplace(platform::VolumeTable{{kRootFs, {drive_, "exfat", "/dev/sdb1"}}, {}});
  }
  void unplug() {
    table_.reset();
    table_.emplace(platform::VolumeTable{{kRootFs}, {}});
  }

  inline static const platform::MountEntry kRootFs{"/", "ext4", "/dev/sda1"};
  std::shared_ptr<FolderWatchManager> watcher_;
  fs::path lib_;
  fs::path drive_;
  std::optional<platform::ScopedVolumeTable> table_;
};

TEST_F(PlayOnOfflineDriveTest, AFileOnADriveThatIsAwayIsRefusedWithTheDrivesName) {
  unplug();
  // The file is even still there (a folder that is no drive now): it is not the sound.
  auto refused = audio_play_with_fast_fx(request(drive_ / "door.wav"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "素材所在的磁盘「" + drive_.string() + "」已离线，请重新连接该磁盘后再试。");
  EXPECT_EQ(fw::offline_drive_in_refusal(refused.error()), drive_.string());
  fs::remove(drive_ / "door.wav");
  refused = audio_play_with_fast_fx(request(drive_ / "door.wav"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(fw::offline_drive_in_refusal(refused.error()), drive_.string());

  // A file beside the drive plays; so does the drive's, once it is back.
  auto local = audio_play_with_fast_fx(request(lib_ / "local.wav"));
  EXPECT_TRUE(local) << local.error();
  quillmar::testing::audio_files::write_pcm16_wav(drive_ / "door.wav", 4800, 2);
  plug();
  auto back = audio_play_with_fast_fx(request(drive_ / "door.wav"));
  EXPECT_TRUE(back) << back.error();
}

TEST(DriveOfflineRefusal, NamesTheDriveAndReadsBack) {
  struct Case {
    std::string text;
    std::optional<std::string> drive;
  };
  const std::vector<Case> cases{
      {fw::drive_offline_refusal("/media/ann/SFX Drive"), "/media/ann/SFX Drive"},
      {fw::drive_offline_refusal("/mnt/usb/"), "/mnt/usb"},
      {"文件不存在", std::nullopt},
      {"素材所在的磁盘「」已离线，请重新连接该磁盘后再试。", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::offline_drive_in_refusal(c.text), c.drive) << c.text;
}

}  // namespace
}  // namespace quillmar::playback_engine
