// The watcher from file to catalogue on a real temporary tree: kernel events, the watch
// worker, the confirmations, the sync and the real import, under a hand-driven clock. And
// unplugged drives (real bind mounts and real file systems where the test may mount, a
// fake mount table over a mount folder left empty otherwise), which must never cost an
// asset, and which are watched and caught up as soon as they are back.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/folder_watch/pending_sync.h"
#include "core/folder_watch/periodic_rescan.h"
#include "core/folder_watch/reconciliation.h"
#include "core/folder_watch/watch_commands.h"
#include "core/folder_watch/watch_confirm.h"
#include "core/folder_watch/watch_startup.h"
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
    ASSERT_NO_FATAL_FAILURE(build_handle());
  }

  // The handle of the program: the import's one-run control and the portable roots too.
  void build_handle() {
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

  // "Sync now", and waits until the pending work is done. The confirmations of what the
  // kernel reported run out first: on a busy machine one of an earlier change (a modify's
  // stability check, a rename's missing check) can still be waiting, and would otherwise
  // queue its row after the sync instead of before it.
  void sync_now() {
    let_events_settle();
    auto status = folder_watch::folder_watch_sync_pending(app_, db(), *manager_);
    ASSERT_TRUE(status) << status.error();
    (void)quillmar::testing::wait_until([&] { return !manager_->sync_running() && pending_rows().empty(); });
    EXPECT_FALSE(manager_->sync_running());
    EXPECT_TRUE(pending_rows().empty()) << ::testing::PrintToString(pending_rows());
  }

  Paths visible() const {
    return rows("SELECT path FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder' ORDER BY path");
  }

  // The visible rows as "id|path".
  Paths visible_rows() const {
    return rows(
        "SELECT id || '|' || path FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder' ORDER BY path");
  }

  std::int64_t deleted_count() const { return number("SELECT COUNT(*) FROM assets WHERE deleted_at IS NOT NULL"); }

  // Lets fake time run past the confirmations of whatever the kernel reported.
  void let_events_settle() {
    (void)advance_until([] { return false; }, folder_watch::MISSING_CONFIRM_DELAY * 3, std::chrono::milliseconds(0));
  }

  // The user's rescan of `root`, on this thread: the roots the command would reconcile,
  // reconciled with the deletes it may apply.
  void rescan(const fs::path& root) {
    const auto identity = manager_->current_identity();
    ASSERT_TRUE(identity);
    auto status = folder_watch::folder_watch_rescan(app_, db(), *manager_, Paths{root.string()});
    ASSERT_TRUE(status) << status.error();
    const auto resolution = folder_watch::classify_rescan_roots(app_, db(), {root.string()});
    if (!resolution.roots.empty()) {
      folder_watch::run_incremental_reconciliation(app_, resolution.roots, *identity,
                                                   folder_watch::DeleteGuard::UserConfirmed);
    }
  }

  // A new run of the program on the same library: a fresh manager that knows nothing but
  // what the library holds, started as the program starts it.
  void restart() {
    ASSERT_TRUE(manager_->set_enabled(app_, db(), false));
    // The old run's threads see their generation end; a sync still running finishes first.
    ASSERT_TRUE(advance_until([&] { return !manager_->sync_running(); }));
    // The program ends: its walks end with it (here: are waited for), so none of them can
    // still write into the library once the next run has started.
    ASSERT_TRUE(manager_->stop_for_shutdown(quillmar::testing::kPatience));
    folder_watch::FolderWatchEnvironment environment{clock_, platform::make_inotify_event_stream,
                                                     folder_watch::default_follow_ups()};
    environment.follow_ups.run_periodic_rescan_worker =
        [](const app_runtime::AppHandle&, std::chrono::seconds, folder_watch::WatchPathSet, folder_watch::WatchPathSet,
           Receiver<folder_watch::StopMessage>, const folder_watch::WatchIdentity&) {};
    customize_(environment);
    manager_ = std::make_shared<FolderWatchManager>(std::move(environment));
    changed_.clear();
    ASSERT_NO_FATAL_FAILURE(build_handle());
    EXPECT_EQ(folder_watch::initialize(app_), "ready");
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

TEST_F(WatchEndToEndTest, AFolderWatchedThroughALinkIsWatchedAtItsTarget) {
  const fs::path target = folder("Real");
  root_ = base_ / "Link";
  fs::create_directory_symlink(target, root_);
  write_test_file(target / "old.wav", pcm_wav(800));
  watch(root_);
  enable();
  expect_pending({"import " + at("old.wav")});
  sync_now();
  EXPECT_TRUE(manager_->view().watching);
  EXPECT_EQ(folder_error(root_), std::nullopt);

  // A change below the link is seen, and kept under the path the user gave.
  write_test_file(target / "new.wav", pcm_wav(800));
  expect_pending({"import " + at("new.wav")});
  sync_now();
  EXPECT_EQ(visible(), (Paths{at("new.wav"), at("old.wav")}));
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

  // And the delete queued before is not applied, nor kept waiting: the drive's return
  // brings the file back as it was.
  ASSERT_TRUE(folder_watch::folder_watch_sync_pending(app_, db(), *manager_));
  const auto last_kind = [&] {
    const auto events = changed_events();
    return events.empty() ? nlohmann::json() : events.back()["kind"];
  };
  (void)quillmar::testing::wait_until([&] { return last_kind() == "synced" && !manager_->sync_running(); });
  EXPECT_EQ(last_kind(), "synced");
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE deleted_at IS NOT NULL"), 0);
  EXPECT_TRUE(pending_rows().empty()) << ::testing::PrintToString(pending_rows());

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

enum class DriveKind { InjectedMountTable, RealBindMount, RealFileSystem };

void PrintTo(DriveKind kind, std::ostream* out) {
  *out << (kind == DriveKind::RealBindMount    ? "a real bind mount"
           : kind == DriveKind::RealFileSystem ? "a real file system"
                                               : "an injected mount table");
}

// A drive mounted at `mount_point` whose files live in `store` while it is unplugged.
// Bind: `store` bound there (a bind mount keeps the files, their times and their inodes
// across a replug, and the kernel's watches on them survive the unmount). File system: a
// new tmpfs at each plug-in, holding the store's files with their times when it appears
// (the file system is a new one each time, as a drive's is once unmounted: no watch
// survives).
// Injected: a mount table that lists the mount point while the drive is plugged in, and
// the files moved between `store` and the plain mount folder, which stays behind empty.
class TestDrive {
 public:
  TestDrive(DriveKind kind, fs::path mount_point, fs::path store)
      : kind_(kind), mount_point_(std::move(mount_point)), store_(std::move(store)) {}
  ~TestDrive() {
    // Never leave a mount behind, whatever the test did.
    if (mounted_) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  TestDrive(const TestDrive&) = delete;
  TestDrive& operator=(const TestDrive&) = delete;

  // False (with the reason) when this machine does not let the test mount.
  Result<void> plug() {
    if (kind_ == DriveKind::InjectedMountTable) {
      move_entries(store_, mount_point_);
      table_.reset();
      table_.emplace(platform::VolumeTable{{kRootFs, {mount_point_, "exfat", "/dev/sdb1"}}, {}});
      return ok();
    }
    if (mounted_) return err("the drive is plugged in already");
    if (kind_ == DriveKind::RealBindMount) {
      if (::mount(store_.c_str(), mount_point_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return err(std::string("mount: ") + std::strerror(errno));
      }
      mounted_ = true;
      return ok();
    }
    // Filled before it appears at the mount point, as a drive's files are there the moment
    // it is mounted: a new tmpfs beside the store, then bound to the mount point.
    const fs::path staging = store_.parent_path() / (store_.filename().string() + "-staging");
    fs::create_directories(staging);
    if (::mount("quillmar-test-drive", staging.c_str(), "tmpfs", 0, "size=16m") != 0) {
      return err(std::string("mount: ") + std::strerror(errno));
    }
    copy_entries(store_, staging);
    const bool bound = ::mount(staging.c_str(), mount_point_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    const int code = errno;
    (void)::umount2(staging.c_str(), MNT_DETACH);
    if (!bound) return err(std::string("mount: ") + std::strerror(code));
    mounted_ = true;
    return ok();
  }

  void unplug() {
    if (kind_ == DriveKind::InjectedMountTable) {
      table_.reset();
      table_.emplace(platform::VolumeTable{{kRootFs}, {}});
      move_entries(mount_point_, store_);
      return;
    }
    if (kind_ == DriveKind::RealFileSystem) copy_entries(mount_point_, store_);
    // A file still open on the drive (a walk of the last run) makes it busy; pulled out
    // anyway, it is gone from the mount table at once, as a detached mount is.
    const bool unmounted = ::umount2(mount_point_.c_str(), 0) == 0 ||
                           (errno == EBUSY && ::umount2(mount_point_.c_str(), MNT_DETACH) == 0);
    ASSERT_TRUE(unmounted) << std::strerror(errno);
    mounted_ = false;
  }

 private:
  static void move_entries(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(from)) fs::rename(entry.path(), to / entry.path().filename());
  }
  // The files (the drives here hold no folders) with their modification times. The
  // drive keeps its own until it goes: a drive pulled out loses no file before.
  static void copy_entries(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(from)) {
      const fs::path target = to / entry.path().filename();
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
      fs::last_write_time(target, fs::last_write_time(entry.path()));
    }
  }

  inline static const platform::MountEntry kRootFs{"/", "ext4", "/dev/sda1"};
  DriveKind kind_;
  fs::path mount_point_;
  fs::path store_;
  bool mounted_ = false;
  std::optional<platform::ScopedVolumeTable> table_;
};

class UnpluggedDriveRoadTest : public WatchEndToEndTest, public ::testing::WithParamInterface<DriveKind> {
 protected:
  void TearDown() override {
    drive_.reset();  // unmounted before the watcher stops and the home folder goes
    WatchEndToEndTest::TearDown();
  }

  // A drive at `mount_point` holding `files` (silent WAV files); skips the test where a
  // real mount is refused.
  void plug_new_drive(const fs::path& mount_point, const Paths& files) {
    const fs::path store = folder("DriveStore");
    for (const auto& name : files) write_test_file(store / name, pcm_wav(800));
    drive_.emplace(GetParam(), mount_point, store);
    if (auto plugged = drive_->plug(); !plugged) GTEST_SKIP() << "mounting is not permitted here: " << plugged.error();
  }

  std::optional<TestDrive> drive_;
};

std::string drive_kind_name(const ::testing::TestParamInfo<DriveKind>& info) {
  switch (info.param) {
    case DriveKind::RealBindMount: return "RealBindMount";
    case DriveKind::RealFileSystem: return "RealFileSystem";
    case DriveKind::InjectedMountTable: break;
  }
  return "InjectedMountTable";
}

TEST_P(UnpluggedDriveRoadTest, ADriveMountedInsideAWatchedFolderIsOfflineNotDeleted) {
  root_ = folder("Lib");
  Paths expected;
  for (const char* name : {"local1.wav", "local2.wav", "local3.wav", "local4.wav"}) {
    write_test_file(root_ / name, pcm_wav(800));
    expected.push_back("import " + at(name));
  }
  ASSERT_NO_FATAL_FAILURE(plug_new_drive(folder("Lib/Drive"), {"drive1.wav", "drive2.wav", "drive3.wav"}));
  if (IsSkipped()) return;
  for (const char* name : {"Drive/drive1.wav", "Drive/drive2.wav", "Drive/drive3.wav"}) {
    expected.push_back("import " + at(name));
  }
  watch(root_);
  enable();
  expect_pending(expected);
  sync_now();
  const Paths before = visible_rows();
  ASSERT_EQ(before.size(), 7u);
  const auto remembered = manager_->root_mounts().remembered_mounts(db(), root_.string());
  EXPECT_NE(std::find(remembered.begin(), remembered.end(), root_ / "Drive"), remembered.end());

  // Unplugged: whatever the kernel reports, then "sync now" and the user's rescan.
  drive_->unplug();
  let_events_settle();
  sync_now();
  rescan(root_);
  EXPECT_TRUE(pending_rows().empty()) << ::testing::PrintToString(pending_rows());
  sync_now();
  EXPECT_EQ(deleted_count(), 0);
  EXPECT_EQ(visible_rows(), before);

  // Plugged in again: the same rows, nothing to import, no loop of work.
  ASSERT_TRUE(drive_->plug());
  let_events_settle();
  rescan(root_);
  sync_now();
  rescan(root_);
  EXPECT_TRUE(pending_rows().empty()) << ::testing::PrintToString(pending_rows());
  EXPECT_EQ(deleted_count(), 0);
  EXPECT_EQ(visible_rows(), before);
}

TEST_P(UnpluggedDriveRoadTest, AWatchedDriveThatIsGoneAtStartUpIsOfflineNotDeleted) {
  const fs::path mount_point = folder("mnt/usb");
  ASSERT_NO_FATAL_FAILURE(plug_new_drive(mount_point, {"a.wav", "b.wav", "c.wav"}));
  if (IsSkipped()) return;
  root_ = mount_point;
  watch(root_);
  enable();
  expect_pending({"import " + at("a.wav"), "import " + at("b.wav"), "import " + at("c.wav")});
  sync_now();
  const Paths before = visible_rows();
  ASSERT_EQ(before.size(), 3u);

  // The program ends, the drive is unplugged, the program starts again.
  ASSERT_NO_FATAL_FAILURE(restart());
  drive_->unplug();
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_TRUE(manager_->view().roots.empty());
  EXPECT_EQ(folder_error(root_), std::string(folder_watch::ROOT_UNREACHABLE_SKIPPED_RESCAN));
  EXPECT_TRUE(pending_rows().empty()) << ::testing::PrintToString(pending_rows());
  rescan(root_);
  sync_now();
  EXPECT_EQ(deleted_count(), 0);
  EXPECT_EQ(visible_rows(), before);

  // Plugged in again: the periodic rescan's rebuild watches it once more, and the same
  // rows are there with nothing pending.
  ASSERT_TRUE(drive_->plug());
  ASSERT_TRUE(manager_->rebuild_inner(app_, db(), true, std::nullopt, true));
  EXPECT_EQ(manager_->view().roots, (std::vector<folder_watch::ResolvedWatchRoot>{{root_.string(), root_}}));
  rescan(root_);
  sync_now();
  EXPECT_TRUE(pending_rows().empty()) << ::testing::PrintToString(pending_rows());
  EXPECT_EQ(deleted_count(), 0);
  EXPECT_EQ(visible_rows(), before);
}

TEST_P(UnpluggedDriveRoadTest, ADriveThatComesBackIsWatchedAndCaughtUpAtOnce) {
  root_ = folder("Lib");
  write_test_file(root_ / "local.wav", pcm_wav(800));
  ASSERT_NO_FATAL_FAILURE(plug_new_drive(folder("Lib/Drive"), {"drive1.wav", "drive2.wav"}));
  if (IsSkipped()) return;
  const fs::path store = base_ / "DriveStore";
  watch(root_);
  enable();
  expect_pending({"import " + at("local.wav"), "import " + at("Drive/drive1.wav"), "import " + at("Drive/drive2.wav")});
  sync_now();
  ASSERT_EQ(visible().size(), 3u);

  // Unplugged: the status says so at once, with the sounds that lie on it.
  drive_->unplug();
  const auto offline = [&] {
    auto status = folder_watch::folder_watch_status_for(db(), *manager_);
    return status ? status->offline_mounts : std::vector<folder_watch::OfflineMountDto>{};
  };
  EXPECT_TRUE(advance_until([&] { return offline().size() == 1; }));
  const auto away = offline();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].path, at("Drive"));
  EXPECT_EQ(away[0].sound_count, 2u);
  EXPECT_EQ(away[0].watched_folders, Paths{root_.string()});
  EXPECT_TRUE(away[0].offline_since.has_value());

  // Changed on another machine while it was away: one file rewritten, one added.
  write_test_file(store / "drive1.wav", pcm_wav(1600));
  write_test_file(store / "drive3.wav", pcm_wav(800));

  // Plugged in again: what changed meanwhile is found without waiting for a periodic
  // rescan (the fixture runs none), and a file written after the return is seen too.
  ASSERT_TRUE(drive_->plug());
  expect_pending({"import " + at("Drive/drive1.wav"), "import " + at("Drive/drive3.wav")});
  EXPECT_TRUE(offline().empty());
  sync_now();
  write_test_file(root_ / "Drive" / "drive4.wav", pcm_wav(800));
  expect_pending({"import " + at("Drive/drive4.wav")});
  sync_now();
  EXPECT_EQ(visible(), (Paths{at("Drive/drive1.wav"), at("Drive/drive2.wav"), at("Drive/drive3.wav"),
                              at("Drive/drive4.wav"), at("local.wav")}));
  EXPECT_EQ(number("SELECT file_size FROM assets WHERE deleted_at IS NULL AND path = '" + at("Drive/drive1.wav") + "'"),
            static_cast<std::int64_t>(pcm_wav(1600).size()));
  EXPECT_EQ(deleted_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Drives, UnpluggedDriveRoadTest,
                         ::testing::Values(DriveKind::InjectedMountTable, DriveKind::RealBindMount,
                                           DriveKind::RealFileSystem),
                         drive_kind_name);

}  // namespace
}  // namespace quillmar::testing
