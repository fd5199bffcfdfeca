// The watcher from file to catalogue on a real temporary tree: kernel events, the watch
// worker, the confirmations, the sync and the real import, under a hand-driven clock. And
// an unplugged drive (a fake mount table over a mount folder left empty), which must never
// cost an asset.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "core/folder_watch/pending_sync.h"
#include "core/folder_watch/periodic_rescan.h"
#include "core/folder_watch/reconciliation.h"
#include "core/folder_watch/watch_commands.h"
#include "core/folder_watch/watch_confirm.h"
#include "core/import/import_watch_entry.h"
#include "core/roots/portable_path_resolver.h"
#include "platform/volumes.h"
#include "tests/core/folder_watch/watch_fixture.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

std::string le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A 16-bit mono PCM WAV file of `frames` frames of silence at 8 kHz.
std::string pcm_wav(std::uint32_t frames) {
  const std::string fmt = le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
  const std::string data(frames * 2, '\0');
  const std::string chunks = "fmt " + le(16, 4) + fmt + "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
  return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

class WatchEndToEndTest : public WatchFixture {
 protected:
  void SetUp() override {
    customize_ = [](folder_watch::FolderWatchEnvironment& environment) {
      environment.make_event_stream = platform::make_inotify_event_stream;
      environment.follow_ups.spawn_incremental_reconciliation = folder_watch::spawn_incremental_reconciliation;
      environment.follow_ups.run_incremental_reconciliation =
          [](const app_runtime::AppHandle& app, const std::vector<folder_watch::ResolvedWatchRoot>& roots,
             const folder_watch::WatchIdentity& identity) {
            folder_watch::run_incremental_reconciliation(app, roots, identity);
          };
      import_commands::use_watcher_import_entry(environment.follow_ups);
    };
    ASSERT_NO_FATAL_FAILURE(WatchFixture::SetUp());
    // The handle of the program: the import's one-run control and the portable roots too.
    auto resolver = portable_paths::PortablePathResolver::open_at(home() / "PortableRoots" / "root-bindings.json");
    ASSERT_TRUE(resolver) << resolver.error();
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    events_ = std::move(receiver);
    app_ = app_runtime::AppHandle::builder()
               .event_sink(std::move(sender))
               .manage(shared_db())
               .manage(manager_)
               .manage(std::make_shared<ImportControl>())
               .manage(std::move(*resolver))
               .build();
  }

  std::string at(std::string_view name) const { return (root_ / std::string(name)).string(); }

  // Lets events and confirmations run (fake time) until the pending rows are `expected`.
  void expect_pending(Paths expected) {
    std::sort(expected.begin(), expected.end());
    const bool reached = advance_until([&] { return pending_rows() == expected; });
    EXPECT_TRUE(reached) << ::testing::PrintToString(pending_rows());
  }

  // "Sync now", and waits until the pending work is done.
  void sync_now() {
    auto status = folder_watch::folder_watch_sync_pending(app_, db(), *manager_);
    ASSERT_TRUE(status) << status.error();
    (void)quillmar::testing::wait_until([&] { return !manager_->sync_running() && pending_rows().empty(); });
    EXPECT_FALSE(manager_->sync_running());
    EXPECT_TRUE(pending_rows().empty()) << ::testing::PrintToString(pending_rows());
  }

  Paths visible() const {
    return rows("SELECT path FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder' ORDER BY path");
  }

  fs::path root_;
};

TEST_F(WatchEndToEndTest, ChangesOnDiskReachTheCatalogue) {
  root_ = folder("Lib");
  for (const char* name : {"keep1.wav", "keep2.wav", "keep3.wav"}) write_test_file(root_ / name, pcm_wav(800));
  watch(root_);
  enable();  // a new root is reconciled: what is already there is queued
  expect_pending({"import " + at("keep1.wav"), "import " + at("keep2.wav"), "import " + at("keep3.wav")});
  sync_now();
  EXPECT_EQ(visible(), (Paths{at("keep1.wav"), at("keep2.wav"), at("keep3.wav")}));

  // Created.
  write_test_file(root_ / "a.wav", pcm_wav(800));
  expect_pending({"import " + at("a.wav")});
  sync_now();
  EXPECT_EQ(visible().size(), 4u);

  // Modified.
  write_test_file(root_ / "a.wav", pcm_wav(1600));
  expect_pending({"import " + at("a.wav")});
  sync_now();
  EXPECT_EQ(number("SELECT file_size FROM assets WHERE deleted_at IS NULL AND path = '" + at("a.wav") + "'"),
            static_cast<std::int64_t>(pcm_wav(1600).size()));

  // Renamed.
  fs::rename(root_ / "a.wav", root_ / "b.wav");
  expect_pending({"delete " + at("a.wav"), "import " + at("b.wav")});
  sync_now();
  EXPECT_EQ(visible(), (Paths{at("b.wav"), at("keep1.wav"), at("keep2.wav"), at("keep3.wav")}));

  // Deleted.
  fs::remove(root_ / "b.wav");
  expect_pending({"delete " + at("b.wav")});
  sync_now();
  EXPECT_EQ(visible(), (Paths{at("keep1.wav"), at("keep2.wav"), at("keep3.wav")}));

  // Unreadable: kept as ignored, so it is not tried again while it stays as it is.
  write_test_file(root_ / "bad.wav", "this is no audio");
  expect_pending({"import " + at("bad.wav")});
  sync_now();
  EXPECT_EQ(rows("SELECT path || '|' || reason FROM folder_watch_ignored_paths"),
            Paths{at("bad.wav") + "|" + std::string(folder_watch::UNREADABLE_AUDIO_IGNORED_REASON)});
  EXPECT_EQ(visible().size(), 3u);

  // Changes while watching is off are caught by the reconciliation when it is on again.
  ASSERT_TRUE(db::set_folder_watch_enabled(db(), false));
  ASSERT_TRUE(manager_->set_enabled(app_, db(), false));
  write_test_file(root_ / "c.wav", pcm_wav(800));
  fs::remove(root_ / "keep3.wav");
  enable();
  expect_pending({"delete " + at("keep3.wav"), "import " + at("c.wav")});
  sync_now();
  EXPECT_EQ(visible(), (Paths{at("c.wav"), at("keep1.wav"), at("keep2.wav")}));
}

class UnpluggedDriveTest : public WatchFixture {};

TEST_F(UnpluggedDriveTest, AnEmptyMountFolderDeletesNothingAndThePlugInWatchesAgain) {
  const fs::path drive = folder("mnt/usb");
  const platform::MountEntry root_fs{"/", "ext4", "/dev/sda1"};
  const platform::MountEntry usb{drive, "exfat", "/dev/sdb1"};
  const Paths names = {"a.wav", "b.wav", "c.wav"};
  for (const auto& name : names) {
    write_test_file(drive / name);
    insert_asset_row("id-" + name, (drive / name).string());
  }
  auto plugged = std::make_unique<platform::ScopedVolumeTable>(platform::VolumeTable{{root_fs, usb}, {}});
  watch(drive);
  enable();
  const auto identity = manager_->current_identity();
  ASSERT_TRUE(identity);
  // A delete confirmed before the drive went.
  ASSERT_TRUE(manager_->queue_pending_sync_for_identity_inner(app_, *identity, {}, {(drive / "a.wav").string()},
                                                              std::nullopt));

  // Unplugged: the files are gone, the mount folder stays behind, empty.
  plugged.reset();
  platform::ScopedVolumeTable unplugged({{root_fs}, {}});
  for (const auto& name : names) fs::remove(drive / name);

  // The events of the vanished files confirm no delete.
  for (const auto& name : names) source_->deliver(platform::FsEvent{platform::FsEventKind::Remove, {drive / name}});
  advance_until([] { return false; }, folder_watch::MISSING_CONFIRM_DELAY * 2, std::chrono::milliseconds(0));
  EXPECT_EQ(pending_rows(), Paths{"delete " + (drive / "a.wav").string()});

  // Nor does a reconciliation.
  folder_watch::run_incremental_reconciliation(app_, {{drive.string(), drive}}, *identity);
  EXPECT_EQ(pending_rows(), Paths{"delete " + (drive / "a.wav").string()});

  // And the delete queued before is not applied: it waits for the drive.
  ASSERT_TRUE(folder_watch::folder_watch_sync_pending(app_, db(), *manager_));
  const auto last_kind = [&] {
    const auto events = changed_events();
    return events.empty() ? nlohmann::json() : events.back()["kind"];
  };
  (void)quillmar::testing::wait_until([&] { return last_kind() == "retrying"; });
  EXPECT_EQ(last_kind(), "retrying");
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE deleted_at IS NOT NULL"), 0);
  EXPECT_EQ(pending_rows(), Paths{"delete " + (drive / "a.wav").string()});

  // Plugged in again: the periodic rescan rebuilds the watcher.
  for (const auto& name : names) write_test_file(drive / name);
  platform::ScopedVolumeTable back({{root_fs, usb}, {}});
  const auto current = manager_->current_identity();
  ASSERT_TRUE(current);
  auto [stop_tx, stop_rx] = unbounded_channel<folder_watch::StopMessage>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([app = app_, stop = std::move(stop_rx), identity = *current, drive, done]() mutable {
    folder_watch::run_periodic_rescan_worker(app, std::chrono::seconds(30), {drive.string()}, {}, std::move(stop),
                                             identity);
    *done = true;
  }).detach();
  // Rebuilt and watching the drive again: by the rescan, or, when the waiting sync retry
  // runs at that moment, by the rebuild that ends the sync.
  EXPECT_TRUE(advance_until([&] { return done->load() && !manager_->sync_running() && manager_->view().watching; }));
  const auto view = manager_->view();
  EXPECT_GT(view.generation, current->generation);
  EXPECT_TRUE(view.watching);
  EXPECT_EQ(view.roots, (std::vector<folder_watch::ResolvedWatchRoot>{{drive.string(), drive}}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE deleted_at IS NOT NULL"), 0);
}

}  // namespace
}  // namespace quillmar::testing
