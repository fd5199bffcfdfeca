// Messages in the window's language, whatever part of the program wrote them, naming the
// real cause: in an English and in a Japanese window, a super-tag of the default vocabulary
// on a row (stored in its source words, drawn in the window's), a library on a drive that is
// read-only, a disk that fills up during an import (and the report of that run opened), a
// metadata write onto a full drive, the plug-in picker of a program whose helper is missing,
// Find Similar on damaged files, the rack's Apply on a long file name, a damaged sound, an
// error report without the desktop's opener, a write with nothing to write, a rack whose
// plug-in fails to start and a deletion into a trash that cannot be made. Each
// reads as its table's sentence; the Japanese window shows no Chinese source text and no
// English core text in it.
//
// The drives are file systems the test mounts (as root) in a mount namespace of its own, so
// nothing outside the test process and the window it starts sees them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/base/user_text.h"
#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/rack_scene.h"

namespace quillmar::testing::journey {
// Its own namespace: the journeys are built in unity batches, beside other files' helpers.
namespace cause_texts {
namespace {

// Mounts of the test's own: the first one moves the test process into a mount namespace of
// its own, whose mounts nothing else sees; each mount goes with its object.
class PrivateMount {
 public:
  // A tmpfs of `size` ("1m") at `at`, or `at` bound read-only on itself ("ro").
  static std::optional<PrivateMount> tmpfs(const fs::path& at, const std::string& size, std::string& refusal) {
    if (!own_namespace(refusal)) return std::nullopt;
    fs::create_directories(at);
    if (::mount("quillmar-journey", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      refusal = std::string("tmpfs: ") + std::strerror(errno);
      return std::nullopt;
    }
    return PrivateMount(at);
  }
  static std::optional<PrivateMount> read_only(const fs::path& at, std::string& refusal) {
    if (!own_namespace(refusal)) return std::nullopt;
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      refusal = std::string("bind: ") + std::strerror(errno);
      return std::nullopt;
    }
    PrivateMount mount(at);
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      refusal = std::string("read-only: ") + std::strerror(errno);
      return std::nullopt;
    }
    return mount;
  }
  PrivateMount(PrivateMount&& other) noexcept : at_(std::exchange(other.at_, {})) {}
  PrivateMount& operator=(PrivateMount&& other) noexcept {
    if (this != &other) {
      unmount();
      at_ = std::exchange(other.at_, {});
    }
    return *this;
  }
  ~PrivateMount() { unmount(); }

 private:
  explicit PrivateMount(fs::path at) : at_(std::move(at)) {}
  void unmount() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    at_.clear();
  }
  static bool own_namespace(std::string& refusal) {
    static const std::string refused = [] {
      if (::geteuid() != 0) return std::string("mounting needs root");
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
      // Mounts made here stay here, and those of the machine do not come in.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("private: ") + std::strerror(errno);
      }
      return std::string();
    }();
    refusal = refused;
    return refused.empty();
  }
  fs::path at_;
};

// Takes every free byte of the file system that holds `folder`.
void fill_up(const fs::path& folder) {
  const fs::path filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw JourneyError("the filler could not be made: " + std::string(std::strerror(errno)));
  const std::string block(64 * 1024, 'x');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  ::close(fd);
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0 || volume.f_bavail != 0) {
    throw JourneyError("the file system at " + folder.string() + " still has room");
  }
}

// The texts of the window's panels and notices that read in Chinese, or in English in the
// Japanese window (the list's rows aside: they are the library's data).
std::string unsaid_texts(const FrameDump& frame, const Language& l, std::initializer_list<std::string_view> english_parts) {
  std::string out;
  for (const DrawnText& t : frame.texts) {
    if (t.window.starts_with("list")) continue;
    bool wrong = has_cjk(t.text) && l.name == "English";
    for (std::string_view part : english_parts) {
      if (l.name != "English" && t.text.find(part) != std::string::npos) wrong = true;
    }
    if (wrong) out += (out.empty() ? "" : " | ") + t.window + ": " + t.text;
  }
  return out;
}

// A text of the frame that holds `part`, joined across wrapped lines of its window (a wrap
// drops the space it breaks at, so spaces are left out of the comparison).
bool window_says(const FrameDump& frame, std::string_view window, std::string part) {
  std::erase(part, ' ');
  std::string all;
  for (const std::string& text : texts_of_window(frame, window)) all += text;
  std::erase(all, ' ');
  return all.find(part) != std::string::npos;
}

std::size_t texts_count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::string window_text(const FrameDump& frame, std::string_view window) {
  std::string all;
  for (const std::string& text : texts_of_window(frame, window)) all += text + " | ";
  return all;
}

// A sentence's fixed head, before its first placeholder.
std::string sentence_head(const std::string& sentence) { return sentence.substr(0, sentence.find("{}")); }

// A sentence up to its first colon or full stop: what a notice cut short still shows.
std::string first_clause(const std::string& sentence) {
  std::size_t end = sentence.size();
  for (std::string_view stop : {":", "：", "。", "."}) end = std::min(end, sentence.find(stop));
  return sentence.substr(0, end);
}

// A sentence's fixed middle, between its first two placeholders: what tells it from other
// sentences that open the same way.
std::string sentence_middle(const std::string& sentence) {
  const std::size_t from = sentence.find("{}") + 2;
  return sentence.substr(from, sentence.find("{}", from) - from);
}

// A stand-in for the desktop's opener in `bin`: it notes its argument in `log` (written
// whole: under another name first).
void write_opener(const fs::path& bin, const fs::path& log) {
  fs::create_directories(bin);
  const fs::path opener = bin / "xdg-open";
  std::ofstream(opener, std::ios::binary) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << log.string() << ".part'\nmv '"
                                          << log.string() << ".part' '" << log.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
}

// Damaged sounds: a RIFF/WAVE header whose chunks are noise (no reader finds its format),
// and a FLAC file whose stream reads and whose frames' contents are noise (the decoder
// refuses them), each named for its damage.
void write_damaged_sounds(const fs::path& folder) {
  std::ofstream(folder / "Unreadable Hit.wav", std::ios::binary)
      << "RIFF" << std::string("\x40\x00\x00\x00", 4) << "WAVE" << std::string(56, '\xab');
  const fs::path tone = folder / "tone.wav";
  const fs::path flac = folder / "Damaged Hit.flac";
  write_tone_file(tone, {.channels = 1, .seconds = 2.0});
  if (const std::string error = audio_files::ffmpeg({"-i", tone.string(), flac.string()}); !error.empty()) {
    throw JourneyError("ffmpeg: " + error);
  }
  fs::remove(tone);
  std::fstream file(flac, std::ios::binary | std::ios::in | std::ios::out);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Past the metadata blocks ("fLaC", then blocks of a 4-byte header until the last one).
  std::size_t at = 4;
  for (bool last = false; !last && at + 4 <= bytes.size(); at += 4 + ((static_cast<unsigned char>(bytes[at + 1]) << 16) |
                                                                     (static_cast<unsigned char>(bytes[at + 2]) << 8) |
                                                                     static_cast<unsigned char>(bytes[at + 3]))) {
    last = (static_cast<unsigned char>(bytes[at]) & 0x80) != 0;
  }
  // Each frame keeps its header (its sync code and the 14 bytes after it); its subframes go.
  for (std::size_t frame = bytes.find("\xff\xf8", at); frame != std::string::npos; frame = bytes.find("\xff\xf8", frame + 2)) {
    for (std::size_t i = frame + 16; i < std::min(bytes.size(), frame + 166); ++i) bytes[i] = static_cast<char>((i * 73 + 11) & 0xff);
  }
  file.seekp(0);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A frame of the window with a library open and no notice over it.
bool opened_library(const FrameDump& f) {
  return Target::icon("layers-minimalistic").in_window("toolbar").item_on(f) != nullptr && shows_window(f, "list") &&
         !shows_window(f, "action-notice");
}

class CauseTextsJourney : public ::testing::TestWithParam<Language> {};

// A row's super-tag of the default vocabulary ("效果/低频", stored so) is drawn as the panel
// says it: "Low end" in English, "低域" in Japanese. The library keeps the stored words.
TEST_P(CauseTextsJourney, ASuperTagPillReadsInTheWindowsLanguage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  Journey journey({.name = "cause-super-tag-" + l.code, .library_assets = 0, .sounds = {{.path = "Set/Boom.wav"}},
                   .import_sounds = true, .language = l.name});
  {
    // With the library's own functions: its triggers call them.
    auto conn = db::open_configured_existing_connection(journey.library(), "journey", db::MmapPolicy::Off);
    ASSERT_TRUE(conn) << conn.error();
    const auto tagged = conn->exec("UPDATE assets SET super_tag = '效果/低频' WHERE path LIKE '%Boom.wav'");
    ASSERT_TRUE(tagged) << tagged.error();
  }
  journey.start();
  const std::string shown = in_language(l.name, "低频");
  ASSERT_NE(shown, "低频") << "the tables hold the default vocabulary";
  const FrameDump& f = journey.wait_until("the row's pill", [&](const FrameDump& frame) {
    return list_shows(frame, "Boom.wav") && frame.text(shown) != nullptr;
  });
  EXPECT_EQ(f.text("低频"), nullptr) << "the stored words are not drawn: " << f.all_text();
  journey.screenshot("1-pill");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  auto conn = db::Connection::open(journey.library().string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->query_text("SELECT super_tag FROM assets WHERE path LIKE '%Boom.wav'").value_or(std::nullopt),
            std::optional<std::string>("效果/低频"))
      << "stored as it was";
}

// A library whose drive is read-only cannot be opened for writing: the start's notice says
// the drive is read-only (its detail line too, in the window's language), not that the
// library's upgrade or its permissions failed.
TEST_P(CauseTextsJourney, ALibraryOnAReadOnlyDriveSaysTheDriveIsReadOnly) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  const std::string name = "cause-read-only-" + l.code;
  const fs::path drive = Journey::home_of(name) / "Drive";
  std::optional<PrivateMount> read_only;
  std::string refusal;
  Journey journey({.name = name, .library_assets = 40,
                   .prepare = [&](const fs::path& home) {
                     fs::create_directories(drive);
                     fs::copy_file(home / "library.db", drive / "library.db");
                     // As the window leaves a library: in WAL mode, so opening it needs a
                     // "-wal" and "-shm" the drive cannot take.
                     auto conn = db::Connection::open((drive / "library.db").string(), SQLITE_OPEN_READWRITE);
                     if (!conn || !conn->exec("PRAGMA journal_mode = WAL")) throw JourneyError("the library's WAL mode");
                     conn->close();
                     read_only = PrivateMount::read_only(drive, refusal);
                   },
                   .language = l.name,
                   .env = {{"QUILLMAR_DB_PATH", (drive / "library.db").string()}}});
  if (!read_only) GTEST_SKIP() << "the drive could not be made read-only: " << refusal;
  journey.start();
  const std::string cause = in_language(l.name, "驱动器为只读。");
  const FrameDump& said = journey.wait_until("the start's notice naming the drive", [&](const FrameDump& f) {
    return shows_window(f, "action-notice") && window_says(f, "action-notice", cause);
  });
  const std::string notice = window_text(said, "action-notice");
  EXPECT_TRUE(window_says(said, "action-notice",
                          user_text::fill(in_language(l.name, "无法打开数据库「{}」：{}文件未被改动。"), {"library", cause})))
      << notice;
  for (std::string_view wrong : {"数据库结构升级失败", "权限", "找不到该文件或文件夹。"}) {
    EXPECT_FALSE(window_says(said, "action-notice", in_language(l.name, wrong))) << wrong << ": " << notice;
  }
  EXPECT_EQ(unsaid_texts(said, l, {"attempt to write", "readonly", "Read-only file system"}), "");
  journey.screenshot("1-read-only");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The state import's safety copy goes beside the library; here the library is reached
// through a link in a folder of a read-only drive, so the copy cannot be written: the
// window says the drive is read-only and which folder, in its language, with no internal
// name of the copy and not that a file is missing, and the library keeps its state.
TEST_P(CauseTextsJourney, AStateImportWhoseBackupFolderIsReadOnlySaysSo) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  const std::string name = "cause-backup-read-only-" + l.code;
  const fs::path libraries = Journey::home_of(name) / "Drive/Libraries";
  std::optional<PrivateMount> read_only;
  std::string refusal;
  Journey journey({.name = name, .library_assets = 20,
                   .prepare = [&](const fs::path& home) {
                     fs::create_directories(home / "Data");
                     fs::copy_file(home / "library.db", home / "Data/library.db");
                     fs::create_directories(libraries);
                     fs::create_symlink(home / "Data/library.db", libraries / "library.db");
                     // The export the import reads, beside the drive's library folder.
                     const fs::path export_dir = libraries.parent_path() / "export/csv-1";
                     fs::create_directories(export_dir);
                     std::ofstream(export_dir / "ui_tree_state.csv") << "key,json,updated_at\nimported,[1],\n";
                     std::ofstream(export_dir / "projects.csv")
                         << "id,name,project_dir,session_path,audio_dir,created_at,updated_at\n";
                     std::ofstream(export_dir / "project_imports.csv")
                         << "project_id,source,imported,time,source_asset_id,imported_asset_id\n";
                     read_only = PrivateMount::read_only(libraries, refusal);
                   },
                   .language = l.name,
                   .env = {{"QUILLMAR_DB_PATH", (libraries / "library.db").string()}}});
  if (!read_only) GTEST_SKIP() << "the folder could not be made read-only: " << refusal;
  journey.start();
  const std::string cause = in_language(l.name, "驱动器为只读。");
  // The library's waveform cache cannot be made beside it either: said first, and so.
  const FrameDump& cache = journey.wait_until("the waveform cache's notice", [](const FrameDump& f) {
    return shows_window(f, "action-notice");
  });
  EXPECT_TRUE(window_says(cache, "action-notice", cause)) << window_text(cache, "action-notice");
  EXPECT_FALSE(window_says(cache, "action-notice", in_language(l.name, "找不到该文件或文件夹。")))
      << window_text(cache, "action-notice");
  journey.screenshot("1-cache-notice");
  click_reading(journey, "action-notice", in_language(l.name, "我知道了"));
  journey.wait_until("the open library", opened_library);
  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  click_reading(journey, "##ctxmenu-overlay", in_language(l.name, "导入状态 CSV…"));
  click_reading(journey, "", in_language(l.name, "继续导入"));
  const FrameDump& said = journey.wait_until("the import's refusal naming the drive", [&](const FrameDump& f) {
    return f.text_containing(cause) != nullptr;
  }, 30s);
  journey.screenshot("2-refused");
  const std::string text = said.all_text();
  const std::string sentence =
      user_text::fill(in_language(l.name, "无法在「{}」中创建导入前备份：{}"), {libraries.string(), cause});
  std::string joined = text;
  std::erase(joined, '\n');
  EXPECT_NE(joined.find(sentence), std::string::npos) << sentence << " in: " << text;
  for (std::string_view wrong : {"csv-import-backup", "snapshot"}) EXPECT_EQ(text.find(wrong), std::string::npos) << wrong;
  EXPECT_EQ(text.find(in_language(l.name, "找不到该文件或文件夹。")), std::string::npos) << text;
  EXPECT_EQ(unsaid_texts(said, l, {"failed to create", "Read-only file system"}), "");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  read_only.reset();
  auto conn = db::Connection::open((journey.home() / "Data/library.db").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->query_i64("SELECT count(*) FROM ui_tree_state WHERE key = 'imported'").value_or(std::nullopt),
            std::optional<int64_t>(0))
      << "nothing was imported without its safety copy";
}

// The window run as an unprivileged user (modes bind no root): a script beside the home.
fs::path nobody_wrapper(const std::string& name) {
  return Journey::home_of(name).parent_path() / (name + "-as-nobody.sh");
}

void write_nobody_wrapper(const fs::path& wrapper) {
  std::ofstream(wrapper) << "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups '" QUILLMAR_JOURNEY_BUILD_DIR
                            "/gui/Quillmar' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

// As the window leaves a library: in WAL mode, whose readers need a "-shm".
void leave_in_wal_mode(const fs::path& library) {
  auto conn = db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn && conn->exec("PRAGMA journal_mode = WAL"));
}

// The journey's home handed to the unprivileged user. The start writes the language
// setting; made here, the file stays the user's.
void hand_home_to_nobody(const Journey& journey) {
  fs::create_directories(journey.home() / ".config/quillmar");
  std::ofstream(journey.home() / ".config/quillmar/user_settings.json") << "{}\n";
  for (const auto& entry : fs::recursive_directory_iterator(journey.home())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  ASSERT_EQ(::chown(journey.home().c_str(), 65534, 65534), 0);
}

// A library its owner made read-only, which the window opens and reads (SQLite makes its
// "-wal" and "-shm" read-only then), then made writable again: the next window imports
// into it. Modes bind no root, so the window runs as an unprivileged user here.
TEST_P(CauseTextsJourney, ALibraryReadOnlyOnceTakesAnImportOnceWritableAgain) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "the window is started as an unprivileged user, which needs root";
  const Language& l = GetParam();
  const std::string name = "cause-writable-again-" + l.code;
  const fs::path wrapper = nobody_wrapper(name);
  Journey journey({.name = name, .library_assets = 20, .sounds = {{.path = "New/Fresh Tone.wav"}},
                   .language = l.name, .program = wrapper});
  write_nobody_wrapper(wrapper);
  ASSERT_NO_FATAL_FAILURE(leave_in_wal_mode(journey.library()));
  ASSERT_NO_FATAL_FAILURE(hand_home_to_nobody(journey));
  fs::permissions(journey.library(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // The window opens it and reads it, as a library it cannot write.
  journey.start();
  journey.wait_until("the read-only library", opened_library);
  journey.screenshot("1-read-only");
  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  // What the read-only opening left: companions as read-only as the file was.
  struct stat shm {};
  ASSERT_EQ(::stat((journey.library().native() + "-shm").c_str(), &shm), 0) << "no -shm was left";
  EXPECT_EQ(shm.st_mode & S_IWUSR, 0u) << "the -shm was left writable";

  fs::permissions(journey.library(), fs::perms::owner_write, fs::perm_options::add);
  journey.start();
  journey.wait_until("the writable library", opened_library);
  journey.drop({journey.sounds_folder()}, ImVec2(680, 400));
  const FrameDump& imported = journey.wait_until("the imported sound", [](const FrameDump& f) {
    return list_shows(f, "Fresh Tone.wav");
  }, 60s);
  journey.screenshot("2-imported");
  EXPECT_EQ(imported.text_containing("readonly"), nullptr) << imported.all_text();
  exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A library file its user may not write (0444, the window run as an unprivileged user, as
// modes bind no root): the window opens it to read, and an import dropped on it is refused
// naming the library file and the refused permission, in the window's language, in the
// error report the import's card opens.
TEST_P(CauseTextsJourney, AnImportIntoALibraryFileThisUserMayNotWriteNamesTheFile) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "the window is started as an unprivileged user, which needs root";
  const Language& l = GetParam();
  const std::string name = "cause-read-only-file-" + l.code;
  const fs::path wrapper = nobody_wrapper(name);
  Journey journey({.name = name, .library_assets = 20, .sounds = {{.path = "New/Fresh Tone.wav"}},
                   .language = l.name, .program = wrapper});
  write_nobody_wrapper(wrapper);
  ASSERT_NO_FATAL_FAILURE(leave_in_wal_mode(journey.library()));
  ASSERT_NO_FATAL_FAILURE(hand_home_to_nobody(journey));
  fs::permissions(journey.library(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  journey.start();
  journey.wait_until("the read-only library", opened_library);
  journey.drop({journey.sounds_folder()}, ImVec2(680, 400));
  const std::string done = user_text::fill(in_language(l.name, "完成：成功 {}，失败 {}"), {"0", "1"});
  journey.wait_until("the import's end on its card", [&](const FrameDump& f) { return window_says(f, "import-overlay", done); }, 60s);
  journey.screenshot("1-refused");
  // The sound's reason, as the error report the card opens says it.
  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(journey.home() / ".local/share/quillmar/ImportErrorReports")) {
    if (entry.path().extension() == ".csv") reports.push_back(entry.path());
  }
  ASSERT_EQ(reports.size(), 1u) << "one error report";
  std::string report = read_file(reports.front());
  std::erase(report, ' ');
  std::string named = user_text::fill(in_language(l.name, "无法写入「{}」：{}"),
                                      {journey.library().string(), in_language(l.name, "没有访问权限。")});
  std::erase(named, ' ');
  EXPECT_NE(report.find(named), std::string::npos) << report << "\nwanted: " << named;
  std::string blamed = in_language(l.name, "没有读取该文件的权限。请检查文件权限后重新导入。");
  std::erase(blamed, ' ');
  EXPECT_EQ(report.find(blamed), std::string::npos) << "the sound is blamed: " << report;
  for (std::string_view word : {"failed to", "readonly", "无法写入"}) {
    EXPECT_EQ(report.find(word), std::string::npos) << word << " in " << report;
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A library folder its user may not write (0555; the library file in it writable): no
// "-wal" or "-shm" can be made beside the library, and the start's notice names the folder
// and the refused permission, in the window's language, not that the file may be missing.
TEST_P(CauseTextsJourney, ALibraryFolderThisUserMayNotWriteNamesTheFolder) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "the window is started as an unprivileged user, which needs root";
  const Language& l = GetParam();
  const std::string name = "cause-read-only-folder-" + l.code;
  const fs::path wrapper = nobody_wrapper(name);
  const fs::path folder = Journey::home_of(name) / "Libraries";
  Journey journey({.name = name, .library_assets = 20,
                   .prepare = [&](const fs::path& home) {
                     fs::create_directories(folder);
                     fs::copy_file(home / "library.db", folder / "library.db");
                     auto conn = db::Connection::open((folder / "library.db").string(), SQLITE_OPEN_READWRITE);
                     if (!conn || !conn->exec("PRAGMA journal_mode = WAL")) throw JourneyError("the library's WAL mode");
                   },
                   .language = l.name, .env = {{"QUILLMAR_DB_PATH", (folder / "library.db").string()}},
                   .program = wrapper});
  write_nobody_wrapper(wrapper);
  ASSERT_NO_FATAL_FAILURE(hand_home_to_nobody(journey));
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  journey.start();
  std::string named = user_text::fill(in_language(l.name, "无法写入「{}」：{}"),
                                      {folder.string(), in_language(l.name, "没有访问权限。")});
  std::erase(named, ' ');
  const FrameDump& said = journey.wait_until("the start's notice naming the folder", [&](const FrameDump& f) {
    return shows_window(f, "action-notice") && window_says(f, "action-notice", named);
  });
  journey.screenshot("1-refused");
  const std::string notice = window_text(said, "action-notice");
  EXPECT_FALSE(window_says(said, "action-notice", sentence_middle(in_language(l.name, "无法读取数据库「{}」：请确认文件存在，并且当前用户可以读写它。（{}）"))))
      << notice;
  EXPECT_EQ(unsaid_texts(said, l, {"attempt to write", "readonly"}), "");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// An import into a library whose disk is full: the import's card says how many failed, and
// its report names the disk for each file, in the window's language, not a file that could
// not be read or a library that is unusable. The library could not record the run, yet the
// card's "Open Error Report" opens the report the run wrote as it went (the desktop's opener
// is a stand-in that notes what it was given) and says so in the window's language.
TEST_P(CauseTextsJourney, AFullDiskDuringAnImportSaysTheDiskIsFull) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  const std::string name = "cause-full-disk-" + l.code;
  const fs::path home = Journey::home_of(name);
  const fs::path drive = home / "Small";
  const fs::path opened_log = home / "opened.log";
  std::optional<PrivateMount> small;
  std::string refusal;
  std::vector<ToneFile> sounds;
  for (int i = 0; i < 12; ++i) sounds.push_back({.path = "New/Tone " + std::to_string(i) + ".wav", .channels = 1, .seconds = 0.3});
  Journey journey({.name = name, .library_assets = 40, .sounds = sounds,
                   .prepare = [&](const fs::path& at) {
                     write_opener(at / "bin", opened_log);
                     small = PrivateMount::tmpfs(drive, "4m", refusal);
                     if (small) fs::copy_file(at / "library.db", drive / "library.db");
                   },
                   .language = l.name,
                   .env = {{"QUILLMAR_DB_PATH", (drive / "library.db").string()},
                           {"PATH", (home / "bin").string() + ":/usr/bin:/bin"}}});
  if (!small) GTEST_SKIP() << "the small drive could not be mounted: " << refusal;
  journey.start();
  journey.wait_until("the library's rows", [](const FrameDump& f) { return shows_window(f, "list"); });
  fill_up(drive);
  journey.drop({journey.sounds_folder()}, ImVec2(680, 400));
  const std::string done = user_text::fill(in_language(l.name, "完成：成功 {}，失败 {}"), {"0", "12"});
  const FrameDump& finished = journey.wait_until("the import's end on its card", [&](const FrameDump& f) {
    return window_says(f, "import-overlay", done);
  }, 60s);
  EXPECT_EQ(unsaid_texts(finished, l, {"No space left", "disk is full", "failed to"}), "");
  journey.screenshot("1-import-on-a-full-disk");

  // The report the run wrote as it went, as a spreadsheet shows it.
  fs::path report_file;
  std::string report;
  for (const auto& entry : fs::recursive_directory_iterator(journey.home() / ".local/share")) {
    if (entry.path().filename().string().starts_with("import-errors-")) {
      report_file = entry.path();
      std::ifstream in(entry.path(), std::ios::binary);
      report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  const std::string cause = in_language(l.name, "磁盘已满，文件未能写入数据库。请腾出空间后重新导入。");
  EXPECT_EQ(texts_count(report, cause), 12u) << report;
  for (std::string_view wrong : {"没有读取该文件的权限。请检查文件权限后重新导入。", "写入数据库失败。请检查当前数据库是否可用，然后重新导入。",
                                 "无法访问文件。请确认文件仍在原位置，并且当前用户有读取权限。"}) {
    EXPECT_EQ(report.find(in_language(l.name, wrong)), std::string::npos) << wrong << ": " << report;
  }
  if (l.name == "English") {
    EXPECT_FALSE(has_cjk(report)) << report;
  }
  ASSERT_FALSE(report_file.empty()) << "the run wrote its report";

  journey.click(Target(in_language(l.name, "打开错误报告")).in_window("import-overlay"));
  const std::string head = in_language(l.name, "已打开错误报告：{}");
  const std::string said_open = sentence_head(head);
  const FrameDump& told = journey.wait_until("the card's answer", [&](const FrameDump& f) {
    return window_says(f, "import-overlay", said_open) ||
           window_says(f, "import-overlay", sentence_head(in_language(l.name, "打开错误报告失败：{}")));
  });
  // (The card cuts the path short; the opener's note below names it whole.)
  EXPECT_TRUE(window_says(told, "import-overlay", said_open)) << window_text(told, "import-overlay");
  EXPECT_EQ(unsaid_texts(told, l, {"failed to", "xdg-open: No such"}), "");
  journey.screenshot("2-report-opened");
  journey.poll_until("the opener's note", [&] { return fs::exists(opened_log); });
  std::ifstream noted(opened_log);
  std::string opened;
  std::getline(noted, opened);
  EXPECT_EQ(opened, report_file.string()) << "the opener was given the run's report";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// "Find similar to an external file" on files whose audio is damaged: the similarity page
// says the search failed and why, the decoder's reason included, as one sentence of the
// window's language: for a file whose format no reader finds, and for one whose frames
// the decoder refuses.
TEST_P(CauseTextsJourney, FindSimilarOnADamagedFileSaysWhyInTheWindowsLanguage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  Journey journey({.name = "cause-similar-damaged-" + l.code, .library_assets = 20, .prepare = write_damaged_sounds,
                   .language = l.name});
  journey.start();
  journey.click(kSettingsButton);
  const std::string settings = in_language(l.name, "设置 - Quillmar");
  journey.click(Target(in_language(l.name, "相似度搜索")).in_window(settings));
  // The page's sentence for each file, the decoder's reason in it (up to a count it holds).
  const std::string failed = in_language(l.name, "相似搜索失败：{}");
  const std::string unreadable = user_text::fill(in_language(l.name, "failed to probe audio for similarity embed: {}"),
                                                 {in_language(l.name, "音频数据已损坏或格式无效。")});
  const std::string refused = sentence_head(in_language(l.name, "未解码出可用音频；已跳过 {} 个错误数据包。"));
  struct Case {
    const char* file_name;
    std::string reason;
    const char* step;
  };
  for (const auto& [file_name, reason, step] : {Case{"Unreadable Hit.wav", unreadable, "1-unreadable-file"},
                                                Case{"Damaged Hit.flac", refused, "2-damaged-file"}}) {
    SCOPED_TRACE(file_name);
    journey.click(Target(in_language(l.name, "用外部音频查找相似")).in_window(settings));
    const Target file = Target(file_name).in_window("file-dialog");
    journey.wait_for(file);
    journey.click(file);
    click_reading(journey, "file-dialog", in_language(l.name, "打开"));
    const std::string expected = user_text::fill(failed, {reason});
    const FrameDump& said = journey.wait_until("the search's failure: " + expected, [&](const FrameDump& f) {
      return !shows_window(f, "file-dialog") && window_says(f, settings, expected);
    });
    EXPECT_EQ(unsaid_texts(said, l, {"failed to", "audio packet", "similarity embed"}), "");
    journey.screenshot(step);
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The rack's Apply on a sound whose file name takes 250 of a name's 255 bytes: the render's
// name (the sound's, the rate's and the rack's marks after it) is shortened to fit, so the
// render is written and the rack says so in the window's language; no system text about a
// name too long comes through.
TEST_P(CauseTextsJourney, TheRacksApplyOnALongFileNameRendersAndSaysSo) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  const std::string stem = "Long Take " + std::string(236, 'x');
  const ToneFile tone{.path = "Rack/" + stem + ".wav", .sample_rate = 48000, .channels = 2, .seconds = 1};
  ASSERT_EQ(fs::path(tone.path).filename().string().size(), 250u);
  Journey journey({.name = "cause-rack-long-name-" + l.code, .library_assets = 0, .sounds = {tone}, .import_sounds = true,
                   .prepare = [](const fs::path& home) { store_rack_preset(home, "Gain", {{"qm_gain.vst3"}}); },
                   .language = l.name,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.start();
  load_rack_preset(journey, "Gain", "1/1", l.name);
  // The row's name is cut short to its column.
  const auto long_row = [](const FrameDump& f) {
    return std::ranges::find_if(f.items, [](const DrawnItem& item) {
      return item.window == "list" && item.label.starts_with("Long Take xx");
    });
  };
  const FrameDump& listed = journey.wait_until("the row", [&](const FrameDump& f) { return long_row(f) != f.items.end(); });
  journey.click(Target::id(long_row(listed)->id).in_window("list"));
  journey.click(Target(in_language(l.name, "应用")).in_window("details"));
  const std::string rendered = sentence_head(in_language(l.name, "已渲染为 24 位 PCM WAV：{}"));
  const FrameDump& said = journey.wait_until("the render's end", [&](const FrameDump& f) {
    return window_says(f, "details", rendered) && !window_says(f, "details", in_language(l.name, "正在渲染…"));
  }, 60s);
  EXPECT_EQ(unsaid_texts(said, l, {"too long", "File name", "failed to"}), "");
  EXPECT_FALSE(window_says(said, "details", in_language(l.name, "名称过长。"))) << window_text(said, "details");
  journey.screenshot("1-applied");

  std::vector<fs::path> renders;
  for (const auto& entry : fs::recursive_directory_iterator(journey.home() / "Documents")) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() == "Mods" && entry.path().extension() == ".wav" &&
        !entry.path().filename().string().starts_with(".")) {
      renders.push_back(entry.path());
    }
  }
  ASSERT_EQ(renders.size(), 1u) << "one render in the Mods folder";
  const std::string name = renders.front().filename().string();
  EXPECT_LE(name.size(), 255u) << name;
  EXPECT_TRUE(name.starts_with("Long Take xx")) << name;
  EXPECT_GT(fs::file_size(renders.front()), 44u) << "a WAV file with its sound";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The rest of the core's messages a user meets with damaged sounds and a desktop without
// its opener, each read as one sentence of the window's language: an import of a folder
// of damaged sounds, whose error report cannot be opened (no "xdg-open" on the PATH); a
// damaged sound the import took, auditioned; and "Write Metadata to File" (Ctrl+S) on a
// sound with no metadata to write.
TEST_P(CauseTextsJourney, DamagedSoundsAndAMissingOpenerAreSaidInTheWindowsLanguage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  const std::string name = "cause-damaged-sounds-" + l.code;
  const fs::path bin = Journey::home_of(name) / "bin";
  Journey journey({.name = name, .library_assets = 0, .sounds = {{.path = "Plain Tone.wav", .seconds = 0.5}},
                   .import_sounds = true,
                   .prepare = [](const fs::path& home) {
                     fs::create_directories(home / "bin");
                     fs::create_directories(home / "Damaged");
                     write_damaged_sounds(home / "Damaged");
                     // The same tone as FLAC and MP3, as an encoder leaves them: no field of ours.
                     const fs::path tone = home / "Sounds" / "Plain Tone.wav";
                     for (const char* other : {"Plain Tone.flac", "Plain Tone.mp3"}) {
                       if (const std::string error = audio_files::ffmpeg({"-i", tone.string(), (home / "Sounds" / other).string()});
                           !error.empty()) {
                         throw JourneyError("ffmpeg: " + error);
                       }
                     }
                   },
                   .language = l.name,
                   .env = {{"PATH", bin.string()}}});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Plain Tone.wav"); });

  // The damaged FLAC file reads as a sound (its stream header is whole): a row of its own,
  // auditioned.
  journey.drop({journey.home() / "Damaged" / "Damaged Hit.flac"}, ImVec2(680, 400));
  const FrameDump& listed = journey.wait_until("the damaged sound's row", [](const FrameDump& f) {
    return list_shows(f, "Damaged Hit.flac") && !shows_window(f, "import-overlay");
  }, 60s);
  journey.click(list_row_target(listed, "Damaged Hit.flac"));
  const std::string load_failed = user_text::fill(in_language(l.name, "载入失败: {}"), {in_language(l.name, "No decodable audio frames found")});
  const FrameDump& played = journey.wait_until("the player's line: " + load_failed, [&](const FrameDump& f) {
    return window_says(f, "player", load_failed);
  });
  EXPECT_EQ(unsaid_texts(played, l, {"No decodable", "failed to", "decoded audio"}), "");
  journey.screenshot("1-damaged-sound");

  // The unreadable file fails the import; its report cannot be opened.
  journey.drop({journey.home() / "Damaged" / "Unreadable Hit.wav"}, ImVec2(680, 400));
  const std::string done = user_text::fill(in_language(l.name, "完成：成功 {}，失败 {}"), {"0", "1"});
  journey.wait_until("the import's end on its card", [&](const FrameDump& f) { return window_says(f, "import-overlay", done); }, 60s);
  journey.click(Target(in_language(l.name, "打开错误报告")).in_window("import-overlay"));
  const std::string no_opener = user_text::fill(
      in_language(l.name, "打开错误报告失败：{}"),
      {user_text::fill(in_language(l.name, "无法打开导入错误 CSV：{}"),
                       {user_text::fill(in_language(l.name, "failed to start {}: {}"),
                                        {"xdg-open", in_language(l.name, "找不到该文件或文件夹。")})})});
  const FrameDump& refused = journey.wait_until("the card's answer", [&](const FrameDump& f) {
    return window_says(f, "import-overlay", sentence_head(in_language(l.name, "打开错误报告失败：{}")));
  });
  // (The card cuts the line short in its last sentence.)
  EXPECT_TRUE(window_says(refused, "import-overlay", no_opener.substr(0, no_opener.rfind("：") + 3)))
      << window_text(refused, "import-overlay") << "\nwanted: " << no_opener;
  EXPECT_EQ(unsaid_texts(refused, l, {"failed to", "No such file"}), "");
  journey.screenshot("2-no-opener");
  journey.click(Target("×").in_window("import-overlay"));
  journey.wait_until("the card gone", [](const FrameDump& f) { return !shows_window(f, "import-overlay"); });

  // Ctrl+S on the three sounds the library knows nothing more of than their files hold: the
  // toolbar says there was nothing to write, no file changes and no failure report is made.
  const std::vector<std::string> plain = {"Plain Tone.wav", "Plain Tone.flac", "Plain Tone.mp3"};
  std::vector<std::string> bytes_before;
  for (const std::string& file : plain) bytes_before.push_back(read_file(journey.sounds_folder() / file));
  journey.click(list_row_target(journey.frame(), plain[0]));
  const std::uint64_t released = journey.frame().input.keys_released;
  for (std::size_t i = 1; i < plain.size(); ++i) journey.click(list_row_target(journey.frame(), plain[i]), 1, kCtrl);
  // The clicks' Ctrl up before the shortcut's goes down, so the window sees that press.
  journey.wait_until("the clicks' Ctrl released", [&](const FrameDump& f) {
    return f.input.keys_released >= released + plain.size() - 1 && f.keys_down == 0;
  });
  journey.key("s", kCtrl);
  const std::string nothing = in_language(l.name, "没有需要写入的元数据：文件已包含素材库中的内容。");
  const FrameDump& told = journey.wait_until("the write's outcome: " + nothing, [&](const FrameDump& f) {
    return window_says(f, "toolbar", first_clause(nothing));
  });
  EXPECT_EQ(unsaid_texts(told, l, {"no writable", "failed to", "nothing to write"}), "");
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_TRUE(read_file(journey.sounds_folder() / plain[i]) == bytes_before[i]) << plain[i] << " was rewritten";
  }
  EXPECT_FALSE(fs::exists(journey.home() / ".local/share/quillmar/AssetOperationReports"))
      << "a failure report was written";
  journey.screenshot("3-nothing-to-write");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// "Write Metadata to File" (Ctrl+S) on a sound whose drive is full: the toolbar's notice
// says the disk is full, in the window's language, and the sound's file is left as it was.
TEST_P(CauseTextsJourney, AMetadataWriteOnAFullDiskSaysTheDiskIsFull) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  std::optional<PrivateMount> small;
  std::string refusal;
  Journey journey({.name = "cause-full-disk-write-" + l.code, .library_assets = 0,
                   .sounds = {{.path = "Door.wav", .seconds = 0.5}}, .import_sounds = true,
                   .prepare = [&](const fs::path& home) {
                     // The sounds' folder becomes a small drive of its own, the sound on it.
                     fs::rename(home / "Sounds" / "Door.wav", home / "Door.wav");
                     small = PrivateMount::tmpfs(home / "Sounds", "1m", refusal);
                     if (small) fs::copy_file(home / "Door.wav", home / "Sounds" / "Door.wav");
                   },
                   .language = l.name});
  if (!small) GTEST_SKIP() << "the small drive could not be mounted: " << refusal;
  {
    auto conn = db::open_configured_existing_connection(journey.library(), "journey", db::MmapPolicy::Off);
    ASSERT_TRUE(conn) << conn.error();
    const auto described = conn->exec("UPDATE assets SET description = 'A heavy door slams' WHERE path LIKE '%Door.wav'");
    ASSERT_TRUE(described) << described.error();
  }
  const fs::path sound = journey.sounds_folder() / "Door.wav";
  const auto size_before = fs::file_size(sound);
  journey.start();
  const FrameDump& listed = journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Door.wav"); });
  fill_up(journey.sounds_folder());
  journey.click(list_row_target(listed, "Door.wav"));
  journey.key("s", kCtrl);
  const std::string head = user_text::fill(in_language(l.name, "元数据写入完成：成功 {}，失败 {}。{}"),
                                           {"0", "1", sentence_head(in_language(l.name, "首个错误：{}"))});
  const FrameDump& told = journey.wait_until("the write's outcome", [&](const FrameDump& f) {
    return window_says(f, "toolbar", head);
  });
  EXPECT_TRUE(window_says(told, "toolbar", in_language(l.name, "磁盘已满。"))) << window_text(told, "toolbar");
  for (std::string_view wrong : {"没有访问权限。", "驱动器为只读。"}) {
    EXPECT_FALSE(window_says(told, "toolbar", in_language(l.name, wrong))) << window_text(told, "toolbar");
  }
  EXPECT_EQ(unsaid_texts(told, l, {"No space left", "failed to"}), "");
  journey.screenshot("1-write-on-a-full-disk");
  EXPECT_EQ(fs::file_size(sound), size_before) << "the sound's file as it was";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A program without its plug-in helper beside it: the picker's empty list says so in the
// window's language from the first time it opens (the sentence is made when it is drawn,
// not when the window looked for the helper).
TEST_P(CauseTextsJourney, ThePickerOfAProgramWithoutItsHelperSaysSoInTheWindowsLanguage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  const std::string name = "cause-no-helper-" + l.code;
  const fs::path alone = fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / ("journey-" + name + "-program") / "bin";
  fs::remove_all(alone.parent_path());
  fs::create_directories(alone);
  fs::copy_file(fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "gui" / "Quillmar", alone / "Quillmar");
  Journey journey({.name = name, .language = l.name, .program = alone / "Quillmar"});
  journey.start();
  journey.click(Target::icon("audio-cable").in_window("toolbar"));
  const std::string head = in_language(l.name, "找不到插件宿主程序 quillmar-plugin-host，无法扫描或载入 VST3 插件（已查找：{}）");
  const std::string before_places = head.substr(0, head.find("{}"));
  const FrameDump& said = journey.wait_until("the picker's notice", [&](const FrameDump& f) {
    return shows_window(f, "vst-picker") && window_says(f, "vst-picker", before_places);
  });
  EXPECT_FALSE(window_says(said, "vst-picker", "找不到插件宿主程序")) << window_text(said, "vst-picker");
  journey.screenshot("1-picker-without-helper");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  fs::remove_all(alone.parent_path());
}

// Whether any window of the frame says `part` (its texts joined across wrapped lines).
bool frame_says(const FrameDump& frame, const std::string& part) {
  std::vector<std::string> windows;
  for (const DrawnText& t : frame.texts) {
    if (std::ranges::find(windows, t.window) == windows.end()) windows.push_back(t.window);
  }
  return std::ranges::any_of(windows, [&](const std::string& window) { return window_says(frame, window, part); });
}

// A sound played through a rack whose plug-in refuses to initialise: the rack's line says
// which plug-in failed to start, in the window's language, not that the helper could not
// read the samples.
TEST_P(CauseTextsJourney, APlugInThatFailsToStartIsSaidSoByName) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  const auto t = [&](std::string_view source) { return in_language(l.name, source); };
  const ToneFile tone{.path = "Tones/Long A 441.wav", .sample_rate = 48000, .channels = 2, .seconds = 60, .frequency = 441};
  Journey journey({.name = "cause-rack-fail-init-" + l.code, .library_assets = 0, .sounds = {tone}, .import_sounds = true,
                   .prepare = [](const fs::path& home) { store_rack_preset(home, "Failing", {{"qm_fail_init.vst3"}}); },
                   .language = l.name,
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.start();
  load_rack_preset(journey, "Failing", "1/1", l.name);
  // "Play on select", so choosing the sound plays it through the rack.
  const std::string settings = t("设置 - Quillmar");
  journey.click(Target::icon("gear-fill").in_window("toolbar"));
  journey.click(Target(t("音频设置")).in_window(settings));
  journey.click(Target(t("选择文件时自动播放")).in_window(settings));
  journey.click("×");
  journey.wait_for_text_gone(t("恢复默认"));
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Long A 441.wav"); });
  journey.click(list_row_target(journey.frame(), "Long A 441.wav"));

  std::string cause = t("插件「{}」启动失败：{}");
  cause.replace(cause.find("{}"), 2, "QM Fail Init");
  cause.replace(cause.find("{}"), 2, t("failed to initialize VST3 plug-in provider"));
  const FrameDump& told = journey.wait_until("the plug-in's failure told", [&](const FrameDump& f) {
    return window_says(f, "details", cause);
  }, 60s);
  EXPECT_FALSE(window_says(told, "details", t("读取采样数据"))) << window_text(told, "details");
  EXPECT_EQ(unsaid_texts(told, l, {"sidecar", "failed to", "exit status", "samples"}), "");
  journey.screenshot("1-plug-in-failed-to-start");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// Sounds deleted into the trash while the home's trash folder cannot be made (a file stands
// where it belongs): the deletion's line says why in the window's language, in our sentence
// chosen by GIO's code, and the file stays where it was.
TEST_P(CauseTextsJourney, ADeletionIntoATrashThatCannotBeMadeSaysWhy) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Language& l = GetParam();
  const auto t = [&](std::string_view source) { return in_language(l.name, source); };
  Journey journey({.name = "cause-trash-" + l.code, .library_assets = 0, .sounds = {{.path = "Set/Alpha.wav"}},
                   .import_sounds = true,
                   .prepare = [](const fs::path& home) {
                     fs::create_directories(home / ".local/share");
                     std::ofstream(home / ".local/share/Trash") << "not a folder";
                   },
                   .language = l.name});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Alpha.wav"); });
  journey.click(list_row_target(journey.frame(), "Alpha.wav"));
  journey.click(list_row_target(journey.frame(), "Alpha.wav"), 3);
  journey.click(Target(t("删除文件(从磁盘删除)")).in_window("##ctxmenu-overlay"));
  const std::string asked = t("将把 {} 个原文件移入系统废纸篓，并直接删除对应数据库记录。是否继续？|one");
  const std::string asked_tail = asked.substr(asked.find("{}") + 2);
  journey.wait_until("the question", [&](const FrameDump& f) { return f.text_containing(asked_tail) != nullptr; });
  journey.screenshot("1-asked");
  journey.click(Target(t("删除")));
  const std::string cause = t("系统废纸篓的文件夹无法使用（它的位置被一个文件占着）。");
  const FrameDump& told = journey.wait_until("the deletion's failure told", [&](const FrameDump& f) {
    return frame_says(f, cause);
  }, 30s);
  std::string head = t("移入系统废纸篓失败：{}");
  head.replace(head.find("{}"), 2, cause);
  EXPECT_TRUE(frame_says(told, head)) << told.all_text();
  EXPECT_EQ(unsaid_texts(told, l, {"Unable to", "Not a directory", "trash directory"}), "");
  EXPECT_FALSE(frame_says(told, "Unable")) << told.all_text();
  journey.screenshot("2-trash-refused");
  EXPECT_TRUE(fs::exists(journey.home() / "Sounds/Set/Alpha.wav")) << "the file stays where it was";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

INSTANTIATE_TEST_SUITE_P(Languages, CauseTextsJourney, ::testing::ValuesIn(both_languages()),
                         [](const auto& info) { return info.param.code; });

}  // namespace
}  // namespace cause_texts
}  // namespace quillmar::testing::journey
