// The real window under a virtual X server with Mesa's software OpenGL: each state opens
// `Quillmar` on a small generated library in a home folder of its own inside the build
// tree, saves a screenshot into <build>/gui-screenshots/ and must exit cleanly. A state
// fails when the window does not open, its frame stays blank or the program does not end
// with status 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/annotations/ui_tree_state.h"
#include "core/db/app_db.h"
#include "core/db/upgrade.h"
#include "core/sqlite/sqlite.h"
#include "core/runtime/process_utils.h"
#include "tests/support/legacy_db_fixtures.h"
#include "tests/support/query_fixture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using process_utils::Command;

const fs::path kProgram = QUILLMAR_SMOKE_PROGRAM;
const fs::path kBuild = QUILLMAR_SMOKE_BUILD_DIR;
const fs::path kScreenshots = kBuild / "gui-screenshots";
const fs::path kHomes = kBuild / "smoke-homes";

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // RGBA packed
  std::size_t distinct_colours() const { return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size(); }
};

Screenshot load_png(const fs::path& path) {
  Screenshot shot;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &shot.width, &shot.height, &channels, 4);
  if (data == nullptr) return {};
  shot.pixels.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
    const unsigned char* p = data + 4 * i;
    shot.pixels[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  stbi_image_free(data);
  return shot;
}

// A home folder of the state's own, emptied first: HOME and the XDG folders point into it.
fs::path fresh_home(const std::string& state) {
  const fs::path home = kHomes / state;
  fs::remove_all(home);
  fs::create_directories(home / ".local/share");
  fs::create_directories(home / ".config");
  fs::create_directories(home / ".local/state");
  fs::create_directories(home / ".cache");
  return home;
}

// A current library of a few hundred sounds, written by the catalogue as an import would.
fs::path current_library(const fs::path& home) {
  auto fixture = QueryFixture::create({.asset_count = 120});
  EXPECT_TRUE(fixture) << fixture.error();
  const fs::path target = home / "library.db";
  // A copy through SQLite takes the rows still in the fixture's write-ahead log too.
  auto reader = db::Connection::open((*fixture)->db_path().string(), SQLITE_OPEN_READONLY);
  EXPECT_TRUE(reader) << reader.error();
  auto copied = reader->exec("VACUUM INTO '" + target.string() + "'");
  EXPECT_TRUE(copied) << copied.error();
  return target;
}

// The library's remembered window state, written as the window would have left it.
void remember_in_library(const fs::path& library, const std::string& key, const std::string& json) {
  auto conn = db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn) << conn.error();
  auto saved = db::save_ui_tree_state_on_connection(*conn, key, json);
  ASSERT_TRUE(saved) << saved.error();
}

// A library session of tabs named and searching as given, the last one shown.
std::string session_of(const std::vector<std::pair<std::string, std::string>>& tabs) {
  std::string json = R"({"schema_version":2,"tabs":[)";
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (i > 0) json += ",";
    json += R"({"id":"session-smoke-)" + std::to_string(i) + R"(","name":")" + tabs[i].first +
            R"(","color":"#7A81FF","view_state":{"search":")" + tabs[i].second + R"("}})";
  }
  json += R"(],"active_tab_id":"session-smoke-)" + std::to_string(tabs.size() - 1) + R"("})";
  return json;
}

// A library in the oldest shape the upgrade still takes.
[[maybe_unused]] fs::path legacy_library(const fs::path& home) {
  const fs::path target = home / "legacy.db";
  auto conn = db::Connection::open(target.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn) << conn.error();
  EXPECT_TRUE(create_oldest_library_shape(*conn));
  EXPECT_TRUE(fill_oldest_library(*conn, 300));
  return target;
}

struct WindowRun {
  int exit_code = -1;
  std::string output;
};

WindowRun run_window(const std::string& state, const fs::path& home, const fs::path& library,
               const std::vector<std::pair<std::string, std::string>>& extra_env) {
  const fs::path screenshot = kScreenshots / (state + ".png");
  fs::create_directories(kScreenshots);
  fs::remove(screenshot);
  Command command("timeout");
  command.args({"120", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", kProgram.string()});
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"QUILLMAR_DB_PATH", library.string()},
      {"QUILLMAR_SCREENSHOT", screenshot.string()},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"SDL_AUDIODRIVER", "dummy"},
  };
  for (const auto& [name, value] : env) command.env(name, value);
  for (const auto& [name, value] : extra_env) command.env(name, value);
  auto ran = process_utils::run_command(command);
  if (!ran) return {-1, ran.error()};
  return {ran->exit_code, ran->stdout_text + ran->stderr_text};
}

// The screenshot exists, has the expected size and shows more than one flat colour.
void expect_drawn(const std::string& state, int width, int height) {
  const Screenshot shot = load_png(kScreenshots / (state + ".png"));
  ASSERT_GT(shot.width, 0) << "no screenshot of " << state;
  EXPECT_EQ(shot.width, width);
  EXPECT_EQ(shot.height, height);
  EXPECT_GT(shot.distinct_colours(), 8u) << "the frame of " << state << " is blank";
}

TEST(WindowSmokeTest, MainWindowWithItsFivePanels) {
  const fs::path home = fresh_home("main-window");
  const WindowRun run = run_window("main-window", home, current_library(home), {});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  expect_drawn("main-window", 1400, 860);
}

TEST(WindowSmokeTest, WindowAtItsMinimumSize) {
  const fs::path home = fresh_home("minimum-size");
  const WindowRun run = run_window("minimum-size", home, current_library(home), {{"QUILLMAR_WINDOW_SIZE", "800x400"}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  expect_drawn("minimum-size", 1046, 560);
}

TEST(WindowSmokeTest, ASearchWithResults) {
  const fs::path home = fresh_home("search-results");
  const fs::path library = current_library(home);
  remember_in_library(library, "library-session-state", session_of({{"全部素材", "rain"}}));
  const WindowRun run = run_window("search-results", home, library, {});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  expect_drawn("search-results", 1400, 860);
}

TEST(WindowSmokeTest, ThreeLibraryTabs) {
  const fs::path home = fresh_home("three-tabs");
  const fs::path library = current_library(home);
  remember_in_library(library, "library-session-state",
                      session_of({{"全部素材", ""}, {"Rain", "rain"}, {"Doors", "door"}}));
  const WindowRun run = run_window("three-tabs", home, library, {});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  expect_drawn("three-tabs", 1400, 860);
}

#ifdef QUILLMAR_TEST_HOOKS
TEST(WindowSmokeTest, UpgradeOverlayOnAnOldLibrary) {
  const fs::path home = fresh_home("upgrade-overlay");
  const fs::path library = legacy_library(home);
  // The upgrade is held back long enough for the screenshot; the close that follows waits
  // for it to finish, so the program still ends cleanly with the library upgraded.
  const WindowRun run = run_window("upgrade-overlay", home, library, {{"QUILLMAR_TEST_UPGRADE_HOLD_MS", "1500"}});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  expect_drawn("upgrade-overlay", 1400, 860);
  auto plan = db::database_upgrade_plan_for_path(library);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->needs_upgrade) << "the close waited for the upgrade to finish";
}
#endif

#ifdef QUILLMAR_TEST_HOOKS
// The library actions' dialogs, each opened at start by the test hook.
TEST(WindowSmokeTest, LibraryActionDialogs) {
  for (const std::string dialog : {"delete-database", "prompt-error", "recovery", "sync-conflict", "file-dialog"}) {
    const std::string state = "dialog-" + dialog;
    const fs::path home = fresh_home(state);
    if (dialog == "file-dialog") {
      // A folder of sounds for the dialog to open in.
      for (const char* folder : {"Sounds/Doors", "Sounds/Rain", "Sounds/Wind"}) fs::create_directories(home / folder);
      for (const char* file : {"Sounds/Rain Heavy Roof 01.wav", "Sounds/Thunder Distant.flac",
                               "Sounds/Footsteps Gravel.mp3", "Sounds/session notes.txt"}) {
        std::ofstream(home / file) << std::string(4096, '\0');
      }
    }
    const WindowRun run = run_window(state, home, current_library(home), {{"QUILLMAR_TEST_DIALOG", dialog}});
    ASSERT_EQ(run.exit_code, 0) << dialog << ": " << run.output;
    expect_drawn(state, 1400, 860);
  }
}
#endif

}  // namespace
}  // namespace quillmar::testing
