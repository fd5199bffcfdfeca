// A drive mounted below a watched folder, unplugged and plugged in again while the window
// runs: the window says the drive is offline (the player's status line, the watched folder's
// card), refuses to play a sound on it with what to do, and once the drive is back the sounds
// added or changed on it meanwhile reach the list without a restart.
//
// The drive is a folder of the journey's home bind-mounted below the watched folder
// (mount(2), as root). Where the test may not mount, the same journeys run with a mount table
// file the window reads in place of the kernel's (QUILLMAR_TEST_MOUNT_TABLE, a test hook),
// rewritten to unplug and replug the drive.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/mount.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "core/db/app_db.h"
#include "core/folder_watch/watched_folders.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

enum class DriveKind { bind_mount, mount_table_file };

// The mount table as the kernel gives it; a mount point in it escapes space, tab, line feed
// and backslash as octal.
std::string real_mount_table() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string escaped_mount_path(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ') out += "\\040";
    else if (c == '\t') out += "\\011";
    else if (c == '\n') out += "\\012";
    else if (c == '\\') out += "\\134";
    else out += c;
  }
  return out;
}

// The processes with a file open below `folder`, as "name (pid): path, …", from /proc.
std::string processes_holding(const fs::path& folder) {
  std::string out;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(fd.path(), link_ec);
      if (link_ec || !target.string().starts_with(folder.string() + "/")) continue;
      std::ifstream comm(proc.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (!out.empty()) out += ", ";
      out += name + " (" + pid + "): " + target.string();
    }
  }
  return out.empty() ? std::string("no process found") : out;
}

// One drive. Plugged in by a bind mount of `source` on `mount_point`, or by a line for
// `mount_point` in the table file (the files then lie in the mount point's folder itself).
// Unplugged whatever happens when it goes.
class Drive {
 public:
  Drive(DriveKind kind, fs::path source, fs::path mount_point, fs::path table_file)
      : kind_(kind), source_(std::move(source)), mount_point_(std::move(mount_point)), table_(std::move(table_file)) {}
  ~Drive() {
    if (kind_ == DriveKind::bind_mount && mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // 0, or the errno of the refused mount.
  int plug() {
    if (kind_ == DriveKind::mount_table_file) {
      write_table(true);
      return 0;
    }
    fs::create_directories(mount_point_);
    if (::mount(source_.c_str(), mount_point_.c_str(), nullptr, MS_BIND, nullptr) != 0) return errno;
    mounted_ = true;
    return 0;
  }
  // A file the window (or a helper) has open on the drive keeps it busy for a moment: the
  // unmount is tried again until those files are closed, and after half a minute the drive
  // is detached lazily, as a pulled drive would be, naming who held it.
  void unplug() {
    if (kind_ == DriveKind::mount_table_file) return write_table(false);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::umount2(mount_point_.c_str(), 0) != 0) {
      if (errno != EBUSY) {
        throw JourneyError("the drive at " + mount_point_.string() + " could not be unmounted: " + std::strerror(errno));
      }
      if (std::chrono::steady_clock::now() >= give_up) {
        const std::string holders = processes_holding(mount_point_);
        if (::umount2(mount_point_.c_str(), MNT_DETACH) != 0) {
          throw JourneyError("the drive at " + mount_point_.string() + " could not be unmounted: " +
                             std::strerror(errno) + "; held by " + holders);
        }
        std::fprintf(stderr, "[journey] the drive at %s was busy for 30 s (held by %s): detached lazily\n",
                     mount_point_.c_str(), holders.c_str());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mounted_ = false;
  }
  // Where the drive's files are changed while it is away.
  const fs::path& files() const { return kind_ == DriveKind::bind_mount ? source_ : mount_point_; }
  const fs::path& mount_point() const { return mount_point_; }

 private:
  void write_table(bool with_drive) {
    std::string text = real_mount_table();
    if (with_drive) {
      text += "4242 1 0:4242 / " + escaped_mount_path(mount_point_.string()) +
              " rw,relatime shared:4242 - ext4 /dev/quillmar-journey-drive rw\n";
    }
    fs::create_directories(table_.parent_path());
    const fs::path beside = table_.string() + ".new";
    std::ofstream(beside, std::ios::binary) << text;
    fs::rename(beside, table_);
  }

  DriveKind kind_;
  fs::path source_;
  fs::path mount_point_;
  fs::path table_;
  bool mounted_ = false;
};

const char* kind_name(DriveKind kind) { return kind == DriveKind::bind_mount ? "BindMount" : "MountTableFile"; }

// A journey around a watched folder ("Sounds", with one sound of its own) with a drive
// mounted below it ("Sounds/Drive", two rain sounds), imported while the drive was there.
class DriveJourney : public ::testing::TestWithParam<DriveKind> {
 protected:
  // Makes the scene and the journey; false when the drive cannot be mounted here.
  bool set_up(const std::string& name) {
    const std::string full = name + "-" + kind_name(GetParam());
    const fs::path home = Journey::home_of(full);
    // A mount a killed run left behind goes first: the home is made afresh below.
    ::umount2((home / "Sounds/Drive").c_str(), MNT_DETACH);
    JourneyOptions options{.name = full, .library_assets = 0};
    options.sounds = {{.path = "Desk/Desk Tone.wav", .seconds = 2}};
    options.import_sounds = true;
    options.watch_sounds = true;
    const fs::path table = home / "mount-table" / "mountinfo";
    if (GetParam() == DriveKind::mount_table_file) options.env.emplace_back("QUILLMAR_TEST_MOUNT_TABLE", table.string());
    int refused = 0;
    options.prepare = [&](const fs::path& h) {
      drive_.emplace(GetParam(), h / "DriveSource", h / "Sounds/Drive", table);
      for (const char* sound : {"Rain/Rain Drop 1.wav", "Rain/Rain Drop 2.wav"}) {
        write_tone_file(drive_->files() / sound, {.seconds = 3, .frequency = 300});
      }
      refused = drive_->plug();
    };
    journey_.emplace(options);
    if (refused != 0) {
      refusal_ = std::strerror(refused);
      return false;
    }
    return true;
  }

  // Unplugs the drive and waits until the player's status line says it is offline.
  void unplug_and_see_it_offline() {
    drive_->unplug();
    const std::string line = "Drive “" + drive_->mount_point().string() + "” is offline";
    journey_->wait_until("the status line \"" + line + "…\"", [&](const FrameDump& f) {
      return f.text_containing(line) != nullptr;
    }, 20s);
  }

  // Declared first, so the drive is unplugged only after the window has gone.
  std::optional<Drive> drive_;
  std::optional<Journey> journey_;
  std::string refusal_;
};

TEST_P(DriveJourney, ChangesMadeOnADriveWhileItWasAwayReachTheListWhenItComesBack) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (!set_up("drive-returns")) {
    GTEST_SKIP() << "this test may not mount (" << refusal_ << "); the mount table file variant stands in";
  }
  Journey& journey = *journey_;
  journey.start();
  journey.wait_until("the drive's sounds and the folder's own", [](const FrameDump& f) {
    return list_shows(f, "Rain Drop 1.wav") && list_shows(f, "Rain Drop 2.wav") && list_shows(f, "Desk Tone.wav");
  });
  journey.screenshot("1-drive-here");

  unplug_and_see_it_offline();
  journey.screenshot("2-drive-away");
  // While the drive is away, a sound is added on it and another one made longer.
  write_tone_file(drive_->files() / "Rain/Fresh Rain.wav", {.seconds = 2, .frequency = 500});
  write_tone_file(drive_->files() / "Rain/Rain Drop 1.wav", {.seconds = 7, .frequency = 300});
  ASSERT_EQ(drive_->plug(), 0);
  // The watcher finds the two changes at once and asks before it syncs them.
  const FrameDump& asked = journey.wait_until("the question about the folder changes", [](const FrameDump& f) {
    return f.text("Folder Changes Detected") != nullptr;
  }, 20s);
  EXPECT_NE(asked.text_containing("2 changes"), nullptr) << asked.all_text();
  journey.screenshot("3-changes-found");
  journey.click("Sync Now");

  // The row of the longer sound shows its new length ("00:07") beside its name.
  auto longer = [](const FrameDump& f) {
    const DrawnItem* row = list_row(f, "Rain Drop 1.wav");
    return row != nullptr && row->label.find("00:07") != std::string::npos;
  };
  const FrameDump& back = journey.wait_until("the new sound and the changed one in the list", [&](const FrameDump& f) {
    return list_shows(f, "Fresh Rain.wav") && longer(f);
  }, 20s);
  EXPECT_TRUE(list_shows(back, "Desk Tone.wav")) << back.all_text();
  journey.screenshot("4-synced");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST_P(DriveJourney, ADriveAwayIsSaidOfflineAndItsSoundsAreNotPlayed) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (!set_up("drive-offline")) {
    GTEST_SKIP() << "this test may not mount (" << refusal_ << "); the mount table file variant stands in";
  }
  Journey& journey = *journey_;
  journey.start();
  journey.wait_until("the drive's sounds", [](const FrameDump& f) { return list_shows(f, "Rain Drop 2.wav"); });
  const std::string mount_point = drive_->mount_point().string();

  unplug_and_see_it_offline();
  // The status line counts the sounds that cannot be played; a line too long for its place
  // is cut, and shown whole while the pointer rests on it.
  const std::string counted = "Drive “" + mount_point + "” is offline: 2 sounds cannot be played for now";
  const std::string start = "Drive “" + mount_point + "” is offline: ";
  const FrameDump& offline = journey.wait_until("the status line's count", [&](const FrameDump& f) {
    return std::any_of(f.texts.begin(), f.texts.end(),
                       [&](const DrawnText& t) { return t.window == "player" && t.text.starts_with(start); });
  });
  const auto line = std::find_if(offline.texts.begin(), offline.texts.end(),
                                 [&](const DrawnText& t) { return t.window == "player" && t.text.starts_with(start); });
  if (line->text != counted) {
    journey.move(line->bounds.centre());
    journey.wait_until("the whole status line on hover", [&](const FrameDump& f) {
      return tooltip_text(f).find(counted) != std::string::npos;
    }, 10s);
  }
  journey.screenshot("1-status-line");

  // The watched folder's card in the settings' folder-watch dialog.
  journey.click(Target::icon("gear-fill").in_window("toolbar"));
  journey.click(Target("Database").in_window("Settings"));
  // The database page names the drive too.
  journey.wait_until("the database page's drive line", [&](const FrameDump& f) {
    return f.text_containing("Drive offline: " + mount_point) != nullptr;
  });
  journey.screenshot("2-database-page");
  journey.click("Manage watched folders…");
  const FrameDump& card = journey.wait_until("the card's \"Drive offline\"", [](const FrameDump& f) {
    return std::any_of(f.texts.begin(), f.texts.end(), [](const DrawnText& t) {
      return t.window.starts_with("Manage watched folders") && t.text.starts_with("Drive offline");
    });
  });
  EXPECT_NE(card.text_containing("Drive offline: " + mount_point + " (2 sounds"), nullptr) << card.all_text();
  EXPECT_NE(card.text_containing("Reconnect the drive"), nullptr) << card.all_text();
  journey.screenshot("3-watched-folder-card");
  journey.click(Target("Close").in_window("Manage"));
  journey.wait_until("the dialog closed", [](const FrameDump& f) { return !shows_window(f, "Manage watched folders"); });
  journey.click("×");
  journey.wait_for_text_gone("Restore defaults");

  // A click on a sound on the drive: the player says the drive is offline and what to do.
  journey.click(list_row_target(journey.frame(), "Rain Drop 2.wav"));
  const FrameDump& refused = journey.wait_until("the player's refusal", [&](const FrameDump& f) {
    return f.text_containing("The drive this sound is on") != nullptr;
  }, 10s);
  const DrawnText* refusal = refused.text_containing("The drive this sound is on");
  EXPECT_NE(refusal->text.find(mount_point), std::string::npos) << refusal->text;
  EXPECT_NE(refused.text_containing("Reconnect the drive"), nullptr) << refused.all_text();
  EXPECT_EQ(refused.text_containing("does not exist"), nullptr) << refused.all_text();
  journey.screenshot("4-play-refused");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

INSTANTIATE_TEST_SUITE_P(BothDrives, DriveJourney, ::testing::Values(DriveKind::bind_mount, DriveKind::mount_table_file),
                         [](const ::testing::TestParamInfo<DriveKind>& info) { return kind_name(info.param); });

}  // namespace
}  // namespace quillmar::testing::journey
