// Building the application state from a library: every remembered value read back or
// defaulted, the audio settings pushed into the engine, the look resolved, and a backend
// that cannot be built still giving a window on defaults.
#include "gui/app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/annotations/ui_tree_state.h"
#include "core/db/app_db.h"
#include "core/runtime/path_utils.h"
#include "gui/app/app_exit.h"
#include "gui/app/appearance_startup.h"
#include "gui/app/session_flush.h"
#include "gui/app/supertag_config_actions.h"
#include "gui/i18n/i18n.h"
#include "gui/models/stored_json.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

using quillmar::testing::app_events;
using quillmar::testing::event_field;

class StartupTest : public backend::testing::BackendTest {
 protected:
  // A context over this test's home: the library's UI keys set to `stored` before the
  // state is built, `env` as the environment.
  StartupContext context(std::map<std::string, std::string> stored = {}, std::map<std::string, std::string> env = {}) {
    StartupContext built;
    built.clock = clock_;
    built.repaint = repaint_;
    built.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
      const auto found = env.find(std::string(name));
      return found == env.end() ? std::nullopt : std::optional(found->second);
    };
    built.config_dir = [this] { return std::optional(config_dir()); };
    built.make_backend = [this, stored = std::move(stored)]() -> Result<std::unique_ptr<backend::Backend>> {
      auto made = backend::Backend::create(default_options());
      if (!made) return made;
      for (const auto& [key, text] : stored) {
        auto set = db::set_ui_tree_state(*(*made)->core().db, key, text);
        EXPECT_TRUE(set) << key << ": " << (set ? "" : set.error());
      }
      return made;
    };
    built.toolkit.apply_theme = [this](const theme::Theme& theme, theme::Color32) {
      applied_presets_.emplace_back(theme.preset_id);
    };
    return built;
  }

  std::filesystem::path config_dir() const { return home_.home() / "config" / "quillmar"; }

  void TearDown() override {
    app_.reset();
    EXPECT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
  }

  std::unique_ptr<QuillmarApp> app_;
  std::vector<std::string> applied_presets_;
};

TEST_F(StartupTest, AFailingBackendGivesAWindowOnDefaultsWithTheAppearanceFileLaidOver) {
  quillmar::testing::write_file(config_dir() / "theme_settings.json", R"({"font_size": 2, "list_layout": "tiles"})");
  auto failing = context();
  failing.make_backend = [] { return Result<std::unique_ptr<backend::Backend>>(std::unexpected("disk gone")); };
  app_ = new_quillmar_app(failing);
  ASSERT_NE(app_, nullptr);
  EXPECT_EQ(app_->backend, nullptr);
  EXPECT_EQ(app_->status_message, "后端初始化失败：disk gone");
  EXPECT_TRUE(app_->list.rows.empty());
  EXPECT_EQ(app_->sidebar.directories, std::nullopt);
  EXPECT_TRUE(app_->library.databases.empty());
  auto expected = sidebar_tree::AppSettingsKv::defaults().normalized();
  expected.font_size = 2;
  expected.list_layout = "grid";
  EXPECT_EQ(app_->settings.settings, expected);
  // Nothing is queued for a library that is not there.
  EXPECT_TRUE(app_->ui_state.dirty_ui_keys.empty());
  EXPECT_EQ(app_->ui_state.ui_dirty_since, std::nullopt);
  const auto failures = app_events("startup.backend_init.error");
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(event_field(failures[0], "status"), "failed");
  EXPECT_EQ(event_field(failures[0], "error_kind"), "backend_init");
  EXPECT_EQ(event_field(failures[0], "error_hash").size(), 16U);
  EXPECT_TRUE(app_events("startup.ready").empty());
  // The list's covers keep their cache; it has no library to read from.
  EXPECT_NE(app_->list_pictures.covers, nullptr);
  EXPECT_EQ(app_->list_pictures.waveforms, nullptr);
}

// The player's line says why the backend failed in the user's language, which start-up
// learns only after the backend: the library's refusal inside the window's own sentence.
TEST_F(StartupTest, TheBackendFailureIsSaidInTheUsersLanguage) {
  quillmar::testing::write_file(config_dir() / "user_settings.json", R"({"language": "English"})");
  struct Case {
    std::string refusal;
    std::string said;
  };
  const Case cases[] = {
      {"无法打开数据库「library」：文件已损坏、不是数据库文件，或旁边的 -wal 日志不属于它。文件未被改动，可以从备份恢复。"
       "（database disk image is malformed）",
       "Backend initialisation failed: The library “library” cannot be opened: the file is damaged, is not a library "
       "file, or the -wal log beside it belongs to another file. The file was not changed; you can restore it from a "
       "backup. (database disk image is malformed)"},
      {"无法读取数据库「library」：请确认文件存在，并且当前用户可以读写它。（failed to set journal_mode: attempt to write "
       "a readonly database）",
       "Backend initialisation failed: The library “library” cannot be read: check that the file exists and that you "
       "may read and write it. (failed to set journal_mode: attempt to write a readonly database)"},
  };
  for (const Case& c : cases) {
    auto failing = context();
    failing.make_backend = [&c] { return Result<std::unique_ptr<backend::Backend>>(std::unexpected(c.refusal)); };
    app_ = new_quillmar_app(failing);
    EXPECT_EQ(i18n::current_language(), "en");
    EXPECT_EQ(app_->status_message, c.said);
    app_.reset();
  }
  i18n::set_language("zh");
}

TEST_F(StartupTest, ALibraryWithoutKeysTakesEveryDefaultAndQueuesTheFolderTreeAndTheVocabulary) {
  app_ = new_quillmar_app(context());
  ASSERT_NE(app_->backend, nullptr);
  EXPECT_EQ(app_->status_message, std::nullopt);
  EXPECT_EQ(app_->list.columns, list_engine::default_columns());
  EXPECT_EQ(app_->inspector.inspector_artwork_size, 162.0f);
  EXPECT_EQ(app_->inspector.default_artwork, sidebar_tree::DefaultArtworkKv{});
  EXPECT_EQ(app_->settings.selected_daw, DawTarget{});
  EXPECT_EQ(app_->settings.shortcuts, shortcuts::ShortcutSettings::defaults());
  EXPECT_TRUE(app_->sidebar.directory_order.empty());
  EXPECT_EQ(app_->player.volume_percent, 50.0f);
  EXPECT_THAT(app_->ui_state.dirty_ui_keys, ::testing::ElementsAre("library-tree", "supertag-config"));
  EXPECT_EQ(app_->ui_state.ui_dirty_since, clock_->now());
  ASSERT_TRUE(app_->player.player_waveform_tx && app_->player.player_waveform_rx);
  ASSERT_TRUE(app_->player.player_xray_tx && app_->player.player_xray_rx);
  const auto ready = app_events("startup.ready");
  ASSERT_EQ(ready.size(), 1U);
  EXPECT_EQ(event_field(ready[0], "initial_rows"), "0");
  // The appearance file did not exist: it is written from the settings.
  EXPECT_TRUE(std::filesystem::exists(config_dir() / "theme_settings.json"));
}

TEST_F(StartupTest, StepsAreLoggedInTheirOrder) {
  app_ = new_quillmar_app(context());
  std::vector<std::string> steps;
  for (const auto& fields : app_events("startup.step")) steps.push_back(event_field(fields, "step"));
  EXPECT_THAT(steps, ::testing::ElementsAre("begin", "backend_ready", "list_assets_begin", "list_assets_end",
                                            "sidebar_snapshot_begin", "sidebar_snapshot_end", "wave_cache_begin",
                                            "wave_cache_end", "tree_state_begin", "tree_state_end", "columns_begin",
                                            "columns_end"));
  const auto fields = app_events("startup.step");
  EXPECT_EQ(event_field(fields[3], "rows"), "0");
  EXPECT_EQ(event_field(fields.back(), "columns"), std::to_string(list_engine::default_columns().size()));
}

TEST_F(StartupTest, StoredKeysAreReadBackAndTheVolumeReachesTheEngine) {
  app_ = new_quillmar_app(context({
      {"inspector-artwork-size", " 200 "},
      {"selected-daw", "\"reaper\""},
      {"directory-order", R"({"":["b","a"]})"},
      {"app-settings", R"({"default_volume":49.5,"autoplay":true,"language":"English"})"},
      {"default-artwork", R"({"defaultArtworkImagePath":"/a.png","defaultArtworkCropX":10})"},
      {"artwork-missing-scan", R"({"exhausted":true,"last_stored":4})"},
      {"library-tree", R"({"collapsedDirectoryPaths":["/x"],"initialized":true})"},
      {"supertag-config", supertag_config::SuperTagConfig::default_config().to_json()},
  }));
  ASSERT_NE(app_->backend, nullptr);
  EXPECT_EQ(app_->inspector.inspector_artwork_size, 200.0f);
  EXPECT_EQ(app_->settings.selected_daw.id, "reaper");
  EXPECT_THAT(app_->sidebar.directory_order.at(""), ::testing::ElementsAre("b", "a"));
  EXPECT_TRUE(app_->settings.settings.autoplay);
  EXPECT_EQ(app_->player.volume_percent, 50.0f);
  EXPECT_DOUBLE_EQ(app_->backend->preview().handles().play.volume->load(), 0.25);
  EXPECT_EQ(app_->inspector.default_artwork.default_artwork_image_path, "/a.png");
  EXPECT_EQ(app_->inspector.default_artwork.default_artwork_crop_x, 10.0f);
  EXPECT_TRUE(app_->inspector.artwork_missing_scan.exhausted);
  EXPECT_EQ(app_->inspector.artwork_missing_scan.last_stored, 4U);
  EXPECT_THAT(app_->sidebar.collapsed_dirs, ::testing::UnorderedElementsAre("/x"));
  EXPECT_TRUE(app_->ui_state.dirty_ui_keys.empty());
  EXPECT_EQ(app_->ui_state.ui_dirty_since, std::nullopt);
}

// The vocabulary the user edited is written with the other keys and comes back at the
// next start; the library's palette colours the default tab.
TEST_F(StartupTest, TheSuperTagVocabularyIsWrittenAndReadBack) {
  app_ = new_quillmar_app(context());
  ASSERT_NE(app_->backend, nullptr);
  EXPECT_TRUE(app_->ui_state.dirty_ui_keys.contains("supertag-config")) << "a library without it stores the default";
  add_supertag_category(*app_, "Foley");
  add_supertag(*app_, "Foley", "Steps");
  set_supertag_color(*app_, "Foley/Steps", "#123456");
  ASSERT_TRUE(app_->supertag.set_palette_color_at(0, "#C0399A"));
  const auto edited = app_->supertag;
  run_exit(*app_);
  app_.reset();

  app_ = new_quillmar_app(context());
  ASSERT_NE(app_->backend, nullptr);
  EXPECT_EQ(app_->supertag, edited);
  EXPECT_FALSE(app_->ui_state.dirty_ui_keys.contains("supertag-config")) << "read whole, nothing to write back";
  EXPECT_EQ(app_->tabs.supertag_palette, edited.color_palette);
}

// A stored vocabulary that does not read gives the default one, which is written back
// only after the damaged text was kept aside under its copy key.
TEST_F(StartupTest, ADamagedSuperTagVocabularyIsKeptAsideBeforeTheDefaultReplacesIt) {
  const std::string damaged = R"({"categories": [{"name": 7, "tags": []}], "color_palette": []})";
  app_ = new_quillmar_app(context({{"supertag-config", damaged}}));
  ASSERT_NE(app_->backend, nullptr);
  EXPECT_EQ(app_->supertag, supertag_config::SuperTagConfig::default_config());
  EXPECT_TRUE(app_->ui_state.dirty_ui_keys.contains("supertag-config"));
  EXPECT_TRUE(app_->ui_state.ui_dirty_since);
  const auto& db = *app_->backend->core().db;
  EXPECT_EQ(db::get_ui_tree_state(db, "supertag-config.unreadable").value_or(std::nullopt), std::nullopt)
      << "nothing is kept before the key is written";
  flush_now(*app_);
  EXPECT_EQ(db::get_ui_tree_state(db, "supertag-config.unreadable").value_or(std::nullopt),
            ui_state::unreadable_copy_value(damaged));
  EXPECT_EQ(db::get_ui_tree_state(db, "supertag-config").value_or(std::nullopt),
            supertag_config::SuperTagConfig::default_config().to_json());
}

// The interface language is the user's: the configuration folder's wins over the library's
// copy, which is read (and moved into the folder) only while the folder has none.
TEST_F(StartupTest, TheInterfaceLanguageComesFromTheUserConfiguration) {
  const std::string library_settings = R"({"language":"English"})";
  app_ = new_quillmar_app(context({{"app-settings", library_settings}}));
  EXPECT_EQ(app_->settings.settings.language, "English") << "no user file yet: the library's copy";
  EXPECT_EQ(i18n::current_language(), "en");
  const auto written = quillmar::testing::read_file(config_dir() / "user_settings.json");
  EXPECT_THAT(written, ::testing::HasSubstr(R"("language": "English")"));
  app_.reset();

  quillmar::testing::write_file(config_dir() / "user_settings.json", R"({"language": "日本語"})");
  app_ = new_quillmar_app(context({{"app-settings", library_settings}}));
  EXPECT_EQ(app_->settings.settings.language, "日本語");
  EXPECT_EQ(i18n::current_language(), "ja");
  i18n::set_language("zh");
}

// A first start speaks the desktop's language and remembers it; a language already stored,
// in the user configuration or in the library, is never replaced by the desktop's.
TEST_F(StartupTest, TheFirstStartFollowsTheDesktopAndAStoredChoiceWins) {
  struct Case {
    std::string user_file;    // user_settings.json; empty: none
    std::string library;      // "app-settings"; empty: settings without a language
    std::map<std::string, std::string> env;
    std::string language;
    std::string code;
  } cases[] = {
      {"", "", {{"LANG", "en_US.UTF-8"}}, "English", "en"},
      {"", "", {{"LANG", "ja_JP.UTF-8"}}, "日本語", "ja"},
      {"", "", {{"LANG", "zh_CN.UTF-8"}}, "简体中文", "zh"},
      {"", "", {{"LANG", "C.UTF-8"}}, "English", "en"},
      {"", "", {{"LANG", "de_DE.UTF-8"}}, "简体中文", "zh"},
      {"", "", {}, "简体中文", "zh"},
      {"", "", {{"LANGUAGE", "fr:ja"}, {"LANG", "en_US.UTF-8"}}, "日本語", "ja"},
      // The library's settings without a language leave it to the desktop.
      {"", R"({"autoplay":true})", {{"LANG", "en_US.UTF-8"}}, "English", "en"},
      {"", R"({"language":"简体中文"})", {{"LANG", "en_US.UTF-8"}}, "简体中文", "zh"},
      {R"({"language": "简体中文"})", "", {{"LANG", "en_US.UTF-8"}}, "简体中文", "zh"},
      {R"({"language": "日本語"})", R"({"language":"English"})", {{"LANG", "zh_CN.UTF-8"}}, "日本語", "ja"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_file + " | " + c.library + " | " + (c.env.empty() ? "" : c.env.rbegin()->second));
    std::filesystem::remove(config_dir() / "user_settings.json");
    if (!c.user_file.empty()) quillmar::testing::write_file(config_dir() / "user_settings.json", c.user_file);
    // The language the fonts are baked for before the library is open: the start's, unless
    // only the library names one.
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    if (!c.user_file.empty() || c.library.find("language") == std::string::npos) {
      EXPECT_EQ(expected_interface_language(config_dir(), env), c.code);
    }
    // One library serves every case: "{}" stands for settings that name no language.
    app_ = new_quillmar_app(context({{"app-settings", c.library.empty() ? "{}" : c.library}}, c.env));
    EXPECT_EQ(app_->settings.settings.language, c.language);
    EXPECT_EQ(i18n::current_language(), c.code);
    // Remembered, so the next start keeps it whatever the desktop says then.
    const auto written = quillmar::testing::read_file(config_dir() / "user_settings.json");
    EXPECT_THAT(written, ::testing::HasSubstr(R"("language": ")" + c.language + "\""));
    app_.reset();
  }
  i18n::set_language("zh");
}

TEST_F(StartupTest, TheStoredStretchSettingReachesTheEngine) {
  app_ = new_quillmar_app(context({{"app-settings", R"({"playback_stretch_algorithm":"变速变调"})"}}));
  ASSERT_NE(app_->backend, nullptr);
  EXPECT_EQ(app_->backend->preview().current_stretch_algorithm(), "varispeed");
  EXPECT_EQ(app_->status_message, std::nullopt);
}

TEST_F(StartupTest, TheRackSwitchShowsTheRackPanelFromTheStart) {
  struct Case {
    std::map<std::string, std::string> env;
    bool open;
  };
  for (const Case& c : {Case{{}, false}, Case{{{"QUILLMAR_DEBUG_DSP_RACK", ""}}, true},
                        Case{{{"QUILLMAR_DEBUG_DSP_RACK", "1"}}, true},
                        Case{{{"QUILLMAR_DEBUG_DSP_RACK", "\xff"}}, false}}) {
    app_ = new_quillmar_app(context({}, c.env));
    EXPECT_EQ(app_->inspector.dsp_rack_open, c.open) << (c.env.empty() ? "unset" : c.env.begin()->second);
    EXPECT_FALSE(app_->polls.rack.data.loaded) << "fetched by the first frame";
    EXPECT_EQ(app_->polls.rack.data.preset_name, "Rack Preset");
  }
}

// The settings window's font choices are there before the system's fonts have been read:
// the built-in choices and the font the appearance file names.
TEST_F(StartupTest, TheFontChoicesHoldTheChosenFontBeforeTheSystemFontsAreRead) {
  quillmar::testing::write_file(config_dir() / "theme_settings.json", R"({"theme_font": "Fira Sans"})");
  app_ = new_quillmar_app(context());
  const auto& options = app_->polls.theme_font_options;
  EXPECT_EQ(options, fonts::build_theme_font_options({}, "Fira Sans"));
  ASSERT_FALSE(options.empty());
  EXPECT_EQ(options.back(), "Fira Sans");
  app_.reset();

  // The built-in face's old name is the built-in choice.
  quillmar::testing::write_file(config_dir() / "theme_settings.json", R"({"theme_font": "思源黑体（内置）"})");
  app_ = new_quillmar_app(context());
  EXPECT_EQ(app_->polls.theme_font_options, fonts::build_theme_font_options({}, ""));
}

// The transfer folder is made at start-up; one that cannot be made is said on the player's
// message line, and the start goes on.
TEST_F(StartupTest, TheTransferFolderIsMadeAtStartUpOrTheFailureIsSaid) {
  const auto folder = home_.home() / "Transfer here";
  app_ = new_quillmar_app(context({{"app-settings", nlohmann::json{{"daw_drag_directory", folder.string()}}.dump()}}));
  ASSERT_NE(app_->backend, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(app_->status_message, std::nullopt);
  app_.reset();

  const auto blocker = home_.home() / "a file";
  quillmar::testing::write_file(blocker, "not a folder");
  app_ = new_quillmar_app(
      context({{"app-settings", nlohmann::json{{"daw_drag_directory", (blocker / "Transfer").string()}}.dump()}}));
  ASSERT_NE(app_->backend, nullptr);
  ASSERT_TRUE(app_->status_message);
  EXPECT_THAT(*app_->status_message, ::testing::StartsWith("设置音频传输文件夹失败：创建音频传输文件夹失败："));
  EXPECT_EQ(app_->settings.settings.daw_drag_directory, (blocker / "Transfer").string()) << "the setting stays";
}

// Killed transfers and renders leave hidden files where they wrote; a start removes those
// whose writer is gone from every folder the program writes into, and nothing else.
TEST_F(StartupTest, AStartSweepsWhatKilledTransfersAndRendersLeftHidden) {
  const auto drag = home_.home() / "Drag here";
  const auto render = home_.home() / "Renders";
  const auto transfer = home_.home() / "Session audio";
  const auto temp_drag = path_utils::quillmar_temp_subdir("quillmar_daw_drag");
  const std::string ended = std::to_string(quillmar::testing::ended_process_id());
  const std::string live = std::to_string(::getpid());
  const std::string id = "0123abcd-4567-489a-bcde-f0123456789a";
  const std::vector<std::filesystem::path> leftovers = {
      drag / ("..quillmar-daw-drag-" + ended + "-" + id + ".wav.quillmar-tmp-" + ended + "-1700000000123456789.wav"),
      drag / (".Door_rev.wav.drag-" + ended + "-" + id + ".tmp"),
      render / (".Door_render_1.wav.render-" + ended + "-" + id + ".tmp"),
      transfer / (".Door.wav.transfer-" + ended + "-" + id + ".tmp"),
      temp_drag / (".Door_fx.wav.fx-" + ended + "-" + id + ".tmp"),
  };
  const std::vector<std::filesystem::path> kept = {
      drag / (".Door.wav.transfer-" + live + "-" + id + ".tmp"),  // a writer that still runs
      drag / ".hidden by the user.wav",
      transfer / "Door.wav",
  };
  for (const auto& path : leftovers) quillmar::testing::write_file(path, "cut");
  for (const auto& path : kept) quillmar::testing::write_file(path, "kept");
  const nlohmann::json settings{{"daw_drag_directory", drag.string()}, {"render_directory", render.string()}};
  const nlohmann::json transfers{{"reaper", {{"transferPath", transfer.string()}}}};
  app_ = new_quillmar_app(context({{"app-settings", settings.dump()}, {"daw-export-settings", transfers.dump()}}));
  ASSERT_NE(app_->backend, nullptr);
  // The sweep runs on a worker: every worker has ended once the window is gone.
  app_.reset();
  ASSERT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
  for (const auto& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST_F(StartupTest, AThemeForcedFromTheEnvironmentIsShownButNotStored) {
  app_ = new_quillmar_app(context({}, {{"QUILLMAR_THEME", "nuendo-mono"}}));
  EXPECT_EQ(app_->theme.theme.preset_id, "nuendo-mono");
  EXPECT_EQ(app_->settings.settings.theme_preset, "石灰蓝");
  // Themed once before the backend, once with the registry.
  EXPECT_THAT(applied_presets_, ::testing::ElementsAre("nuendo-mono", "nuendo-mono"));
  ASSERT_TRUE(app_->theme.style_registry);
  EXPECT_EQ(app_->theme.style_registry->lock()->preset_id, "nuendo-mono");
}

TEST_F(StartupTest, WithoutAForcedThemeTheSettingsKeepTheResolvedName) {
  app_ = new_quillmar_app(context({{"app-settings", R"({"theme_preset":" vibrant-orange "})"}}));
  EXPECT_EQ(app_->theme.theme.preset_id, "vibrant-orange");
  EXPECT_EQ(app_->settings.settings.theme_preset, "活力橙");
}

TEST_F(StartupTest, DiagnosticSwitchesAreReadOnce) {
  app_ = new_quillmar_app(context({}, {{"QUILLMAR_DEBUG_THEMEEDIT", ""},
                                       {"QUILLMAR_DEBUG_SELECT", ""},
                                       {"QUILLMAR_DEBUG_SETTINGS", "audio"}}));
  EXPECT_EQ(app_->list.search_text, "高级搜索模式");
  EXPECT_EQ(app_->list.search_input, "高级搜索模式");
  EXPECT_FALSE(app_->debug.select_armed);  // the library is empty
  EXPECT_EQ(app_->debug.settings_page, 1U);
  EXPECT_TRUE(app_->debug.theme_editor_open);
}

TEST(FontSize, TheToolkitGrowsByTheDifferenceToTheOffsetLastApplied) {
  std::optional<float> stored;
  std::vector<float> grown;
  ToolkitHooks toolkit;
  toolkit.applied_font_size_offset = [&] { return stored; };
  toolkit.store_font_size_offset = [&](float offset) { stored = offset; };
  toolkit.enlarge_text_styles = [&](float points) { grown.push_back(points); };
  apply_font_size(toolkit, 2);
  apply_font_size(toolkit, 2);
  apply_font_size(toolkit, 0);
  apply_font_size(toolkit, 1);
  EXPECT_THAT(grown, ::testing::ElementsAre(1.0f, -2.0f, 1.0f));
  EXPECT_EQ(stored, 0.0f);
}

}  // namespace
}  // namespace quillmar::app
