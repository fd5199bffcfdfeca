// The settings window's requests carried out on the application over the real backend and
// the fake output device: switches and sliders stored and marked, the language switched at
// once, the device list and the test tone, the stretch and folder setters, the routing
// editor's edits applied to the engine live, a refused routing put back, and the reset that
// asks first.
#include "gui/app/settings_window.h"

#include <gtest/gtest.h>

#include "core/playback/playback_manager.h"
#include "gui/app/confirmations.h"
#include "gui/app/settings_setters.h"
#include "gui/app/product_logo.h"
#include "gui/app/settings_theme_page.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/app/toolbar_requests.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/event_app_support.h"

namespace quillmar::app {
namespace {

namespace sw = settings_window;
namespace sr = settings_window::settings_request;
using Kv = sidebar_tree::AppSettingsKv;

class SettingsWindowTest : public testing::EventAppTest {
 protected:
  // Requests go straight to the function that carries them out, without drawing the window or
  // simulating clicks. Each one gets a fresh FrameContext.
  void carry(sw::SettingsRequest request) {
    FrameContext ctx = context();
    carry_out_settings_request(*app_, ctx, std::move(request));
  }
  bool dirty() const { return app_->ui_state.dirty_ui_keys.count("app-settings") == 1; }
  void clean() { app_->ui_state.dirty_ui_keys.clear(); }
  // Returns a reference into the application, so a test can also plant a value without going
  // through a request. routing() is const: the routing is meant to change through requests alone.
  Kv& settings() { return app_->settings.settings; }
  const audio_routing::AudioRoutingSettings& routing() { return settings().audio_routing; }
};

TEST_F(SettingsWindowTest, SwitchesAndSlidersAreStoredAndMarked) {
  // Pairs each switch with the field it must write, so a switch wired to the wrong field fails
  // under its own number.
  const struct {
    sw::SettingsSwitch which;
    bool Kv::*field;
  } switches[] = {
      {sw::SettingsSwitch::VolumeMemory, &Kv::volume_memory},
      {sw::SettingsSwitch::Autoplay, &Kv::autoplay},
      {sw::SettingsSwitch::AutoMatchMultichannel, &Kv::auto_match_multichannel},
      {sw::SettingsSwitch::ToolbarTooltips, &Kv::toolbar_tooltips_enabled},
      {sw::SettingsSwitch::RefreshOnFocus, &Kv::refresh_on_focus},
      {sw::SettingsSwitch::PluralExpansion, &Kv::search_plural_expansion},
      {sw::SettingsSwitch::RememberSession, &Kv::remember_session_state},
      {sw::SettingsSwitch::ResetPlaybackControls, &Kv::reset_playback_controls_on_file_change},
      {sw::SettingsSwitch::ViewIdentifiedRegions, &Kv::view_identified_regions},
  };
  for (const auto& s : switches) {
    // Off comes first and on second, so the second step is a real change whatever value the field
    // started with. The marks are cleared before each step, so every request has to set its own.
    for (bool on : {false, true}) {
      clean();
      carry(sr::SetSwitch{s.which, on});
      EXPECT_EQ(settings().*s.field, on) << static_cast<int>(s.which);
      EXPECT_TRUE(dirty()) << static_cast<int>(s.which);
    }
  }
  // Identifying on every selection turns the regions on; turning it off leaves them.
  carry(sr::SetSwitch{sw::SettingsSwitch::ViewIdentifiedRegions, false});
  // Both switches are off before the next request, so the regions can only have been turned on by
  // it. The link works one way: switching the automatic identification off again does not take the
  // regions with it.
  carry(sr::SetSwitch{sw::SettingsSwitch::AlwaysAutoIdentify, false});
  carry(sr::SetSwitch{sw::SettingsSwitch::AlwaysAutoIdentify, true});
  EXPECT_TRUE(settings().view_identified_regions);
  carry(sr::SetSwitch{sw::SettingsSwitch::AlwaysAutoIdentify, false});
  EXPECT_TRUE(settings().view_identified_regions);

  // Each row gives a value and what is kept of it. 69.763 rounds to 70 and 140 is cut to 100. The
  // two levels have different floors: -100 dB becomes -80 for audio but is kept for silence, whose
  // floor is -120. A zero audio duration is raised to 0.02, while 0.5 is in range and passes
  // unchanged.
  const struct {
    sw::SettingsSlider which;
    float Kv::*field;
    float given;
    float stored;
  } sliders[] = {
      // In whole percent, as the player shows the volume.
      {sw::SettingsSlider::DefaultVolume, &Kv::default_volume, 69.763f, 70.0f},
      {sw::SettingsSlider::DefaultVolume, &Kv::default_volume, 140.0f, 100.0f},
      {sw::SettingsSlider::AudioLevel, &Kv::ident_audio_level_db, -100.0f, -80.0f},
      {sw::SettingsSlider::SilenceLevel, &Kv::ident_silence_level_db, -100.0f, -100.0f},
      {sw::SettingsSlider::SilenceLevel, &Kv::ident_silence_level_db, -200.0f, -120.0f},
      {sw::SettingsSlider::AudioDuration, &Kv::ident_audio_duration, 0.0f, 0.02f},
      {sw::SettingsSlider::SilenceDuration, &Kv::ident_silence_duration, 0.5f, 0.5f},
  };
  for (const auto& s : sliders) {
    clean();
    carry(sr::SetSlider{s.which, s.given});
    EXPECT_FLOAT_EQ(settings().*s.field, s.stored) << s.given;
    EXPECT_TRUE(dirty());
  }
}

TEST_F(SettingsWindowTest, TheLanguageSwitchTakesEffectAtOnceAndChoicesAreStored) {
  // The language belongs to the i18n module, not to this test's application, so it is saved here
  // and put back below; otherwise later tests in the same process would read their texts in
  // Chinese.
  const std::string language = i18n::current_language();
  carry(sr::SetChoice{sw::SettingsChoice::Language, "English"});
  EXPECT_EQ(settings().language, "English") << "the display name is stored";
  EXPECT_EQ(i18n::translate("常规设置"), "General");
  EXPECT_TRUE(dirty());
  carry(sr::SetChoice{sw::SettingsChoice::Language, "日本語"});
  EXPECT_EQ(i18n::translate("常规设置"), "一般設定");
  carry(sr::SetChoice{sw::SettingsChoice::Language, "简体中文"});
  EXPECT_EQ(i18n::translate("常规设置"), "常规设置");
  i18n::set_language(language);

  carry(sr::SetChoice{sw::SettingsChoice::AmplitudeMode, "absolute"});
  carry(sr::SetChoice{sw::SettingsChoice::ImportBehavior, "show-all"});
  EXPECT_EQ(settings().waveform_amplitude_mode, "absolute");
  EXPECT_EQ(settings().import_behavior, "show-all");
}

TEST_F(SettingsWindowTest, TheDeviceListLoadsAndTheTestTonePlaysOnTheFakeDevice) {
  ensure_devices_loaded(*app_);
  ASSERT_TRUE(frames_until([&] {
    // The list comes from a job, so it has to be polled on each frame until the answer is in;
    // ensure_devices_loaded only starts it.
    poll_output_devices(*app_);
    return !app_->player.output_devices.empty();
  }));
  const auto view = settings_view(*app_);
  ASSERT_EQ(view.devices.size(), 1u);
  EXPECT_EQ(view.devices[0].name, "Desk");

  // Counted before the request, so a stream opened earlier cannot pass for the tone's own. The
  // fake device is rendered by hand on each frame while waiting.
  const std::size_t built = audio_host_->streams_built();
  carry(sr::PlayTestTone{});
  EXPECT_TRUE(frames_until([&] {
    audio_host_->render(4);
    return audio_host_->streams_built() > built;
  })) << "the tone opened a stream of its own on the device";
}

TEST_F(SettingsWindowTest, StretchAndFolderSettersReportSuccessAndFailure) {
  carry(sr::SetChoice{sw::SettingsChoice::StretchAlgorithm, "varispeed"});
  EXPECT_EQ(settings().playback_stretch_algorithm, "varispeed");
  clean();
  // "granular" is not a known algorithm: the value stored just above survives, the message names
  // the refused one and nothing is marked for saving.
  carry(sr::SetChoice{sw::SettingsChoice::StretchAlgorithm, "granular"});
  EXPECT_EQ(settings().playback_stretch_algorithm, "varispeed");
  EXPECT_TRUE(app_->status_message && app_->status_message->find("granular") != std::string::npos);
  EXPECT_FALSE(dirty());

  carry(sr::DefaultFolder{sw::SettingsFolder::Rec});
  EXPECT_EQ(settings().rec_directory, sidebar_tree::default_rec_directory());
  EXPECT_EQ(app_->settings_setters.rec_directory_status, i18n::translate("内录文件夹已更新"));
  // No folder dialog is registered headless: the question fails and nothing changes.
  const std::string before = settings().render_directory;
  carry(sr::ChooseFolder{sw::SettingsFolder::Render});
  // The request only raises the question; its answer is taken by a later window step. Asserting
  // that it is there first gives meaning to its absence after the step.
  ASSERT_TRUE(app_->settings_window.folder_question);
  FrameContext ctx = context();
  draw_settings_window_step(*app_, ctx);
  EXPECT_FALSE(app_->settings_window.folder_question);
  EXPECT_EQ(settings().render_directory, before);
}

TEST_F(SettingsWindowTest, BusesAreAddedDuplicatedMappedAndDeletedWithTheRoutesAppliedLive) {
  // Read from the playback manager rather than from the settings, so the checks show that an edit
  // reached the engine and was not merely stored. The index is the device port and the value is
  // the channel it plays, both counted from zero.
  auto engine_routes = [&] { return app_->backend->core().playback->preferred_channel_routes(); };
  carry(sr::OpenAddBusDialog{});
  EXPECT_TRUE(app_->settings_window.window.add_bus_dialog_open);
  EXPECT_EQ(app_->settings_window.window.add_bus_configuration, "stereo");
  // Replaces the "stereo" the dialog starts with; the new bus takes its name from the
  // configuration, here "5.1 Out".
  carry(sr::SetAddBusConfiguration{"5.1"});
  clean();
  carry(sr::ConfirmAddBus{});
  EXPECT_FALSE(app_->settings_window.window.add_bus_dialog_open);
  // The application starts with one bus, so the added one is at index 1. It gets the id "output-2"
  // and becomes the current bus at once.
  ASSERT_EQ(routing().paths.size(), 2u);
  EXPECT_EQ(routing().paths[1].name, "5.1 Out");
  EXPECT_EQ(routing().output_path_id, "output-2");
  EXPECT_TRUE(dirty());

  // Maps channel 0 of the new bus to the port called "Analogue 2". That is the second port, so
  // entry 1 of the engine's routes must now hold channel 0.
  carry(sr::AssignPort{"output-2", 0, std::string("Analogue 2")});
  EXPECT_EQ(routing().paths[1].port_names[0], "Analogue 2");
  EXPECT_EQ(engine_routes()[1], std::optional<std::uint16_t>(0)) << "port 2 plays channel 1 at once";

  // Carries no id because it works on the current bus, and the copy becomes current in turn.
  // DeleteBus below works the same way, which is why "main-out" is selected before it.
  carry(sr::DuplicateBus{});
  ASSERT_EQ(routing().paths.size(), 3u);
  EXPECT_EQ(routing().output_path_id, "output-3");
  carry(sr::SelectBus{"main-out"});
  EXPECT_EQ(routing().output_path_id, "main-out");
  // Selecting a bus also sends its routes: the stereo main bus plays channel 0 on port 0 and
  // channel 1 on port 1, replacing the mapping made above.
  EXPECT_EQ(engine_routes(), (playback_engine::ChannelRoutes{std::uint16_t{0}, std::uint16_t{1}}));
  carry(sr::DeleteBus{});
  ASSERT_EQ(routing().paths.size(), 2u);
  EXPECT_EQ(routing().output_path_id, "output-2") << "the first remaining bus is current";

  // Collapsing is kept in the window's state as a set of bus ids: the first toggle inserts the id
  // and the second removes it.
  carry(sr::ToggleBusCollapsed{"output-2"});
  EXPECT_TRUE(app_->settings_window.window.collapsed_buses.contains("output-2"));
  carry(sr::ToggleBusCollapsed{"output-2"});
  EXPECT_FALSE(app_->settings_window.window.collapsed_buses.contains("output-2"));
}

TEST_F(SettingsWindowTest, RoutesTheEngineRefusesAreRevertedAndTheErrorShown) {
  // This edit is accepted, so the state to return to is the last one applied, with the duplicate
  // in it, and not the one the application started with.
  carry(sr::DuplicateBus{});
  const audio_routing::AudioRoutingSettings applied = routing();
  // Answers in place of the engine, so every route change from here on is refused with a known
  // reason.
  app_->settings_setters.route_answer_for_test = [](const audio_routing::Routes&) -> Result<void> {
    return std::unexpected(std::string("device busy"));
  };
  clean();
  carry(sr::DuplicateBus{});
  EXPECT_EQ(routing(), applied) << "memory keeps what the engine plays";
  EXPECT_EQ(app_->status_message, i18n::tf("同步音频映射失败: {}", {"device busy"}));
  EXPECT_FALSE(dirty()) << "and storage keeps it too";
}

TEST_F(SettingsWindowTest, ResetAsksFirstAndTheConfirmationRestoresTheDefaults) {
  // Planted directly, to have a value that differs from the default the reset must restore.
  settings().autoplay = true;
  carry(sr::ResetSettings{});
  ASSERT_TRUE(app_->modals.confirmation);
  EXPECT_TRUE(app_->modals.confirmation->destructive);
  EXPECT_TRUE(settings().autoplay) << "nothing changes before the answer";
  // Plays the user's yes: it runs the action stored with the question and then clears the
  // question, as the last check shows.
  confirm_pending_action(*app_);
  EXPECT_FALSE(settings().autoplay);
  EXPECT_FALSE(app_->modals.confirmation);
}

TEST_F(SettingsWindowTest, NavigationAndClosing) {
  app_->toolbar.settings_window_open = true;
  // A count of the immediate repaints asked for so far. The comparison below needs just one more
  // than this, so repaints requested earlier do not matter.
  const std::size_t asked = frame_repaint_->immediate.load();
  carry(sr::SelectTab{sw::SettingsTab::Audio});
  EXPECT_EQ(app_->settings_window.window.tab, sw::SettingsTab::Audio);
  // The click's frame drew the page without the data only its own tab builds: the next
  // frame, with them, follows at once rather than when the pointer moves.
  EXPECT_GT(frame_repaint_->immediate.load(), asked);
  carry(sr::SetRoutingInputTab{true});
  EXPECT_TRUE(app_->settings_window.window.routing_input_tab);
  carry(sr::Close{});
  EXPECT_FALSE(app_->toolbar.settings_window_open);
}

TEST_F(SettingsWindowTest, ShortcutCaptureStoresTheChordAndTheResetAsksFirst) {
  using shortcuts::Key;
  using shortcuts::ShortcutAction;
  app_->toolbar.settings_window_open = true;
  carry(sr::SelectTab{sw::SettingsTab::Shortcuts});
  // The click starts a capture for this one action; the next presses are then taken as its chord
  // instead of running a shortcut.
  carry(sr::ClickShortcutBox{ShortcutAction::QuickMark});
  EXPECT_TRUE(shortcut_capture_running(*app_)) << "the window's shortcuts stay quiet";
  app_->ui_state.dirty_ui_keys.clear();
  // The press list holds the Shift key itself as well as K. Shift alone is not taken as the chord:
  // it counts as a modifier of K, and the stored label is "Shift+K".
  capture_shortcut_presses(*app_, {Key::ShiftLeft, Key::K}, shortcuts::Modifiers{.shift = true});
  EXPECT_FALSE(shortcut_capture_running(*app_));
  EXPECT_EQ(app_->settings.shortcuts.binding_for(ShortcutAction::QuickMark)->label(), "Shift+K");
  EXPECT_EQ(app_->ui_state.dirty_ui_keys.count("shortcut-settings"), 1u);

  // A refused chord changes nothing and marks nothing.
  app_->ui_state.dirty_ui_keys.clear();
  carry(sr::ClickShortcutBox{ShortcutAction::QuickMark});
  // A plain E is refused for this action: the refusal is kept in the page's conflict for display,
  // and the binding from above stays.
  capture_shortcut_presses(*app_, {Key::E}, shortcuts::Modifiers{});
  EXPECT_TRUE(app_->settings_window.window.shortcut_page.conflict.has_value());
  EXPECT_TRUE(app_->ui_state.dirty_ui_keys.empty());

  // Leaving the page ends a capture and the refusal; the status line stays.
  carry(sr::ClickShortcutBox{ShortcutAction::QuickMark});
  carry(sr::SelectTab{sw::SettingsTab::General});
  EXPECT_FALSE(app_->settings_window.window.shortcut_page.capture);
  EXPECT_FALSE(app_->settings_window.window.shortcut_page.conflict);

  carry(sr::ResetShortcuts{});
  ASSERT_TRUE(app_->modals.confirmation.has_value());
  EXPECT_TRUE(app_->modals.confirmation->destructive);
  // Holds because of the Shift+K stored earlier in this test; without that change the settings
  // would already equal the defaults.
  EXPECT_NE(app_->settings.shortcuts, shortcuts::ShortcutSettings::defaults()) << "nothing before the answer";
  confirm_pending_action(*app_);
  EXPECT_EQ(app_->settings.shortcuts, shortcuts::ShortcutSettings::defaults());
  // The marks were cleared before the refused chord, which added none, so this one comes from the
  // confirmed reset.
  EXPECT_EQ(app_->ui_state.dirty_ui_keys.count("shortcut-settings"), 1u);
  EXPECT_TRUE(app_->settings_window.window.shortcut_page.status.has_value());
}

TEST_F(SettingsWindowTest, ThemePagePicksSizesAndTheSaveAsAndDeleteDialogs) {
  // Switched on first, so that picking a theme by hand has something to end.
  settings().auto_theme_enabled = true;
  clean();
  carry(sr::PickTheme{"晨雾"});
  EXPECT_FALSE(settings().auto_theme_enabled) << "a theme picked by hand ends automatic switching";
  EXPECT_EQ(settings().theme_preset, "晨雾");
  EXPECT_TRUE(app_->theme.theme.is_light);
  EXPECT_TRUE(dirty());

  // Most values are stored as given. An unknown list layout is not kept: "odd" is stored as
  // "list".
  const struct {
    sw::SettingsChoice which;
    std::string value;
    std::string Kv::*field;
    std::string stored;
  } choices[] = {
      {sw::SettingsChoice::ListLayout, "grid", &Kv::list_layout, "grid"},
      {sw::SettingsChoice::ListLayout, "odd", &Kv::list_layout, "list"},
      {sw::SettingsChoice::GridColourMode, "fixed", &Kv::grid_waveform_color_mode, "fixed"},
      {sw::SettingsChoice::ThemeFont, "DejaVu Sans", &Kv::theme_font, "DejaVu Sans"},
      {sw::SettingsChoice::AutoDarkPreset, "森林幽绿", &Kv::auto_theme_dark_preset, "森林幽绿"},
  };
  for (const auto& c : choices) {
    clean();
    carry(sr::SetChoice{c.which, c.value});
    EXPECT_EQ(settings().*c.field, c.stored) << c.value;
    EXPECT_TRUE(dirty()) << c.value;
  }
  carry(sr::SetSwitch{sw::SettingsSwitch::GridHoverAutoplay, false});
  EXPECT_FALSE(settings().grid_hover_autoplay);
  carry(sr::SetFontSize{2});
  EXPECT_EQ(settings().font_size, 2u);
  carry(sr::SetFontSize{7});
  EXPECT_EQ(settings().font_size, 2u) << "at most large";

  // Save-as proposes "<theme> 副本" in the window's language (a built-in theme's name is
  // translated too); a blank name is refused and the dialog stays open.
  const std::string language = i18n::current_language();
  // Each opening works out the proposal afresh in the language set at that moment, even though the
  // dialog from the previous pass was never closed. Theme name and suffix are both translated, so
  // the stored "晨雾" is proposed as "Morning Mist copy" in English.
  for (const auto& [code, proposed] : {std::pair{"ja", "朝霧 コピー"}, std::pair{"en", "Morning Mist copy"}}) {
    i18n::set_language(code);
    carry(sr::RunThemeAction{sw::ThemeAction::SaveAs});
    EXPECT_EQ(app_->settings_window.window.theme_save_as_name, proposed);
  }
  i18n::set_language(language);
  carry(sr::RunThemeAction{sw::ThemeAction::SaveAs});
  // A reference into the application, so the checks below see what each later request changes.
  auto& window = app_->settings_window.window;
  ASSERT_TRUE(window.theme_save_as_open);
  EXPECT_EQ(window.theme_save_as_name, i18n::translate("晨雾") + " " + i18n::translate("副本"));
  carry(sr::EditThemeSaveAsName{"   "});
  // The name is only spaces and counts as empty. The dialog stays open with the reason in the
  // theme notice, so a proper name can be given without starting over.
  carry(sr::ConfirmThemeDialog{});
  EXPECT_TRUE(window.theme_save_as_open);
  ASSERT_TRUE(app_->theme.theme_notice.has_value());
  EXPECT_NE(app_->theme.theme_notice->find(i18n::translate("主题名称不能为空")), std::string::npos);
  carry(sr::EditThemeSaveAsName{"Studio Night"});
  carry(sr::ConfirmThemeDialog{});
  EXPECT_FALSE(window.theme_save_as_open);
  // Saving also selects the new theme, and the deletion below relies on that: it takes the current
  // theme.
  EXPECT_EQ(settings().theme_preset, "Studio Night");

  // Delete asks in its dialog, then falls back to a built-in preset.
  carry(sr::RunThemeAction{sw::ThemeAction::Delete});
  ASSERT_TRUE(window.theme_delete_open);
  // The name is noted when the dialog opens and emptied again once the deletion is confirmed.
  EXPECT_EQ(window.theme_delete_name, "Studio Night");
  carry(sr::ConfirmThemeDialog{});
  EXPECT_FALSE(window.theme_delete_open);
  EXPECT_TRUE(window.theme_delete_name.empty());
  // Which built-in preset takes over is left open here; it only must not be the deleted theme. The
  // list check after it shows that the theme itself is gone and not merely deselected.
  EXPECT_NE(settings().theme_preset, "Studio Night");
  EXPECT_TRUE(theme_page_data(*app_).custom_theme_names.empty());

  // The editor entered: the window closes in the same frame.
  app_->toolbar.settings_window_open = true;
  carry(sr::RunThemeAction{sw::ThemeAction::EnterEditor});
  EXPECT_FALSE(app_->toolbar.settings_window_open);
  EXPECT_TRUE(app_->theme.editor.open);
}

// Entering the editor from the theme page shows its mode as the search field's hint, and
// only as the hint: the field's text stays the user's, so Enter searches for nothing new
// and the history gains nothing; finishing gives the field its own hint back.
TEST_F(SettingsWindowTest, TheEditorsSearchHintNeverBecomesSearchText) {
  const std::string hint = i18n::translate("高级搜索模式");
  app_->theme.style_registry =
      std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app_->theme.theme));
  // Run with an empty field, where the hint is what the user sees, and with "boom", which the hint
  // must not replace.
  for (const std::string committed : {"", "boom"}) {
    // The committed text and the field's text start out equal, so Enter has nothing new to search
    // for. History, deferred search and loading flag are reset so the second pass does not inherit
    // them from the first.
    app_->list.search_text = committed;
    app_->list.search_input = committed;
    app_->list.search_history.clear();
    app_->road.deferred_search_at.reset();
    app_->list.page_loading = false;
    carry(sr::RunThemeAction{sw::ThemeAction::EnterEditor});
    ASSERT_TRUE(app_->theme.editor.open);
    EXPECT_EQ(toolbar_state_of(*app_).search_hint, hint);
    EXPECT_EQ(app_->list.search_input, committed);
    FrameContext ctx = context();
    // Stands for Enter in the search field while the hint is showing. If the hint were taken as
    // input, it would turn up in search_text or in the history.
    carry_out_toolbar_request(*app_, ctx, requests::SubmitSearch{});
    EXPECT_EQ(app_->list.search_text, committed) << "Enter ran no search for the hint";
    for (const auto& entry : app_->list.search_history) EXPECT_NE(entry, hint);
    // Also closes the editor for the next pass, which enters it again and expects its hint to
    // appear anew.
    finish_theme_editor(*app_);
    EXPECT_FALSE(app_->theme.editor.open);
    EXPECT_EQ(toolbar_state_of(*app_).search_hint, "");
    EXPECT_EQ(app_->list.search_input, committed);
  }
}

// The logo is drawn once per pixel size through the window's upload; none headless.
TEST_F(SettingsWindowTest, TheProductLogoIsDrawnOncePerPixelSize) {
  // The 0 from a missing upload is not remembered: the same size gets a real texture below once
  // the hook is set.
  EXPECT_EQ(product_logo_texture(*app_, 72, 1), 0u) << "no upload, no texture";
  std::vector<std::uint32_t> sides;
  std::vector<list_engine::TextureHandle> released;
  bool opaque_centre = false;
  app_->artwork_crop.texture_hooks.upload = [&](const list_engine::CoverImage& image, const std::string&) {
    // A picture that is not square is recorded as 0, so comparing the sides later also checks the
    // shape.
    sides.push_back(image.width == image.height ? image.width : 0);
    // Four bytes per pixel, row by row, with alpha as the fourth. For a side of 72 the centre
    // pixel starts at (36 * 72 + 36) * 4 = 10512 and its alpha is byte 10515.
    const std::size_t centre = (std::size_t{image.height / 2} * image.width + image.width / 2) * 4;
    opaque_centre = image.pixels.size() > centre + 3 && image.pixels[centre + 3] == 255;
    // The side was added just before, so the handles count up from 101 and tell which upload a
    // returned texture came from.
    return static_cast<list_engine::TextureHandle>(100 + sides.size());
  };
  app_->artwork_crop.texture_hooks.release = [&](list_engine::TextureHandle t) { released.push_back(t); };
  EXPECT_EQ(product_logo_texture(*app_, 72, 1), 101u);
  EXPECT_EQ(product_logo_texture(*app_, 72, 1), 101u);
  // Size times scale gives the pixels: 72 at scale 2 is drawn anew at 144. Only one texture is
  // held, so 101 is released when 102 replaces it.
  EXPECT_EQ(product_logo_texture(*app_, 72, 2), 102u);
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{72, 144}));
  EXPECT_EQ(released, (std::vector<list_engine::TextureHandle>{101}));
  EXPECT_TRUE(opaque_centre) << "the tile is painted";
  // The hooks capture this test's local variables by reference. They are removed while those still
  // exist, so a texture released during teardown cannot write to them.
  app_->artwork_crop.texture_hooks = {};
}

}  // namespace
}  // namespace quillmar::app
