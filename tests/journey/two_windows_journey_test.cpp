// Two windows of one user started together on a home with no library yet: the second waits
// for the first to make the library rather than judging the half-made file, so both open
// the one library the first made, with no notice, in the window's language. The library
// each opened is read from the files its process holds open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <system_error>

#include "core/db/connection.h"
#include "core/db/migrations.h"
#include "core/sqlite/sqlite.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace two_windows {
namespace {

// Rounds of the default set; the Long set asks for more (QUILLMAR_TWO_WINDOWS_ROUNDS).
constexpr int kDefaultRounds = 2;

int rounds() {
  const char* asked = std::getenv("QUILLMAR_TWO_WINDOWS_ROUNDS");
  const int n = asked != nullptr ? std::atoi(asked) : 0;
  return n > 0 ? n : kDefaultRounds;
}

// A frame with a library open in the list and no notice over it.
bool opened_library(const FrameDump& f) {
  return Target::icon("layers-minimalistic").in_window("toolbar").item_on(f) != nullptr && shows_window(f, "list") &&
         !shows_window(f, "action-notice");
}

// The library files of a folder (not their waveform caches, nor the plug-in catalogue kept
// elsewhere) the window's process holds open.
std::set<fs::path> open_libraries(pid_t pid, const fs::path& folder) {
  std::set<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec) continue;
    const std::string name = target.filename().string();
    if (target.parent_path() == folder && name.ends_with(".db") && !name.ends_with(".waveform-cache.db")) {
      found.insert(target);
    }
  }
  return found;
}

// The library files of a folder.
std::set<std::string> libraries_in(const fs::path& folder) {
  std::set<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.ends_with(".db") && !name.ends_with(".waveform-cache.db")) found.insert(name);
  }
  return found;
}

TEST(TwoWindowsJourney, TwoWindowsStartedTogetherOnAFreshHomeOpenTheSameLibrary) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  for (int round = 1, last = rounds(); round <= last; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Journey first({.name = "two-windows", .library_assets = 0});
    Journey second({.name = "two-windows-second", .library_assets = 0, .shared_home = first.home()});
    first.start_display();
    second.start_display();
    first.launch_window();
    second.launch_window();
    first.wait_for_first_frame();
    second.wait_for_first_frame();
    first.wait_until("the first window's library", opened_library, 60s);
    second.wait_until("the second window's library", opened_library, 60s);
    const fs::path databases = first.home() / ".local/share/quillmar/Databases";
    const std::set<fs::path> first_holds = open_libraries(first.window_process_id(), databases);
    const std::set<fs::path> second_holds = open_libraries(second.window_process_id(), databases);
    EXPECT_EQ(first_holds.size(), 1u);
    EXPECT_EQ(first_holds, second_holds) << "each window opened a library of its own";
    EXPECT_EQ(libraries_in(databases).size(), 1u) << "a second library was made beside the first";
    // Each says what it says in the window's language (the list's rows are the library's).
    for (const Journey* window : {&first, &second}) {
      for (const DrawnText& t : window->frame().texts) {
        if (!t.window.starts_with("list")) {
          EXPECT_FALSE(has_cjk(t.text)) << t.window << ": " << t.text;
        }
      }
    }
    if (round == 1) {
      first.screenshot("1-first");
      second.screenshot("1-second");
    }
    EXPECT_EQ(second.quit().exit_code, 0);
    EXPECT_EQ(first.quit().exit_code, 0);
    if (::testing::Test::HasFailure()) break;
  }
}

// The upgrade's overlay, drawn before the window's state (and its language setting) exists,
// is in the language the user's settings name: a library of the schema before this
// program's, its upgrade held back so that the overlay stays.
TEST(TwoWindowsJourney, TheUpgradeOverlayBeforeTheLibraryOpensIsInTheWindowsLanguage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  for (const char* language : {"English", "日本語"}) {
    SCOPED_TRACE(language);
    Journey journey({.name = "upgrade-overlay", .library_assets = 20, .language = language,
                     .env = {{"QUILLMAR_TEST_UPGRADE_HOLD_MS", "600000"}}});
    {
      auto conn = db::Connection::open(journey.library().string(), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->exec("UPDATE meta SET value = '" + std::to_string(db::SCHEMA_FULL_VERSION - 1) +
                             "' WHERE key = 'schema_full_version'"));
    }
    journey.start();
    const std::string title = in_language(language, "数据库升级");
    ASSERT_NE(title, "数据库升级") << "the tables say the overlay's title";
    const FrameDump& shown = journey.wait_until("the upgrade's overlay", [&](const FrameDump& f) {
      return f.text(title) != nullptr || f.text("数据库升级") != nullptr;
    });
    EXPECT_EQ(shown.text("数据库升级"), nullptr) << "the upgrade's overlay is untranslated";
    const std::string body = in_language(language, "我们对数据库进行了升级，本次升级将降低数据库体积、提升响应速度。"
                                                   "您不用重新导入音频，程序会自动完成数据库升级。");
    EXPECT_NE(shown.text_containing(body.substr(0, 12)), nullptr) << shown.all_text();
    if (std::string(language) == "English") {
      for (const DrawnText& t : shown.texts) EXPECT_FALSE(has_cjk(t.text)) << t.window << ": " << t.text;
    }
    journey.screenshot(std::string("1-") + (std::string(language) == "English" ? "en" : "ja"));
    journey.kill_window();
  }
}

}  // namespace
}  // namespace two_windows
}  // namespace quillmar::testing::journey
