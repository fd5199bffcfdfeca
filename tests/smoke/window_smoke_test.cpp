// The real window under a virtual X server with Mesa's software OpenGL: each state opens
// `Quillmar` on a small generated library in a home folder of its own inside the build
// tree, saves a screenshot into <build>/gui-screenshots/ and must exit cleanly. A state
// fails when the window does not open, its frame stays blank or the program does not end
// with status 0.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "core/annotations/projects.h"
#include "core/base/hash.h"
#include "core/annotations/ui_tree_state.h"
#include "core/catalogue/import_runs.h"
#include "core/audio/wav_writer.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/upgrade.h"
#include "core/sqlite/sqlite.h"
#include "core/waveform_cache/waveform_cache.h"
#include "core/runtime/process_utils.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/core/ai_voice/wav_fixture.h"
#include "tests/core/translate/translate_test_pack.h"
#include "tests/support/legacy_db_fixtures.h"
#include "tests/support/query_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/https_loopback.h"
#include "tests/support/unremovable_dir.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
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

// The event log's last lines (the program writes it under the home's data folder).
std::string last_logged_events(const fs::path& home, std::size_t count = 40) {
  std::ifstream in(home / ".local/share/quillmar/DiagnosticLogs/app-events.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  std::string out;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) out += lines[i] + "\n";
  return out.empty() ? "(no event log)\n" : out;
}

WindowRun run_window(const std::string& state, const fs::path& home, const fs::path& library,
               const std::vector<std::pair<std::string, std::string>>& extra_env) {
  const fs::path screenshot = kScreenshots / (state + ".png");
  fs::create_directories(kScreenshots);
  fs::remove(screenshot);
  Command command("timeout");
  command.args({"120", "bash", QUILLMAR_ON_OWN_XVFB, "1600x1000x24", kProgram.string()});
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"QUILLMAR_SCREENSHOT", screenshot.string()},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      // The software renderer's compiled shaders kept for the next window: every state has a
      // fresh home, and compiling them again was a sixth of each start.
      {"MESA_SHADER_CACHE_DIR", (kBuild / "mesa-shader-cache").string()},
      {"SDL_AUDIODRIVER", "dummy"},
      // The desktop's language of every state, whatever the runner's (the window takes its
      // first language from LANGUAGE, LC_ALL, LC_MESSAGES and LANG), and no plug-in folder
      // of the machine's.
      {"LANG", "en_US.UTF-8"},
      {"QUILLMAR_VST3_PATH", (home / ".vst3").string()},
  };
  for (const auto& [name, value] : env) command.env(name, value);
  // Nothing of the runner's desktop session: its language, its bus (the user's file
  // manager), its sound server, its Wayland display.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER",
                           "PULSE_CLIENTCONFIG", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY"}) {
    command.env_remove(name);
  }
  // Without a library the program opens the current library of its library folder.
  if (library.empty()) {
    command.env_remove("QUILLMAR_DB_PATH");
  } else {
    command.env("QUILLMAR_DB_PATH", library.string());
  }
  for (const auto& [name, value] : extra_env) command.env(name, value);
  auto ran = process_utils::run_command(command);
  if (!ran) return {-1, ran.error()};
  std::string output = ran->stdout_text + ran->stderr_text;
  // A run that failed or was stopped by its time limit says what the program did last.
  if (ran->exit_code != 0) output += "\n--- last events of the program's event log ---\n" + last_logged_events(home);
  return {ran->exit_code, std::move(output)};
}

// The screenshot exists, has the expected size and shows more than one flat colour.
void expect_drawn(const std::string& state, int width, int height) {
  const Screenshot shot = load_png(kScreenshots / (state + ".png"));
  ASSERT_GT(shot.width, 0) << "no screenshot of " << state;
  EXPECT_EQ(shot.width, width);
  EXPECT_EQ(shot.height, height);
  EXPECT_GT(shot.distinct_colours(), 8u) << "the frame of " << state << " is blank";
}

// Runs the window on `library` and checks that it ended cleanly and drew the state's
// screenshot at `width` by `height`.
void expect_window_drawn(const std::string& state, const fs::path& home, const fs::path& library,
                         const std::vector<std::pair<std::string, std::string>>& extra_env, int width = 1400,
                         int height = 860) {
  const WindowRun run = run_window(state, home, library, extra_env);
  ASSERT_EQ(run.exit_code, 0) << state << ": " << run.output;
  // Whatever the window was doing when it closed (a generation, an import) ended with it.
  EXPECT_EQ(run.output.find("background threads still running at exit"), std::string::npos) << state << ": " << run.output;
  expect_drawn(state, width, height);
}

TEST(WindowSmokeTest, MainWindowWithItsFivePanels) {
  const fs::path home = fresh_home("main-window");
  expect_window_drawn("main-window", home, current_library(home), {});
}

TEST(WindowSmokeTest, AChosenInterfaceFontWithTheBuiltInCjkBehindIt) {
  const fs::path home = fresh_home("theme-font-serif");
  expect_window_drawn("theme-font-serif", home, current_library(home),
                      {{"QUILLMAR_TEST_THEME_FONT", "Noto Serif"}, {"QUILLMAR_SCREENSHOT_FRAME", "8"}});
}

TEST(WindowSmokeTest, WindowAtItsMinimumSize) {
  const fs::path home = fresh_home("minimum-size");
  expect_window_drawn("minimum-size", home, current_library(home), {{"QUILLMAR_WINDOW_SIZE", "800x400"}}, 1046, 560);
}

TEST(WindowSmokeTest, ASearchWithResults) {
  const fs::path home = fresh_home("search-results");
  const fs::path library = current_library(home);
  remember_in_library(library, "library-session-state", session_of({{"全部素材", "rain"}}));
  expect_window_drawn("search-results", home, library, {});
}

TEST(WindowSmokeTest, ThreeLibraryTabs) {
  const fs::path home = fresh_home("three-tabs");
  const fs::path library = current_library(home);
  remember_in_library(library, "library-session-state",
                      session_of({{"全部素材", ""}, {"Rain", "rain"}, {"Doors", "door"}}));
  expect_window_drawn("three-tabs", home, library, {});
}

// A tab left with the player's tag filter on, restored: only tagged sounds listed, the
// filter's toggle on and its chip shown, beside a second tab.
TEST(WindowSmokeTest, ARestoredTabWithTheTaggedOnlyCondition) {
  const fs::path home = fresh_home("restored-tagged-only-tab");
  const fs::path library = current_library(home);
  remember_in_library(library, "library-session-state",
                      R"({"schema_version":2,"tabs":[{"id":"session-smoke-0","name":"全部素材","color":"#7A81FF",)"
                      R"("view_state":{}},{"id":"session-smoke-1","name":"Tagged","color":"#00A497",)"
                      R"("view_state":{"scope":{"tagged_only":true},"scope_label":"check tag"}}],)"
                      R"("active_tab_id":"session-smoke-1"})");
  expect_window_drawn("restored-tagged-only-tab", home, library, {});
}

// The toolbar's chips: a search, a directory scope and two parts of an advanced filter.
std::string toolbar_session() {
  return R"({"schema_version":2,"tabs":[{"id":"session-smoke-0","name":"Doors","color":"#7A81FF",)"
         R"("view_state":{"search":"door","scope":{"mark_color":"#CE5242"},"scope_label":"标记色: #CE5242",)"
         R"("advanced_filter":{"filetype":"wav","sample_rate_min":48000,"sample_rate_max":null,"channels":2,)"
         R"("duration_min":null,"duration_max":null,"exclude_keywords":"punch"}}}],)"
         R"("active_tab_id":"session-smoke-0"})";
}

TEST(WindowSmokeTest, ToolbarWithItsChips) {
  const fs::path home = fresh_home("toolbar-chips");
  const fs::path library = current_library(home);
  remember_in_library(library, "library-session-state", toolbar_session());
  expect_window_drawn("toolbar-chips", home, library, {});
}

// The sidebar's five pages over a library with groups, favourites and projects of its own.
void remember_sidebar_content(const fs::path& library) {
  // A folder tree the user has opened (a stored set, so no default collapse).
  remember_in_library(library, "library-tree", R"({"collapsedDirectoryPaths":["/nowhere"],"initialized":true})");
  remember_in_library(library, "group-tree",
                      R"([{"id":"g1","name":"Weather","children":[)"
                      R"({"id":"g2","name":"Storms","sourceDirectoryPath":"/Library/Ambience","children":[]},)"
                      R"({"id":"g3","name":"Calm days","children":[]}]},)"
                      R"({"id":"g4","name":"Foley picks","children":[]}])");
  remember_in_library(library, "favorite-tree",
                      R"([{"id":"f1","name":"Best rain","folders":[)"
                      R"({"id":"f2","name":"Heavy","folders":[],"assetPaths":["/Library/Rain/heavy_01.wav"]}],)"
                      R"("assetPaths":["/Library/Rain/light_03.wav","/Library/Rain/roof_02.wav"]},)"
                      R"({"id":"f3","name":"Doors","folders":[],"assetPaths":[]}])");
  auto db = db::AppDb::open_at(library);
  ASSERT_TRUE(db) << db.error();
  const struct {
    const char* name;
    int imports;
  } projects[] = {{"Harbour Night", 3}, {"Trailer v2", 1}, {"Short film", 2}};
  for (const auto& project : projects) {
    for (int i = 0; i < project.imports; ++i) {
      db::ProjectImportEntry entry;
      entry.name = project.name;
      entry.project_dir = std::string("/Projects/") + project.name;
      entry.source = "/Library/Rain/take_0" + std::to_string(i) + ".wav";
      entry.imported = entry.project_dir + "/Audio/take_0" + std::to_string(i) + ".wav";
      entry.time = "2026-12-1" + std::to_string(i) + " 10:00:00";
      ASSERT_TRUE(db::record_project_import(**db, entry));
    }
  }
}

TEST(WindowSmokeTest, TheSidebarsFivePages) {
  for (const char* page : {"library", "groups", "ucs", "fav", "projects"}) {
    const std::string state = std::string("sidebar-") + page;
    const fs::path home = fresh_home(state);
    const fs::path library = current_library(home);
    remember_sidebar_content(library);
    expect_window_drawn(state, home, library, {{"QUILLMAR_DEBUG_SIDEBAR", page}});
  }
}

// The theme editor entered at start with the results list picked: the dock, the overlay's
// outline with its label chip, and the inspector's rows.
TEST(WindowSmokeTest, ThemeEditorWithTheInspectorOnAPickedElement) {
  const fs::path home = fresh_home("theme-editor-inspector");
  expect_window_drawn("theme-editor-inspector", home, current_library(home),
                      {{"QUILLMAR_DEBUG_THEMEEDIT", "1"},
                       {"QUILLMAR_DEBUG_THEMEEDIT_SEL", "list"},
                       {"QUILLMAR_SCREENSHOT_FRAME", "6"}});
}

// The same pick with its fill open in the colour picker.
TEST(WindowSmokeTest, ThemeEditorColourPicker) {
  const fs::path home = fresh_home("theme-editor-colour-picker");
  expect_window_drawn("theme-editor-colour-picker", home, current_library(home),
                      {{"QUILLMAR_DEBUG_THEMEEDIT", "1"},
                       {"QUILLMAR_DEBUG_THEMEEDIT_SEL", "list"},
                       {"QUILLMAR_DEBUG_THEMEEDIT_COLOR", "1"},
                       {"QUILLMAR_SCREENSHOT_FRAME", "6"}});
}

// The theme editor on the settings page: the settings frame in place of the panels, its
// content area picked and shown in the inspector.
TEST(WindowSmokeTest, ThemeEditorSettingsPreview) {
  const fs::path home = fresh_home("theme-editor-settings");
  expect_window_drawn("theme-editor-settings", home, current_library(home),
                      {{"QUILLMAR_DEBUG_THEMEEDIT", "1"},
                       {"QUILLMAR_DEBUG_THEMEEDIT_SEL", "settings"},
                       {"QUILLMAR_SCREENSHOT_FRAME", "6"}});
}

// The results list: waveform strips, pills and a selected row; the grid; an inline edit.
// The context menus: a sound's menu, a folder's menu of the sidebar, the database menu and a
// group's menu in its registry style, each on its card.
TEST(WindowSmokeTest, ContextMenus) {
  for (const char* kind : {"file", "dir", "database", "group"}) {
    const std::string state = std::string("context-menu-") + kind;
    const fs::path home = fresh_home(state);
    expect_window_drawn(state, home, current_library(home),
                        {{"QUILLMAR_DEBUG_MENU", kind}, {"QUILLMAR_SCREENSHOT_FRAME", "8"}});
  }
}

// A sound's menu on glass with its favourites submenu open; the column chooser; the plain
// card a menu falls back to when no backdrop arrives.
TEST(WindowSmokeTest, ContextMenuGlassAndColumnChooser) {
  struct Case {
    const char* state;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::vector<Case> cases = {
      {"context-menu-file-submenu", {{"QUILLMAR_DEBUG_MENU", "file"}, {"QUILLMAR_DEBUG_MENU_SUBMENU", "加入收藏夹"}}},
      {"context-menu-column-chooser", {{"QUILLMAR_DEBUG_MENU", "header"}}},
      {"context-menu-plain-card", {{"QUILLMAR_DEBUG_MENU", "file"}, {"QUILLMAR_TEST_NO_BACKDROP", "1"}}},
  };
  for (const Case& c : cases) {
    const fs::path home = fresh_home(c.state);
    auto env = c.env;
    env.emplace_back("QUILLMAR_SCREENSHOT_FRAME", "10");
    expect_window_drawn(c.state, home, current_library(home), env);
  }
}

TEST(WindowSmokeTest, ResultsListWithStripsAndPills) {
  const fs::path home = fresh_home("results-list");
  expect_window_drawn("results-list", home, current_library(home), {});
}

// Puts a real sound behind every row of the library (a short burst whose shape differs from
// row to row), so the rows' waveform strips have something to draw. Its one caller is built
// only with the test hooks.
[[maybe_unused]] void give_sounds(const fs::path& library, const fs::path& home) {
  // The library's own connection: the search index's triggers call its text functions.
  auto conn = db::open_configured_existing_connection(library, "database", db::MmapPolicy::Off);
  ASSERT_TRUE(conn) << conn.error();
  auto ids = conn->prepare("SELECT id FROM assets ORDER BY rowid");
  ASSERT_TRUE(ids) << ids.error();
  std::vector<std::string> all;
  for (auto row = ids->step(); row && *row; row = ids->step()) all.push_back(ids->column_text(0));
  const fs::path folder = home / "Sounds";
  fs::create_directories(folder);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const fs::path path = folder / ("take " + std::to_string(i + 1) + ".wav");
    auto writer = audio_convert::create_pcm24_wav_writer(path, 8000, 1);
    ASSERT_TRUE(writer) << writer.error();
    const double decay = 2.0 + static_cast<double>(i % 7);
    const double beat = 3.0 + static_cast<double>(i % 5) * 2.0;
    for (int frame = 0; frame < 8000; ++frame) {
      const double t = frame / 8000.0;
      const double level = std::exp(-decay * t) * (0.55 + 0.45 * std::sin(2.0 * M_PI * beat * t));
      ASSERT_TRUE(audio_convert::write_pcm24_sample(*writer, static_cast<float>(0.9 * level * std::sin(frame * 0.7))));
    }
    ASSERT_TRUE(audio_convert::finalize_wav_writer(std::move(*writer)));
    auto moved = conn->prepare("UPDATE assets SET path = ?1, path_hash = NULL WHERE id = ?2");
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_TRUE(moved->bind(1, path.string()));
    ASSERT_TRUE(moved->bind(2, all[i]));
    ASSERT_TRUE(moved->run());
  }
}

// The inspector's mark-colour palette and the first sound's tag pills (the sound focused
// by playing it once).
TEST(WindowSmokeTest, InspectorSuperTagsOfTheFocusedSound) {
  const fs::path home = fresh_home("inspector-supertags");
  expect_window_drawn("inspector-supertags", home, current_library(home),
                      {{"QUILLMAR_DEBUG_AUTOPLAY", "1"}, {"QUILLMAR_DEBUG_AUTOSTOP", "1"}});
}

// The SuperTag side panel: the built-in categories as pills, those the focused sound (the
// first, played once) carries lit, and its tags on the list's rows.
TEST(WindowSmokeTest, SuperTagPanelWithASoundsTags) {
  const fs::path home = fresh_home("supertag-panel");
  const fs::path library = current_library(home);
  {
    auto conn = db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::register_segment_cjk_function(*conn));  // the full-text triggers call it
    const auto tagged = conn->exec("UPDATE assets SET super_tag = '效果/whoosh,环境/室外,音乐/激昂'");
    ASSERT_TRUE(tagged) << tagged.error();
  }
  expect_window_drawn(
      "supertag-panel", home, library,
      {{"QUILLMAR_DEBUG_SUPERTAG", "1"}, {"QUILLMAR_DEBUG_AUTOPLAY", "1"}, {"QUILLMAR_DEBUG_AUTOSTOP", "1"}});
}

// The tags of every row set to `tags` (the library's own connection: its full-text triggers
// call its text functions).
void tag_every_row(const fs::path& library, const std::string& tags) {
  auto conn = db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(db::register_segment_cjk_function(*conn));
  auto tagged = conn->prepare("UPDATE assets SET super_tag = ?1");
  ASSERT_TRUE(tagged) << tagged.error();
  ASSERT_TRUE(tagged->bind(1, tags));
  ASSERT_TRUE(tagged->run());
}

// Pixels of the screenshot within 6 of the colour in each channel.
std::size_t pixels_near(const Screenshot& shot, std::uint32_t rgb) {
  const auto channel = [](std::uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); };
  return static_cast<std::size_t>(std::count_if(shot.pixels.begin(), shot.pixels.end(), [&](std::uint32_t p) {
    return std::abs(channel(p, 0) - channel(rgb, 16)) <= 6 && std::abs(channel(p, 8) - channel(rgb, 8)) <= 6 &&
           std::abs(channel(p, 16) - channel(rgb, 0)) <= 6;
  }));
}

// The list's pills in the colours the library's vocabulary gives its tags (a magenta and a
// blue no built-in tag colour comes near).
TEST(WindowSmokeTest, ResultsListPillsInTheirConfiguredColours) {
  const fs::path home = fresh_home("results-pills-colours");
  const fs::path library = current_library(home);
  remember_in_library(library, "supertag-config",
                      R"({"categories":[{"name":"效果","tags":[{"name":"whoosh","color":"#E0218A"}]},)"
                      R"({"name":"环境","tags":[{"name":"室外","color":"#1E6FFF"}]}],)"
                      R"("color_palette":["#FF7E79","#00D2A9","#7A81FF","#7B23AA","#00A779","#D6A800"]})");
  ASSERT_NO_FATAL_FAILURE(tag_every_row(library, "效果/whoosh,环境/室外"));
  ASSERT_NO_FATAL_FAILURE(expect_window_drawn("results-pills-colours", home, library, {}));
  const Screenshot shot = load_png(kScreenshots / "results-pills-colours.png");
  EXPECT_GT(pixels_near(shot, 0xE0218A), 2000u) << "the whoosh pills are magenta";
  EXPECT_GT(pixels_near(shot, 0x1E6FFF), 2000u) << "the 室外 pills are blue";
}

// What the user set outlives the program: a first run writes the library's vocabulary at
// its exit and takes the interface language into the user's configuration; a second run,
// on a library created since, starts in that language (look at restart-new-library.png).
TEST(WindowSmokeTest, ARestartKeepsTheVocabularyAndANewLibraryTheLanguage) {
  const fs::path home = fresh_home("restart");
  const fs::path first = home / "first.db";
  fs::rename(current_library(home), first);
  remember_in_library(first, "app-settings", R"({"language":"English"})");
  const WindowRun run = run_window("restart-first-run", home, first, {});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  {
    auto db = db::AppDb::open_at(first);
    ASSERT_TRUE(db) << db.error();
    auto stored = db::get_ui_tree_state(**db, "supertag-config");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->has_value()) << "the vocabulary was written at the exit";
  }
  const std::string user_settings = [&] {
    std::ifstream in(home / ".config/quillmar/user_settings.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_NE(user_settings.find(R"("language": "English")"), std::string::npos) << user_settings;

  const fs::path second = current_library(home);
  expect_window_drawn("restart-new-library", home, second, {});
}

TEST(WindowSmokeTest, ResultsGrid) {
  const fs::path home = fresh_home("results-grid");
  const fs::path library = current_library(home);
  remember_in_library(library, "app-settings", R"({"list_layout":"grid"})");
  expect_window_drawn("results-grid", home, library, {});
}

TEST(WindowSmokeTest, ResultsInlineEdit) {
  const fs::path home = fresh_home("results-inline-edit");
  expect_window_drawn("results-inline-edit", home, current_library(home), {{"QUILLMAR_DEBUG_INLINE_EDIT", "1"}});
}

// ---- The list rows' covers, the artwork browser and its popover ----

// Gives the library's sounds `covers` distinct cover images (a colour ramp each), several
// sounds sharing each cover, stored as an import stores a file's embedded artwork.
void give_covers(const fs::path& library, int covers) {
  auto conn = db::Connection::open(library.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn) << conn.error();
  for (int i = 0; i < covers; ++i) {
    constexpr int kSide = 96;
    std::vector<unsigned char> pixels(kSide * kSide * 3);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        unsigned char* p = &pixels[(y * kSide + x) * 3];
        p[0] = static_cast<unsigned char>((i * 53 + x * 2) % 256);
        p[1] = static_cast<unsigned char>((i * 97 + y * 2) % 256);
        p[2] = static_cast<unsigned char>((i * 31 + 128) % 256);
      }
    }
    std::vector<unsigned char> png;
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
          auto* bytes = static_cast<std::vector<unsigned char>*>(out);
          bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &png, kSide, kSide, 3, pixels.data(), kSide * 3);
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", i + 1);
    auto insert = conn->prepare("INSERT INTO artwork_cache (hash, data, format) VALUES (?1, ?2, 'png')");
    ASSERT_TRUE(insert) << insert.error();
    ASSERT_TRUE(insert->bind(1, std::string(hash)));
    ASSERT_TRUE(insert->bind_blob(2, png.data(), png.size()));
    ASSERT_TRUE(insert->run());
    ASSERT_TRUE(conn->exec("UPDATE assets SET artwork_id = (SELECT id FROM artwork_cache WHERE hash = '" +
                           std::string(hash) + "'), artwork_len = " + std::to_string(png.size()) +
                           " WHERE rowid % " + std::to_string(covers) + " = " + std::to_string(i)));
  }
}

TEST(WindowSmokeTest, ArtworkBrowserWithCovers) {
  const fs::path home = fresh_home("artwork-browser");
  const fs::path library = current_library(home);
  give_covers(library, 14);
  expect_window_drawn("artwork-browser", home, library,
                      {{"QUILLMAR_DEBUG_ARTWORK", "1"}, {"QUILLMAR_SCREENSHOT_FRAME", "45"}});
}

TEST(WindowSmokeTest, ArtworkPopoverOverTheBrowser) {
  const fs::path home = fresh_home("artwork-popover");
  const fs::path library = current_library(home);
  give_covers(library, 6);
  expect_window_drawn("artwork-popover", home, library,
                      {{"QUILLMAR_DEBUG_ARTWORK", "popover"}, {"QUILLMAR_SCREENSHOT_FRAME", "45"}});
}

// ---- The inspector: a sound with a cover and its metadata, an edit in place, the popover ----

TEST(WindowSmokeTest, InspectorStates) {
  // The last: a library without covers, so the built-in default artwork shows.
  for (const auto& [state, preset] : {std::pair<std::string, std::string>{"inspector-metadata", "1"},
                                      {"inspector-edit", "edit"},
                                      {"inspector-popover", "popover"},
                                      {"inspector-default-artwork", "1"}}) {
    const fs::path home = fresh_home(state);
    const fs::path library = current_library(home);
    if (state != "inspector-default-artwork") give_covers(library, 4);
    expect_window_drawn(state, home, library,
                        {{"QUILLMAR_DEBUG_INSPECTOR", preset}, {"QUILLMAR_SCREENSHOT_FRAME", "45"}});
  }
}

#ifdef QUILLMAR_TEST_HOOKS
TEST(WindowSmokeTest, ToolbarAdvancedFilterOpen) {
  const fs::path home = fresh_home("toolbar-advanced-filter");
  const fs::path library = current_library(home);
  remember_in_library(library, "library-session-state", toolbar_session());
  expect_window_drawn("toolbar-advanced-filter", home, library, {{"QUILLMAR_TEST_TOOLBAR_POPUP", "advanced-filter"}});
}

TEST(WindowSmokeTest, ToolbarSearchHistoryMenu) {
  const fs::path home = fresh_home("toolbar-history");
  expect_window_drawn("toolbar-history", home, current_library(home), {{"QUILLMAR_TEST_TOOLBAR_POPUP", "history"}});
}

// A 16-bit stereo WAV at 48 kHz of `frames` frames, each frame's two samples from `frame`.
template <typename Frame>
void write_stereo16_wav(const fs::path& path, std::uint32_t frames, Frame frame) {
  const std::uint32_t data = frames * 4;
  std::string bytes;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  bytes += "RIFF";
  u32(36 + data);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  bytes += "data";
  u32(data);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto [left, right] = frame(i);
    u16(static_cast<std::uint16_t>(left));
    u16(static_cast<std::uint16_t>(right));
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// A stereo 16-bit sine of `seconds` at 48 kHz.
void write_tone_wav(const fs::path& path, int seconds) {
  write_stereo16_wav(path, 48000u * static_cast<std::uint32_t>(seconds), [](std::uint32_t i) {
    const auto sample = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
    return std::pair{sample, sample};
  });
}

TEST(WindowSmokeTest, TransportWhilePlayingAtOneAndAHalf) {
  const fs::path home = fresh_home("player-transport");
  const fs::path tone = home / "tone.wav";
  write_tone_wav(tone, 30);
  expect_window_drawn("player-transport", home, current_library(home),
                      {{"QUILLMAR_TEST_PLAYER_PRESET", "transport"},
                       {"QUILLMAR_TEST_PLAYER_FILE", tone.string()},
                       {"QUILLMAR_SCREENSHOT_FRAME", "40"}});
}

// A drag of a sound whose file is gone goes nothing out; the transport line says why.
TEST(WindowSmokeTest, TransportNoticeOfARefusedDrag) {
  const fs::path home = fresh_home("drag-refused");
  expect_window_drawn("transport-drag-refused", home, current_library(home),
                      {{"QUILLMAR_TEST_PLAYER_PRESET", "drag-refused"},
                       {"QUILLMAR_TEST_PLAYER_FILE", (home / "gone.wav").string()},
                       {"QUILLMAR_SCREENSHOT_FRAME", "10"}});
}

// The send button pressed with a file in the player: the strip says in red why the target
// cannot take it yet; then the target popup with its export settings and its greyed
// targets; then the question that offers the target's integration.
TEST(WindowSmokeTest, TheSendStripItsTargetPopupAndTheInstallPrompt) {
  const fs::path home = fresh_home("daw-send");
  const fs::path tone = home / "tone.wav";
  write_tone_wav(tone, 30);
  const fs::path library = current_library(home);
  expect_window_drawn("transport-daw-send-refused", home, library,
                      {{"QUILLMAR_TEST_PLAYER_PRESET", "daw-send"},
                       {"QUILLMAR_TEST_PLAYER_FILE", tone.string()},
                       {"QUILLMAR_SCREENSHOT_FRAME", "20"}});
  expect_window_drawn("transport-daw-popup", home, library,
                      {{"QUILLMAR_TEST_PLAYER_PRESET", "daw-popup"}, {"QUILLMAR_SCREENSHOT_FRAME", "12"}});
  expect_window_drawn("daw-install-prompt", home, library,
                      {{"QUILLMAR_TEST_PLAYER_PRESET", "daw-install-prompt"}, {"QUILLMAR_SCREENSHOT_FRAME", "12"}});
}

// The keyboard after a file is in the player: digits + Enter add the marker "12", the
// zoom goes two levels in and Ctrl+F puts the focus into the search field.
TEST(WindowSmokeTest, AKeySequenceOverThePlayer) {
  const fs::path home = fresh_home("keyboard-sequence");
  const fs::path tone = home / "tone.wav";
  write_tone_wav(tone, 30);
  expect_window_drawn("keyboard-sequence", home, current_library(home),
                      {{"QUILLMAR_TEST_PLAYER_PRESET", "transport"},
                       {"QUILLMAR_TEST_PLAYER_FILE", tone.string()},
                       {"QUILLMAR_TEST_KEYS", "1 2 Enter T T Ctrl+F"},
                       {"QUILLMAR_SCREENSHOT_FRAME", "40"}});
}

// ---- The player panel: a stereo file of bursts (a low thump, a bright noise hit and a
// mid tone, each channel its own) for the waveform, x-ray and meter screenshots ----
// `bed`: a steady noise under the bursts, so the meter always has something to show.
void write_bursts_wav(const fs::path& path, int seconds, bool bed) {
  std::uint32_t noise = 12345;
  write_stereo16_wav(path, 48000u * static_cast<std::uint32_t>(seconds), [&](std::uint32_t i) {
    const double t = i / 48000.0;
    const double in_burst = std::fmod(t, 2.5);
    const int kind = static_cast<int>(t / 2.5) % 3;
    const double env = in_burst < 1.4 ? std::exp(-in_burst * (kind == 1 ? 5.0 : 2.2)) : 0.0;
    noise = noise * 1664525u + 1013904223u;
    const double white = (static_cast<double>(noise >> 8) / 8388608.0) - 1.0;
    double left = 0, right = 0;
    if (kind == 0) left = right = env * std::sin(2.0 * M_PI * (60.0 + 40.0 * env) * t);
    if (kind == 1) { left = env * white; right = 0.6 * env * white; }
    if (kind == 2) { left = 0.5 * env * std::sin(2.0 * M_PI * 880.0 * t); right = env * std::sin(2.0 * M_PI * 440.0 * t); }
    if (bed) {
      left = 0.8 * left + 0.1 * white;
      right = 0.8 * right + 0.08 * white;
    }
    return std::pair{static_cast<std::int16_t>(26000.0 * left), static_cast<std::int16_t>(26000.0 * right)};
  });
}

void run_player_panel_preset(const char* name, const char* preset, const char* frame) {
  const fs::path home = fresh_home(name);
  const fs::path bursts = home / "Bursts Stereo.wav";
  write_bursts_wav(bursts, 30, std::string_view(preset) == "meter");
  expect_window_drawn(name, home, current_library(home),
                      {{"QUILLMAR_TEST_PLAYER_PRESET", preset},
                       {"QUILLMAR_TEST_PLAYER_FILE", bursts.string()},
                       {"QUILLMAR_SCREENSHOT_FRAME", frame}});
}

TEST(WindowSmokeTest, PlayerWaveformWithSelectionMarkersAndRegions) {
  run_player_panel_preset("player-waveform", "waveform", "60");
}

TEST(WindowSmokeTest, PlayerWaveformContextMenu) {
  run_player_panel_preset("player-waveform-menu", "waveform-menu", "60");
}

TEST(WindowSmokeTest, PlayerWaveformXRayLanes) { run_player_panel_preset("player-xray", "xray", "60"); }

TEST(WindowSmokeTest, PlayerMeterAndRadarWhilePlaying) { run_player_panel_preset("player-meter", "meter", "60"); }

TEST(WindowSmokeTest, FastEffectsPanelWithFourCards) {
  const fs::path home = fresh_home("fast-fx-panel");
  // The tallest window the virtual screen holds, so that the four cards fit one above the other.
  expect_window_drawn("fast-fx-panel", home, current_library(home),
                      {{"QUILLMAR_TEST_PLAYER_PRESET", "fast-fx"}, {"QUILLMAR_WINDOW_SIZE", "1600x1000"}}, 1600, 1000);
}

// The plug-in rack in the inspector column from the first frame, by its start-up switch.
TEST(WindowSmokeTest, RackPanelOpenedByItsStartUpSwitch) {
  const fs::path home = fresh_home("rack-panel");
  expect_window_drawn("rack-panel", home, current_library(home), {{"QUILLMAR_DEBUG_DSP_RACK", ""}});
}

// The batch metadata editor with the numbering action's preview of the first row, and
// the same window empty in its translation mode.
TEST(WindowSmokeTest, BatchEditorWithAGeneratedPreview) {
  const fs::path home = fresh_home("workflow-editor");
  expect_window_drawn("workflow-editor-preview", home, current_library(home),
                      {{"QUILLMAR_DEBUG_WORKFLOW", "1"},
                       {"QUILLMAR_DEBUG_WF_ACTION", "3"},
                       {"QUILLMAR_DEBUG_WF_PREVIEW", "1"},
                       {"QUILLMAR_SCREENSHOT_FRAME", "10"}});
}

// The translation window after a batch of the first described sound with the stub engine.
void expect_translation_window(const std::string& state, const std::string& frame) {
  const fs::path home = fresh_home(state);
  translate_testing::make_translate_pack(home / ".local/share/quillmar/AIEngine/translate");
  quillmar::testing::write_file(home / "ct2_table.json", "{}");
  expect_window_drawn(state, home, current_library(home),
                      {{"QUILLMAR_DEBUG_WORKFLOW", "translation"},
                       {"QUILLMAR_DEBUG_TRANSLATE_UI", "1"},
                       {"STUB_CT2_TABLE", (home / "ct2_table.json").string()},
                       {"QUILLMAR_SCREENSHOT_FRAME", frame}});
}

TEST(WindowSmokeTest, TranslationWindowAfterABatch) { expect_translation_window("workflow-translation-done", "400"); }

// The AI voice window in a state the test hooks prepare, on a VoxCPM test pack whose worker
// is the fake worker (writing a short WAV), with two recordings to drop.
void expect_ai_voice_window(const std::string& state, const std::string& scene) {
  const fs::path home = fresh_home(state);
  ai_voice_testing::make_engine_pack(home / ".local/share/quillmar/AIEngine", "voxcpm");
  std::string files;
  for (int n = 0; n < 2; ++n) {
    const fs::path take = home / ("take " + std::to_string(n + 1) + ".wav");
    ai_voice_testing::write_pcm16_wav(take, 16000, 24000, [n](std::uint64_t i) {
      return ai_voice_testing::tone(i * static_cast<std::uint64_t>(n + 1), 16000) * std::exp(-static_cast<double>(i) / 12000.0);
    });
    files += (files.empty() ? "" : "|") + take.string();
  }
  expect_window_drawn(state, home, current_library(home),
                      {{"QUILLMAR_DEBUG_AIVOICE", "1"},
                       {"QUILLMAR_TEST_AIVOICE_SCENE", scene},
                       {"QUILLMAR_TEST_AIVOICE_FILES", files},
                       {"QUILLMAR_TEST_AIVOICE_WORKER", ai_voice_testing::fake_worker_script().string()},
                       {"QUILLMAR_FAKE_WORKER_WAV", "1"},
                       {"QUILLMAR_SCREENSHOT_FRAME", "90"}});
}

TEST(WindowSmokeTest, AiVoiceWindowEmptyCard) { expect_ai_voice_window("ai-voice-empty", "empty"); }
TEST(WindowSmokeTest, AiVoiceWindowTwoItemsAfterAGeneration) { expect_ai_voice_window("ai-voice-generated", "generated"); }
TEST(WindowSmokeTest, AiVoiceWindowGenerationInProgress) { expect_ai_voice_window("ai-voice-generating", "generating"); }
TEST(WindowSmokeTest, AiVoiceWindowEnginePickerOpen) { expect_ai_voice_window("ai-voice-picker", "picker"); }

// A folder of short named sounds to import, and `broken` files that do not read as audio.
fs::path sounds_to_import(const fs::path& home, int count, int broken) {
  const fs::path folder = home / "Field Recordings";
  fs::create_directories(folder);
  const char* names[] = {"Door Slam Heavy", "Rain On Tin Roof", "Footsteps Gravel", "Wind Through Pines",
                         "Glass Clink", "Engine Idle", "Crowd Murmur", "Thunder Distant"};
  for (int i = 0; i < count; ++i) {
    const fs::path path = folder / (std::string(names[i % 8]) + " " + std::to_string(i + 1) + ".wav");
    auto writer = audio_convert::create_pcm24_wav_writer(path, 48000, 1);
    EXPECT_TRUE(writer) << writer.error();
    if (!writer) continue;
    for (int frame = 0; frame < 4800; ++frame) {
      EXPECT_TRUE(audio_convert::write_pcm24_sample(*writer, 0.2F * static_cast<float>(std::sin(frame * 0.05 * (i + 1)))));
    }
    EXPECT_TRUE(audio_convert::finalize_wav_writer(std::move(*writer)));
  }
  for (int i = 0; i < broken; ++i) {
    std::ofstream(folder / ("Torn Take " + std::to_string(i + 1) + ".wav")) << "RIFF\x10\x00\x00\x00WAVEjunk";
  }
  return folder;
}

TEST(WindowSmokeTest, AnImportInFlight) {
  const fs::path home = fresh_home("import-running");
  const fs::path library = current_library(home);
  const fs::path folder = sounds_to_import(home, 200, 0);
  // Each file is held back, so the overlay is caught mid-import; the close that follows
  // stops the import.
  expect_window_drawn("import-running", home, library,
                      {{"QUILLMAR_DEBUG_IMPORT_PATH", folder.string()},
                       {"QUILLMAR_TEST_IMPORT_HOLD_MS", "500"},
                       {"QUILLMAR_SCREENSHOT_FRAME", "60"}});
}

TEST(WindowSmokeTest, AnImportThatEndedWithFailures) {
  const fs::path home = fresh_home("import-failures");
  const fs::path library = current_library(home);
  const fs::path folder = sounds_to_import(home, 6, 2);
  expect_window_drawn("import-failures", home, library,
                      {{"QUILLMAR_DEBUG_IMPORT_PATH", folder.string()}, {"QUILLMAR_SCREENSHOT_FRAME", "120"}});
}

// The list with every row's envelope drawn from its file and the covers of its sounds.
TEST(WindowSmokeTest, ResultsListWithEnvelopesAndCovers) {
  const fs::path home = fresh_home("results-list-pictures");
  const fs::path library = current_library(home);
  give_sounds(library, home);
  give_covers(library, 6);
  expect_window_drawn("results-list-pictures", home, library, {{"QUILLMAR_SCREENSHOT_FRAME", "90"}});
}

TEST(WindowSmokeTest, UpgradeOverlayOnAnOldLibrary) {
  const fs::path home = fresh_home("upgrade-overlay");
  const fs::path library = legacy_library(home);
  // The upgrade is held back long enough for the screenshot; the close that follows waits
  // for it to finish, so the program still ends cleanly with the library upgraded.
  ASSERT_NO_FATAL_FAILURE(
      expect_window_drawn("upgrade-overlay", home, library, {{"QUILLMAR_TEST_UPGRADE_HOLD_MS", "1500"}}));
  auto plan = db::database_upgrade_plan_for_path(library);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->needs_upgrade) << "the close waited for the upgrade to finish";
}
#endif

// What start-up found, said in the window: a current library file that is not a
// database (an empty library in its place), a library folder the program may not write
// (no library at all, the folder's other libraries offered), an import the last program
// did not finish, and a waveform cache that cannot be opened.
TEST(WindowSmokeTest, WhatStartUpFoundIsSaidInTheWindow) {
  {
    const fs::path home = fresh_home("startup-garbage-library");
    const fs::path folder = home / ".local/share/quillmar/Databases";
    fs::create_directories(folder);
    std::ofstream(folder / "Foley.db") << std::string(16384, 'g');
    std::ofstream(folder / "current-database.txt") << "Foley";
    expect_window_drawn("startup-garbage-library", home, {}, {});
  }
  {
    const fs::path home = fresh_home("startup-read-only-folder");
    const fs::path folder = home / "Shared Libraries";
    fs::create_directories(folder);
    const fs::path library = folder / "Field Recordings.db";
    fs::rename(current_library(home), library);
    fs::copy_file(library, folder / "Foley Archive.db");
    std::ofstream(folder / "Ambience 2024.db") << std::string(2048, '\0');
    UnremovableDir read_only(folder);
    if (!read_only.locked()) GTEST_SKIP() << "this environment cannot make a folder read-only";
    ASSERT_NO_FATAL_FAILURE(expect_window_drawn("startup-read-only-folder", home, library, {}));
#ifdef QUILLMAR_TEST_HOOKS
    // The folder's other library picked in the notice: the window starts again on it.
    expect_window_drawn("startup-read-only-folder-picked", home, library,
                        {{"QUILLMAR_TEST_NOTICE_CHOICE", "1"}, {"QUILLMAR_SCREENSHOT_FRAME", "30"}});
#endif
  }
  {
    const fs::path home = fresh_home("startup-unfinished-import");
    const fs::path library = current_library(home);
    {
      auto db = db::AppDb::open_at(library);
      ASSERT_TRUE(db) << db.error();
      const db::ImportRunWriter gone{ended_process_id(), db::this_import_run_writer().boot_id};
      auto run = db::begin_import_run(**db, {.source = "command",
                                             .folders = {(home / "Sounds/Rain").string(), (home / "Sounds/Doors").string()},
                                             .requested_paths = 2,
                                             .writer = gone});
      ASSERT_TRUE(run) << run.error();
      ASSERT_TRUE(db::note_import_run_scanned(**db, *run, 20000, 0));
      for (int batch = 0; batch < 7; ++batch) ASSERT_TRUE(db::note_import_run_batch(**db, *run, 1000, 1000, 0));
    }
    expect_window_drawn("startup-unfinished-import", home, library, {});
  }
  // The cache's notice in Chinese and, its text read back and said again, in English.
  for (const char* language : {"", "English"}) {
    const std::string state = std::string("startup-waveform-cache") + (*language ? "-english" : "");
    const fs::path home = fresh_home(state);
    const fs::path library = current_library(home);
    if (*language) remember_in_library(library, "app-settings", std::string(R"({"language":")") + language + "\"}");
    fs::create_directories(waveform_cache::waveform_cache_path_for_database(library));
    expect_window_drawn(state, home, library, {});
  }
}

#ifdef QUILLMAR_TEST_HOOKS
// The library actions' dialogs, each opened at start by the test hook.
TEST(WindowSmokeTest, LibraryActionDialogs) {
  for (const std::string dialog : {"delete-database", "prompt-error", "recovery", "sync-conflict", "file-dialog",
                                  "folder-watch-prompt"}) {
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
    expect_window_drawn(state, home, current_library(home), {{"QUILLMAR_TEST_DIALOG", dialog}});
  }
}

// A saved tab's deletion asked first, naming the tab.
TEST(WindowSmokeTest, DeletingASavedTabAsksFirst) {
  const std::string state = "dialog-delete-saved-tab";
  const fs::path home = fresh_home(state);
  const fs::path library = current_library(home);
  remember_in_library(library, "saved-library-tags",
                      R"({"tags":[{"id":"saved-smoke-1","name":"Rain at night","color":"#5A79BA",)"
                      R"("saved_state":{"search":"rain"}}]})");
  expect_window_drawn(state, home, library, {{"QUILLMAR_TEST_DIALOG", "delete-saved-tab"}});
}

// The pointer resting on the plug-ins button, drawn disabled in this build: its tooltip
// names the button and says why (the button's centre in the default window).
TEST(WindowSmokeTest, ADisabledToolbarButtonSaysWhyWhenHovered) {
  const std::string state = "toolbar-disabled-button-tooltip";
  const fs::path home = fresh_home(state);
  expect_window_drawn(state, home, current_library(home),
                      {{"QUILLMAR_TEST_POINTER", "671,55"}, {"QUILLMAR_SCREENSHOT_FRAME", "6"}});
}

// Importing without a drag, and both message lines: the library menu with "导入文件夹…" over
// the notice line under the toolbar and the player's message line, in Chinese and in
// English; an empty library with its import button; the import's folder dialog with two
// folders chosen.
TEST(WindowSmokeTest, MessageLinesAndTheImportEntries) {
  struct Case {
    const char* state;
    std::vector<std::pair<std::string, std::string>> env;
    const char* settings;  // the library's "app-settings", when any
    bool empty_library;
  };
  const Case cases[] = {
      {"message-lines-library-menu",
       {{"QUILLMAR_TEST_DIALOG", "message-lines"}, {"QUILLMAR_DEBUG_MENU", "database"}, {"QUILLMAR_SCREENSHOT_FRAME", "10"}},
       nullptr, false},
      {"message-lines-library-menu-en",
       {{"QUILLMAR_TEST_DIALOG", "message-lines"}, {"QUILLMAR_DEBUG_MENU", "database"}, {"QUILLMAR_SCREENSHOT_FRAME", "10"}},
       R"({"language":"English"})", false},
      {"empty-library-import-button", {{"QUILLMAR_SCREENSHOT_FRAME", "6"}}, nullptr, true},
      {"import-folders-dialog", {{"QUILLMAR_TEST_DIALOG", "import-folders"}, {"QUILLMAR_SCREENSHOT_FRAME", "6"}}, nullptr,
       true},
  };
  for (const Case& c : cases) {
    const fs::path home = fresh_home(c.state);
    for (const char* folder : {"Sounds/Doors", "Sounds/Rain", "Sounds/Wind"}) fs::create_directories(home / folder);
    const fs::path library = c.empty_library ? home / "empty.db" : current_library(home);
    if (c.settings != nullptr) remember_in_library(library, "app-settings", c.settings);
    expect_window_drawn(c.state, home, library, c.env);
  }
}

// The database page with three pending folder changes and its folder-watch rows, and the
// folder-watch dialog over it (three folders: one healthy, one missing, one switched off),
// also in a light theme; then a drive away below the first folder, on the page, on the
// folder's card, and in the main window (the player's line, a play on it refused).
TEST(WindowSmokeTest, DatabasePageFolderWatchRowsAndDialog) {
  const struct {
    const char* state;
    const char* preset;
    const char* theme;
  } runs[] = {{"settings-database-folder-watch", "page", "deep-ink"},
              {"folder-watch-dialog", "dialog", "deep-ink"},
              {"folder-watch-dialog-light", "dialog", "morning-mist"},
              {"settings-database-offline-drive", "page-offline", "morning-mist"},
              {"folder-watch-dialog-offline-drive", "dialog-offline", "deep-ink"},
              {"player-offline-drive", "player-offline", "deep-ink"}};
  for (const auto& [state, preset, theme] : runs) {
    const fs::path home = fresh_home(state);
    expect_window_drawn(
        state, home, current_library(home),
        {{"QUILLMAR_TEST_FOLDER_WATCH", preset}, {"QUILLMAR_THEME", theme}, {"QUILLMAR_SCREENSHOT_FRAME", "8"}});
  }
}
#endif

// Each settings page of `pages` in a light and a dark theme ("settings-<page>-<look>"), over a
// library that remembers `value` under `key`.
void expect_settings_pages_drawn(std::initializer_list<const char*> pages, const std::string& key,
                                 const std::string& value) {
  for (const auto& [look, preset] : {std::pair{"light", "morning-mist"}, std::pair{"dark", "deep-ink"}}) {
    for (const char* page : pages) {
      const std::string state = std::string("settings-") + page + "-" + look;
      const fs::path home = fresh_home(state);
      const fs::path library = current_library(home);
      remember_in_library(library, key, value);
      expect_window_drawn(
          state, home, library,
          {{"QUILLMAR_DEBUG_SETTINGS", page}, {"QUILLMAR_THEME", preset}, {"QUILLMAR_SCREENSHOT_FRAME", "8"}});
    }
  }
}

// The settings window's general and audio pages and the audio page's routing editor (a
// stereo and a 5.1 bus, the 5.1 one current), each in a light and a dark theme.
TEST(WindowSmokeTest, SettingsPagesInALightAndADarkTheme) {
  const std::string routing =
      R"({"audio_routing":{"paths":[)"
      R"({"id":"main-out","name":"主输出","channel_count":2,"configuration":"stereo","routes":[0,1],)"
      R"("port_names":["Analogue 1","Analogue 2"]},)"
      R"({"id":"output-2","name":"5.1 Out","channel_count":6,"configuration":"5.1","routes":[0,1],)"
      R"("port_names":["Analogue 1","Analogue 2",null,null,null,null]}],)"
      R"("default_path_id":"main-out","monitor_path_id":"main-out","audition_path_id":"main-out",)"
      R"("output_path_id":"output-2"}})";
  expect_settings_pages_drawn({"general", "audio", "routing"}, "app-settings", routing);
}

// The settings window's later pages in a light and a dark theme; the shortcuts page with a
// duplicate binding loaded from the library (its banner and both red key boxes).
TEST(WindowSmokeTest, SettingsLaterPagesInALightAndADarkTheme) {
  const std::string duplicate =
      R"({"bindings":[["QuickMark",{"key":"Space","cmd":false,"ctrl":false,"shift":false,"alt":false}]]})";
  expect_settings_pages_drawn({"shortcuts", "theme", "about", "licenses"}, "shortcut-settings", duplicate);
}

// The settings window's database page over a library with stored waveforms, so its cache
// row shows a size.
TEST(WindowSmokeTest, SettingsDatabasePageShowsTheWaveformCacheSize) {
  const std::string state = "settings-database";
  const fs::path home = fresh_home(state);
  const fs::path library = current_library(home);
  {
    auto store = waveform_cache::WaveformCacheStore::open_for_database(library);
    ASSERT_TRUE(store) << store.error();
    for (int i = 0; i < 24; ++i) {
      waveform_cache::WaveformCacheDto row;
      row.path = (home / ("sound-" + std::to_string(i) + ".wav")).string();
      row.duration = 2.0;
      row.sample_rate = 48000;
      row.channels = 2;
      row.resolution = 600;
      row.peaks_blob = std::vector<unsigned char>(2400, static_cast<unsigned char>(i));
      ASSERT_TRUE((*store)->save(row, std::nullopt, std::nullopt));
    }
  }
  expect_window_drawn(state, home, library,
                      {{"QUILLMAR_DEBUG_SETTINGS", "database"},
                       {"QUILLMAR_THEME", "morning-mist"},
                       {"QUILLMAR_SCREENSHOT_FRAME", "8"}});
}

// The database page scrolled to its data-disk sync rows: the folder, the last-sync line and
// the two directions.
TEST(WindowSmokeTest, SettingsDatabasePageDataDiskSync) {
  const std::string state = "settings-database-sync";
  const fs::path home = fresh_home(state);
  expect_window_drawn(state, home, current_library(home),
                      {{"QUILLMAR_DEBUG_SETTINGS", "database-sync"},
                       {"QUILLMAR_THEME", "deep-ink"},
                       {"QUILLMAR_SCREENSHOT_FRAME", "8"}});
}

// ---- The default artwork: the list and grid over sounds without artwork, the theme page's
// row with an own image, and the crop dialog ----

// A wide picture to crop: a sky fading into a darker ground, with a sun left of the middle.
std::string write_wide_picture(const fs::path& path) {
  constexpr int kWidth = 1200;
  constexpr int kHeight = 700;
  std::vector<unsigned char> pixels(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &pixels[(y * kWidth + x) * 3];
      const float t = static_cast<float>(y) / kHeight;
      const bool ground = y > kHeight * 2 / 3;
      const float dx = static_cast<float>(x - 480);
      const float dy = static_cast<float>(y - 300);
      const bool sun = dx * dx + dy * dy < 110.0f * 110.0f;
      p[0] = static_cast<unsigned char>(sun ? 250 : ground ? 40 + 30 * t : 60 + 150 * t);
      p[1] = static_cast<unsigned char>(sun ? 200 : ground ? 70 + 20 * t : 110 + 80 * t);
      p[2] = static_cast<unsigned char>(sun ? 90 : ground ? 50 : 190 - 60 * t);
    }
  }
  stbi_write_png(path.string().c_str(), kWidth, kHeight, 3, pixels.data(), kWidth * 3);
  return path.string();
}

// Sounds without artwork: the built-in default cover, then the user's own default image as
// the settings store it (cropped left of its middle), in the list and in the grid.
TEST(WindowSmokeTest, DefaultCoversInTheListAndTheGrid) {
  for (const bool own : {false, true}) {
    for (const bool grid : {false, true}) {
      const std::string state =
          std::string("results-") + (grid ? "grid" : "list") + (own ? "-own-default-cover" : "-default-cover");
      const fs::path home = fresh_home(state);
      const fs::path library = current_library(home);
      if (grid) remember_in_library(library, "app-settings", R"({"list_layout":"grid"})");
      if (own) {
        const std::string picture = write_wide_picture(home / "wide-cover.png");
        remember_in_library(library, "default-artwork",
                            R"({"defaultArtworkImagePath":")" + picture +
                                R"(","defaultArtworkCropX":40,"defaultArtworkCropY":50,"defaultArtworkCropScale":100})");
      }
      expect_window_drawn(state, home, library, {{"QUILLMAR_SCREENSHOT_FRAME", "45"}});
    }
  }
}

#ifdef QUILLMAR_TEST_HOOKS
TEST(WindowSmokeTest, DefaultArtworkRowAndCropDialog) {
  {
    const std::string state = "settings-theme-default-artwork";
    const fs::path home = fresh_home(state);
    const fs::path library = current_library(home);
    const std::string picture = write_wide_picture(home / "wide-cover.png");
    remember_in_library(library, "default-artwork",
                        R"({"defaultArtworkImagePath":")" + picture +
                            R"(","defaultArtworkCropX":40,"defaultArtworkCropY":50,"defaultArtworkCropScale":100})");
    expect_window_drawn(state, home, library,
                        {{"QUILLMAR_TEST_ARTWORK_ROW", "1"}, {"QUILLMAR_SCREENSHOT_FRAME", "12"}});
  }
  {
    const std::string state = "artwork-crop-dialog";
    const fs::path home = fresh_home(state);
    const std::string picture = write_wide_picture(home / "wide-cover.png");
    expect_window_drawn(state, home, current_library(home),
                        {{"QUILLMAR_TEST_ARTWORK_CROP", picture}, {"QUILLMAR_SCREENSHOT_FRAME", "30"}});
  }
}
#endif

#ifdef QUILLMAR_TEST_HOOKS
// The AI settings pages against a loopback model server: the manifest lists the speech
// recognition pack (served slowly, so a frame shows it mid-download) and the translation pack.
class ModelPackServer {
 public:
  ModelPackServer() {
    const std::string pack(8 * 1024 * 1024, 'p');
    manifest_ = {{"models",
                  {{"sensevoice", entry("sensevoice", pack)}, {"translate", entry("translate", "translate-pack")}}}};
    server_.on_get("/manifests/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_.dump(), "application/json");
    });
    server_.on_get("/sensevoice.tar.gz", [pack](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(pack.size(), "application/gzip", [pack](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sink.write(pack.data() + offset, std::min<std::size_t>(16 * 1024, pack.size() - offset));
        return true;
      });
    });
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"QUILLMAR_TEST_MODEL_HOST", server_.host()}, {"QUILLMAR_TEST_MODEL_CA_FILE", server_.ca_file()}};
  }

 private:
  nlohmann::json entry(const std::string& feature, const std::string& bytes) {
    return {{"version", feature + "-1"},
            {"linux_x64", {{"url", server_.url("/" + feature + ".tar.gz")}, {"size", bytes.size()},
                           {"sha256", hash::sha256_hex(bytes)}}}};
  }
  quillmar::testing::LoopbackHttpsServer server_;
  nlohmann::json manifest_;
};

// The AI voice page with VoxCPM not installed and the speech-recognition model ready; the
// same page with that model's card mid-download; the translation page; its card awaiting the
// custom install's pack with the drop zone.
TEST(WindowSmokeTest, AiSettingsPagesWithTheirModelCards) {
  ModelPackServer server;
  const auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
    for (auto& e : server.env()) extra.push_back(e);
    return extra;
  };
  {
    const fs::path home = fresh_home("settings-aivoice-engines");
    const fs::path model = home / ".local/share/quillmar/AIEngine/sensevoice/models/sensevoice-small";
    for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                             "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
      quillmar::testing::write_file(model / name, name);
    }
    expect_window_drawn("settings-aivoice-engines", home, current_library(home),
                        with({{"QUILLMAR_DEBUG_SETTINGS", "aivoice"}, {"QUILLMAR_SCREENSHOT_FRAME", "8"}}));
  }
  const fs::path home = fresh_home("settings-aivoice-downloading");
  expect_window_drawn("settings-aivoice-downloading", home, current_library(home),
                      with({{"QUILLMAR_DEBUG_SETTINGS", "aivoice"}, {"QUILLMAR_TEST_AI_DOWNLOAD", "sensevoice"},
                            {"QUILLMAR_SCREENSHOT_FRAME", "40"}}));
  const fs::path trans = fresh_home("settings-aitrans");
  expect_window_drawn("settings-aitrans", trans, current_library(trans),
                      with({{"QUILLMAR_DEBUG_SETTINGS", "aitrans"}, {"QUILLMAR_SCREENSHOT_FRAME", "8"}}));
  const fs::path manual = fresh_home("settings-aitrans-manual");
  expect_window_drawn("settings-aitrans-manual", manual, current_library(manual),
                      with({{"QUILLMAR_DEBUG_SETTINGS", "aitrans"}, {"QUILLMAR_TEST_AI_DOWNLOAD", "manual:translate"},
                            {"QUILLMAR_SCREENSHOT_FRAME", "20"}}));
}
#endif

}  // namespace
}  // namespace quillmar::testing
