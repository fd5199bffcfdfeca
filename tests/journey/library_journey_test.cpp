// Libraries the window cannot open, met at its start as a user meets them: a library file
// with another library's write-ahead log beside it (copied back by hand over one whose last
// run was killed), a library in a folder that cannot be written, a file that is no library
// at all, and a library a newer version of the program wrote. The window starts, says which
// library did not open, why, and where the original is kept, and offers the library list or
// the folder's other libraries; the original files stay byte for byte as they were, and
// nothing goes into a library the user did not choose. A library another program reads and
// writes while the window imports into it harms nothing. A new library opens with an empty
// player.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/folder_watch/watched_folders.h"
#include "core/runtime/process_utils.h"
#include "core/sqlite/sqlite.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/hot_journal.h"
#include "tests/support/legacy_db_fixtures.h"
#include "tests/support/query_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::journey {
namespace {

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a folder by name, with their bytes.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = bytes_of(entry.path());
  }
  return out;
}

// The names of the folder's files that hold exactly these bytes.
std::vector<std::string> files_holding(const std::map<std::string, std::string>& files, const std::string& bytes) {
  std::vector<std::string> names;
  for (const auto& [name, held] : files) {
    if (held == bytes) names.push_back(name);
  }
  return names;
}


// The first value `sql` reads from the library at `library`, read only.
std::string first_value(const fs::path& library, const std::string& sql) {
  auto conn = db::Connection::open(library.string(), SQLITE_OPEN_READONLY);
  if (!conn) return "open failed: " + conn.error();
  auto value = conn->query_text(sql);
  if (!value) return "query failed: " + value.error();
  return value->value_or("");
}

// A second library's write-ahead log, its frames not yet written into that library, copied
// beside `library` as that library's own log.
void copy_foreign_log(const fs::path& library) {
  auto other = QueryFixture::create({.asset_count = 40});
  if (!other) throw JourneyError("the second library could not be made: " + other.error());
  const fs::path log = (*other)->db_path().string() + "-wal";
  if (!fs::exists(log) || fs::file_size(log) == 0) throw JourneyError("the second library's log holds no frames");
  fs::copy_file(log, library.string() + "-wal", fs::copy_options::overwrite_existing);
}

// Every text of the window's panels and notices reads in English (the list's own rows aside:
// they are the library's data). Known fault: the player's message line repeats the start-up
// failure in Chinese, and the inspector's empty state has no English text.
void expect_english(const FrameDump& frame, KnownFaults& faults) {
  std::string untranslated;
  for (const DrawnText& t : frame.texts) {
    if (t.window != "list" && has_cjk(t.text)) untranslated += (untranslated.empty() ? "" : " | ") + t.window + ": " + t.text;
  }
  faults.check(untranslated.empty(), "texts left untranslated in an English window: " + untranslated);
}

TEST(LibraryJourney, ALibraryBesideAnotherLibrarysLogIsSaidAndStaysByteForByte) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  KnownFaults faults;
  Journey journey({.name = "foreign-log", .library_assets = 300,
                   .prepare = [](const fs::path& home) { copy_foreign_log(home / "library.db"); }});
  const fs::path folder = journey.library().parent_path();
  const std::string library = bytes_of(journey.library());
  const std::string log = bytes_of(journey.library().string() + "-wal");
  ASSERT_FALSE(log.empty());

  journey.start();
  // The window says which library did not open, why, and where it lies.
  const FrameDump& said = journey.wait_for_text("No library is open");
  EXPECT_NE(said.text_containing("The library “library” could not be opened"), nullptr) << said.all_text();
  EXPECT_NE(said.text(journey.library().string()), nullptr) << said.all_text();
  const DrawnText* reason = said.text_containing("Reason: ");
  ASSERT_NE(reason, nullptr) << said.all_text();
  EXPECT_NE(reason->text.find("-wal"), std::string::npos) << reason->text;
  EXPECT_NE(said.text(folder.string()), nullptr) << "its folder: " << said.all_text();
  expect_english(said, faults);
  journey.screenshot("1-said");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;

  // The library and the log are kept as they were, where they were or set aside together.
  const auto files = folder_bytes(folder);
  const auto libraries = files_holding(files, library);
  const auto logs = files_holding(files, log);
  ASSERT_EQ(libraries.size(), 1u) << "no file of " << folder << " holds the library as it was";
  ASSERT_EQ(logs.size(), 1u) << "no file of " << folder << " holds the log as it was";
  EXPECT_EQ(logs.front(), libraries.front() + "-wal") << "the library and its log are kept under one name";
  SKIP_IF_KNOWN_FAULTS(faults);
}

// A rollback journal of another library lies beside the window's library, hot, as a killed
// writer left it: the window never plays it into the only copy. The library opens with every
// row, and the notice says where the journal and the copy of the library now are.
TEST(LibraryJourney, ALibraryBesideAnotherLibrarysJournalOpensWholeAndSaysWhereTheJournalWent) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  constexpr int kAssets = 300;
  Journey journey({.name = "foreign-journal", .library_assets = kAssets, .prepare = [](const fs::path& home) {
                     testing::plant_foreign_hot_journal(home / "library.db", home);
                   }});
  ASSERT_TRUE(fs::exists(journey.library().string() + "-journal"));

  journey.start();
  const FrameDump& said = journey.wait_for_text("The rollback journal beside the library “library” was moved away");
  EXPECT_NE(said.text_containing("it does not belong to this library"), nullptr) << said.all_text();
  EXPECT_NE(said.text(journey.library().string()), nullptr) << said.all_text();
  // The two paths the notice names hold the journal and the library as it was.
  fs::path journal;
  fs::path copy;
  for (const DrawnText& t : said.texts) {
    if (t.text.find("Unreadable Databases") == std::string::npos) continue;
    if (t.text.ends_with(".journal")) journal = t.text;
    if (t.text.ends_with(".db")) copy = t.text;
  }
  EXPECT_TRUE(!journal.empty() && fs::exists(journal)) << "journal " << journal << ": " << said.all_text();
  EXPECT_TRUE(!copy.empty() && fs::exists(copy)) << "copy " << copy << ": " << said.all_text();
  journey.screenshot("1-said");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;

  EXPECT_FALSE(fs::exists(journey.library().string() + "-journal")) << "the journal was left beside the library";
  EXPECT_EQ(first_value(journey.library(), "PRAGMA quick_check"), "ok");
  // Every row: the journey's sounds (and the rows its library carries beside them), the
  // same in the library and in the copy set aside.
  const std::string rows = first_value(journey.library(), "SELECT count(*) FROM assets");
  EXPECT_GE(std::atoi(rows.c_str()), kAssets) << rows;
  if (!copy.empty()) {
    EXPECT_EQ(first_value(copy, "SELECT count(*) FROM assets"), rows);
  }
}

// What a run of the window killed after writing leaves: a row in the library's log, never
// folded in.
void leave_killed_runs_log(const fs::path& library) {
  auto conn = db::open_configured_connection(library, "journey", db::MmapPolicy::Off);
  if (!conn) throw JourneyError("the library could not be opened: " + conn.error());
  auto wrote = conn->exec(
      "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) "
      "VALUES ('killed-run', (SELECT COALESCE(MAX(local_id), 0) + 1 FROM assets), '/Sounds/Aaa Killed Run.wav', "
      "'Aaa Killed Run.wav', datetime('now'), datetime('now'), 'ok')");
  if (!wrote) throw JourneyError("the killed run's row could not be written: " + wrote.error());
  db::set_checkpoint_on_close(*conn, false);
  conn->close();
  if (!fs::exists(library.string() + "-wal") || fs::file_size(library.string() + "-wal") <= 32) {
    throw JourneyError("the killed run left no log");
  }
}

// The log a killed run of the window left is the library's own: the next start opens the
// library with the killed run's row, without reading the whole file first, and its own
// exit leaves no log for the start after it.
TEST(LibraryJourney, AKilledRunsLogOpensAsTheLibrarysOwnAndAnExitLeavesNoLog) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "killed-run-log", .library_assets = 12,
                   .prepare = [](const fs::path& home) { leave_killed_runs_log(home / "library.db"); }});
  journey.start();
  journey.wait_until("the killed run's row", [](const FrameDump& f) { return list_shows(f, "Aaa Killed Run.wav"); });
  EXPECT_EQ(journey.frame().text_containing("could not be opened"), nullptr) << journey.frame().all_text();
  journey.screenshot("1-opened");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  EXPECT_EQ(exit.output.find("library check reads the whole file"), std::string::npos) << exit.output;
  const fs::path log = journey.library().string() + "-wal";
  EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0) << fs::file_size(log) << " bytes left in the log";
}

// The window killed in the middle of its own start-up upgrade of a library of the oldest
// shape (the upgrade stopped for good before its commit, the file rewritten under its
// journal): the next start rolls the journal back, upgrades again and shows the
// library with every sound; nothing is set aside and no empty library takes its place.
TEST(LibraryJourney, AWindowKilledDuringItsUpgradeShowsTheLibraryAgain) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the upgrade stops for the kill only in builds with QUILLMAR_TEST_HOOKS";
#endif
  constexpr int64_t kSounds = 20'000;
  TempDir built;
  const fs::path oldest = built.path() / "library.db";
  {
    auto conn = db::Connection::open(oldest.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(create_oldest_library_shape(*conn));
    auto filled = fill_oldest_library(*conn, kSounds);
    ASSERT_TRUE(filled) << filled.error();
  }
  Journey journey({.name = "killed-upgrade", .library_assets = 0, .library_file = oldest,
                   .env = {{"QUILLMAR_TEST_UPGRADE_STOP_AT_PERCENT", "78"}}});
  journey.start();
  journey.wait_until("the upgrade stopped before its commit", [](const FrameDump& f) {
    return shows_window(f, "database-upgrade-overlay") && f.text_containing("78%") != nullptr;
  }, 120s);
  journey.screenshot("1-upgrade-stopped");
  const fs::path journal = journey.library().string() + "-journal";
  EXPECT_TRUE(fs::exists(journal)) << "the upgrade writes through its journal";
  const Exit killed = journey.kill_window();
  EXPECT_TRUE(fs::exists(journal)) << "the kill left the upgrade's journal" << killed.output;

  journey.set_window_env("QUILLMAR_TEST_UPGRADE_STOP_AT_PERCENT", "");
  journey.start();
  const FrameDump& shown = journey.wait_until("the library's sounds in the list", [](const FrameDump& f) {
    return !shows_window(f, "database-upgrade-overlay") &&
           std::any_of(f.texts.begin(), f.texts.end(),
                       [](const DrawnText& t) { return t.window == "list" && t.text.contains(".wav"); });
  }, 180s);
  EXPECT_EQ(shown.text_containing("could not be opened"), nullptr) << shown.all_text();
  journey.screenshot("2-library-again");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  EXPECT_EQ(library_sound_count(journey.library()), kSounds);
  EXPECT_FALSE(fs::exists(journey.library().parent_path() / "Unreadable Databases")) << "something was set aside";
}

// A library with a watched folder keeps its watch running while the window is open; a
// close still leaves no log, and the watch's "scan running" mark is cleared by it (so the
// next start does not take the close for a crash mid-scan).
TEST(LibraryJourney, AnExitWithAWatchedFolderLeavesNoLog) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "watched-exit-log",
                   .library_assets = 0,
                   .sounds = {{.path = "Watched Rain.wav", .seconds = 0.5}},
                   .import_sounds = true,
                   .watch_sounds = true});
  journey.start();
  journey.wait_until("the watched sound", [](const FrameDump& f) { return list_shows(f, "Watched Rain.wav"); });
  journey.screenshot("1-open");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  const fs::path log = journey.library().string() + "-wal";
  EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0) << fs::file_size(log) << " bytes left in the log";
  auto db = db::AppDb::open_at(journey.library());
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(db::read_folder_watch_scan_in_progress(**db).value_or(true), false);
  auto watched = db::list_watched_folders(**db);
  ASSERT_TRUE(watched) << watched.error();
  EXPECT_EQ(watched->size(), 1u) << "the folder stays watched";
}

// A folder nobody may write to: for root, which every permission lets through, the folder
// bind-mounted read-only on itself; for anyone else, its permissions. Writable again when it goes.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      return;
    }
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      refusal_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      refusal_ = std::strerror(errno);
    }
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all, ec);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  // Empty when the folder is read-only now.
  const std::string& refusal() const { return refusal_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string refusal_;
};

// The library menu's import: the folder dialog, the journey's sounds folder chosen.
void import_from_the_menu(Journey& journey) {
  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  click_reading(journey, "##ctxmenu-overlay", english("导入文件夹…"));
}

TEST(LibraryJourney, ALibraryInAFolderThatCannotBeWrittenIsSaidAndNothingIsImported) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  KnownFaults faults;
  const fs::path locked = Journey::home_of("read-only-folder") / "Locked";
  // A mount a killed run left behind goes first: the home is made afresh below.
  ::umount2(locked.c_str(), MNT_DETACH);
  std::optional<ReadOnlyFolder> read_only;
  Journey journey({.name = "read-only-folder", .library_assets = 120, .sounds = {{.path = "New/Tone.wav"}},
                   .prepare = [&](const fs::path& home) {
                     fs::create_directories(home / "Locked");
                     fs::copy_file(home / "library.db", home / "Locked/library.db");
                     fs::copy_file(home / "library.db", home / "Locked/Archive.db");
                   },
                   .env = {{"QUILLMAR_DB_PATH", locked / "library.db"}}});
  const std::map<std::string, std::string> before = folder_bytes(locked);
  read_only.emplace(locked);
  if (!read_only->refusal().empty()) GTEST_SKIP() << "the folder could not be made read-only: " << read_only->refusal();

  journey.start();
  const FrameDump& said = journey.wait_for_text("No library is open");
  EXPECT_NE(said.text_containing("The library “library” could not be opened"), nullptr) << said.all_text();
  EXPECT_NE(said.text_containing("Reason: no file can be written into the library's folder"), nullptr) << said.all_text();
  EXPECT_NE(said.text(locked.string()), nullptr) << "its folder: " << said.all_text();
  // The folder's other library is offered (it needs a writable folder too).
  EXPECT_NE(said.text_containing("Archive"), nullptr) << said.all_text();
  expect_english(said, faults);
  journey.screenshot("1-said");

  // With the notice put away, an import has no library to go into.
  journey.click(Target("Close").in_window("action-notice"));
  journey.wait_for_text_gone("Reason: no file can be written into the library's folder");
  import_from_the_menu(journey);
  const FrameDump& refused = journey.wait_until("the import's refusal on the notice line", [](const FrameDump& f) {
    return !shows_window(f, "##ctxmenu-overlay") && !notice_line(f).empty();
  }, 10s);
  // In the user's words: there is no library to import into, and why. (Known fault: the
  // menu's import says only that the import backend is unavailable.)
  faults.check(notice_line(refused).find("No library is open, so nothing can be imported") != std::string::npos,
               "the menu's import, with no library open, says only: " + notice_line(refused));
  EXPECT_FALSE(shows_window(refused, "file-dialog")) << "a folder was asked for an import that cannot run";
  journey.screenshot("2-import-refused");
  // And so is a drop.
  journey.drop({journey.sounds_folder()}, ImVec2(680, 400));
  // Not a wait for a state: the check that for a second after the drop no import starts.
  journey.try_wait_until([](const FrameDump& f) { return shows_window(f, "import-overlay"); }, 1s);
  EXPECT_FALSE(shows_window(journey.frame(), "import-overlay")) << "an import started";
  journey.screenshot("3-drop-refused");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  read_only.reset();
  EXPECT_EQ(folder_bytes(locked), before) << "the folder's files stay as they were";
  SKIP_IF_KNOWN_FAULTS(faults);
}

TEST(LibraryJourney, AFileThatIsNoLibraryIsKeptSaidAndTheEmptyLibraryTakesNothingUnchosen) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  KnownFaults faults;
  std::string garbage(64 * 1024, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The library the window opens by default, where it keeps its libraries.
  Journey journey({.name = "garbage-library", .library_assets = 0, .sounds = {{.path = "New/Tone.wav"}},
                   .prepare = [&](const fs::path& home) {
                     fs::create_directories(home / ".local/share/quillmar/Databases");
                     std::ofstream(home / ".local/share/quillmar/Databases/library.db", std::ios::binary) << garbage;
                   }});
  const fs::path folder = journey.home() / ".local/share/quillmar/Databases";
  journey.start();
  const FrameDump& said = journey.wait_for_text("The library could not be opened");
  EXPECT_NE(said.text_containing("The library “library” could not be opened. A new, empty library is open instead."),
            nullptr) << said.all_text();
  EXPECT_NE(said.text_containing("Reason: "), nullptr) << said.all_text();
  EXPECT_NE(said.text_containing("Nothing is imported into this empty library until you choose."), nullptr)
      << said.all_text();
  EXPECT_TRUE(item_reading(said, "action-notice", "Open library list") != nullptr) << said.all_text();
  expect_english(said, faults);
  journey.screenshot("1-said");

  // Where the original is kept, byte for byte.
  const auto kept_line = std::find_if(said.texts.begin(), said.texts.end(), [](const DrawnText& t) {
    return t.text.starts_with("These files were moved here as they were:");
  });
  ASSERT_NE(kept_line, said.texts.end()) << said.all_text();
  const auto files = folder_bytes(folder);
  const auto kept = files_holding(files, garbage);
  ASSERT_EQ(kept.size(), 1u) << "no file of " << folder << " holds the original as it was";
  // The path may wrap at a space of its folder's name: the wrap drops the space it breaks at.
  std::string named = (folder / kept.front()).string();
  std::string shown = said.all_text();
  std::erase(named, ' ');
  std::erase(shown, ' ');
  std::erase(shown, '\n');
  EXPECT_NE(shown.find(named), std::string::npos) << "the notice names " << kept.front() << ": " << said.all_text();

  // A folder dropped on the window before the user chose (the notice holds every other way
  // in): refused, and the empty library takes nothing.
  journey.drop({journey.sounds_folder()}, ImVec2(680, 200));
  const FrameDump& refused = journey.wait_until("the drop's refusal", [](const FrameDump& f) {
    return f.text_containing("Choose the library to use in the") != nullptr;
  }, 10s);
  EXPECT_FALSE(shows_window(refused, "import-overlay")) << "an import started";
  journey.screenshot("2-drop-refused");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".db" && !entry.path().filename().string().contains("waveform")) {
      EXPECT_EQ(library_sound_count(entry.path()), 0) << entry.path();
    }
  }
  SKIP_IF_KNOWN_FAULTS(faults);
}

// Another program on the window's library while the window imports into it: the `sqlite3`
// shell opens the library again and again, reads it and writes a table of its own. The
// window imports the dropped folder to its end and keeps running, every row of both lands,
// and the library is sound afterwards.
constexpr int kSoundFiles = 40;
constexpr int kOutsideRounds = 1500;

std::vector<ToneFile> sound_files() {
  std::vector<ToneFile> files;
  for (int k = 0; k < kSoundFiles; ++k) {
    files.push_back({.path = "Batch/Hit " + std::to_string(k) + ".wav", .seconds = 0.5, .frequency = 200.0 + 10 * k});
  }
  return files;
}

TEST(LibraryJourney, AnotherProgramReadingAndWritingTheLibraryDuringAnImportHarmsNothing) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  // The library the window makes in its own folder at a first start, which its start-up
  // maintenance reads too.
  Journey journey({.name = "other-program", .library_assets = 0, .sounds = sound_files()});
  const fs::path library = journey.home() / ".local/share/quillmar/Databases/library.db";
  const fs::path script = journey.home() / "outside.sql";
  {
    std::ofstream out(script);
    for (int k = 0; k < kOutsideRounds; ++k) {
      // Each ".open" is a new connection, which maps the library's shared memory anew.
      out << ".open '" << library.native() << "'\n.timeout 20000\n"
          << "CREATE TABLE IF NOT EXISTS outside_rows(n INTEGER);\n"
          << "INSERT INTO outside_rows VALUES (" << k << ");\n"
          << "SELECT count(*) FROM assets;\n";
    }
  }
  journey.start();
  journey.wait_for_text(english("素材列表为空"));
  ASSERT_TRUE(fs::exists(library));

  auto outside = process_utils::spawn(
      process_utils::Command("sqlite3").args({"-bail", ":memory:", ".read '" + script.native() + "'"}),
      process_utils::Stdio::Null, process_utils::Stdio::Null, process_utils::Stdio::Inherit);
  ASSERT_TRUE(outside) << outside.error();
  journey.drop({journey.sounds_folder() / "Batch"}, ImVec2(680, 400));
  journey.wait_until("the import card", [](const FrameDump& f) { return shows_window(f, "import-overlay"); });
  journey.screenshot("1-importing");
  journey.wait_until("the import's end and its rows", [](const FrameDump& f) {
    const auto rows = texts_of_window(f, "list");
    return f.text(english("导入完成")) != nullptr &&
           std::any_of(rows.begin(), rows.end(), [](const std::string& t) { return t.starts_with("Hit "); });
  }, 120s);
  outside->await_end(std::chrono::minutes(3));
  auto status = outside->try_wait();
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(*status) << "the other program did not finish";
  EXPECT_EQ(**status, (process_utils::ExitStatus{.code = 0}));
  journey.nudge();
  journey.screenshot("2-imported");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  EXPECT_EQ(first_value(library, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(first_value(library, "SELECT count(*) FROM outside_rows"), std::to_string(kOutsideRounds));
  EXPECT_EQ(library_sound_count(library), kSoundFiles);
}

// Written by a newer version: no upgrade card, but the window's own words in the user's
// language, the folder's other library to open instead, and the file byte for byte as it was.
TEST(LibraryJourney, ALibraryOfANewerVersionIsSaidPlainlyAndAnotherOneOpensInstead) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  KnownFaults faults;
  Journey journey({.name = "newer-library", .library_assets = 120, .prepare = [](const fs::path& home) {
                     fs::copy_file(home / "library.db", home / "Archive.db");
                     auto conn = db::Connection::open((home / "library.db").string(), SQLITE_OPEN_READWRITE);
                     if (!conn) throw JourneyError("the library could not be opened: " + conn.error());
                     auto bumped = conn->exec("UPDATE meta SET value = '41' WHERE key = 'schema_full_version'");
                     if (!bumped) throw JourneyError("the library's version could not be changed: " + bumped.error());
                   }});
  const fs::path folder = journey.library().parent_path();
  const std::string library = bytes_of(journey.library());
  ASSERT_FALSE(fs::exists(journey.library().string() + "-wal"));
  const long long archive_sounds = library_sound_count(folder / "Archive.db");
  ASSERT_GT(archive_sounds, 0);

  journey.start();
  const FrameDump& said = journey.wait_for_text("No library is open");
  EXPECT_FALSE(shows_window(said, "database-upgrade-overlay")) << "an upgrade card: " << said.all_text();
  EXPECT_NE(said.text_containing("The library “library” could not be opened"), nullptr) << said.all_text();
  EXPECT_NE(said.text_containing("Reason: this library was created or upgraded by a newer version of Quillmar"),
            nullptr) << said.all_text();
  EXPECT_NE(said.text_containing("The library's schema version 41 is newer than version 40"), nullptr)
      << said.all_text();
  EXPECT_NE(said.text_containing("Archive"), nullptr) << "the folder's other library: " << said.all_text();
  expect_english(said, faults);
  journey.screenshot("1-said");

  // The other library opens instead, its sounds in the list.
  journey.click(Target("Open").in_window("action-notice"));
  journey.wait_for_text_gone("No library is open", 60s);
  journey.nudge();
  journey.wait_until("the other library's rows", [](const FrameDump& f) {
    return !texts_of_window(f, "list").empty() && f.text_containing("No library is open") == nullptr &&
           !shows_window(f, "action-notice");
  }, 60s);
  journey.screenshot("2-other-library");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;

  EXPECT_EQ(bytes_of(journey.library()), library) << "the newer library stays byte for byte";
  for (const char* companion : {"-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(journey.library().string() + companion)) << companion << " made beside it";
  }
  EXPECT_EQ(library_sound_count(folder / "Archive.db"), archive_sounds) << "the other library took nothing, lost nothing";
  SKIP_IF_KNOWN_FAULTS(faults);
}

// A sound played in one library, then a new library made from the library menu: the new,
// empty library's player holds nothing of it: the sound stops, no time, no waveform.
TEST(LibraryJourney, ANewLibraryOpensWithAnEmptyPlayer) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "new-library-player", .library_assets = 0,
                   .sounds = {{.path = "Tones/Long Tone.wav", .seconds = 57}}, .import_sounds = true});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Long Tone.wav"); });
  journey.click(list_row_target(journey.frame(), "Long Tone.wav"));
  journey.wait_until("the sound's waveform and length", [](const FrameDump& f) {
    return waveform_bars(f) >= 200 && player_time(f).ends_with("/ 00:57");
  }, 20s);
  journey.click(Target::icon("play-1000").in_window("player"));
  journey.wait_until("the sound playing", [](const FrameDump& f) {
    return Target::icon("pause-alt").in_window("player").point_on(f).has_value();
  }, 10s);
  journey.screenshot("1-playing");

  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  click_reading(journey, "##ctxmenu-overlay", english("新建数据库…"));
  journey.wait_for(Target("OK"));
  journey.key("a", kCtrl);
  journey.type("Second Library");
  journey.click("OK");
  const FrameDump& fresh = journey.wait_until("the new library's empty list", [](const FrameDump& f) {
    return f.text(english("素材列表为空")) != nullptr;
  }, 20s);
  journey.screenshot("2-new-library");
  EXPECT_EQ(player_time(fresh), "00:00 / 00:00") << fresh.all_text();
  EXPECT_EQ(waveform_bars(fresh), 0) << "the old sound's waveform";
  EXPECT_FALSE(Target::icon("pause-alt").in_window("player").point_on(fresh).has_value()) << "the old sound plays on";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
