// The settings setters over the real backend: each stores its value, reaches its engine and
// marks "app-settings"; a refused value keeps the old one and says why; the folders are
// created (a blank value takes the default); a failed device switch goes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gui/app/settings_setters.h"
#include "gui/i18n/i18n.h"
#include "gui/models/app_settings.h"
#include "tests/gui/app/event_app_support.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;

// The setters mark the same key set that settings_dirty reads, and marks stay until they are
// cleared. A check that nothing was marked therefore needs clear_dirty right before the setter, or
// the mark of an earlier successful call would still be there.
class SettingsSettersTest : public testing::EventAppTest {
 protected:
  bool settings_dirty() const { return app_->ui_state.dirty_ui_keys.count("app-settings") == 1; }
  void clear_dirty() { app_->ui_state.dirty_ui_keys.clear(); }
};

TEST_F(SettingsSettersTest, StretchAlgorithmReachesTheEngineAndAnUnknownNameKeepsTheSetting) {
  // The setter accepts the Chinese display name but stores the id: "变速变调" becomes "varispeed" both
  // in the settings and in what the engine reports.
  set_playback_stretch_algorithm_setting(*app_, "变速变调");
  EXPECT_EQ(app_->settings.settings.playback_stretch_algorithm, "varispeed");
  EXPECT_EQ(app_->backend->preview().current_stretch_algorithm(), "varispeed");
  EXPECT_TRUE(settings_dirty());

  clear_dirty();
  set_playback_stretch_algorithm_setting(*app_, "granular");
  EXPECT_EQ(app_->settings.settings.playback_stretch_algorithm, "varispeed");
  // The inner reason is translated and filled in first, then placed in the outer message, so the
  // refused name shows inside a text that follows the current language.
  EXPECT_EQ(app_->status_message,
            i18n::tf("同步拉伸算法失败: {}", {i18n::tf("不支持的拉伸算法：{}", {"granular"})}));
  EXPECT_FALSE(settings_dirty());

  // Without a backend there is no engine to reach, so the setting stays at "varispeed" although
  // another name is given. This step comes last because nothing after it in the test may use the
  // backend.
  app_->backend.reset();
  set_playback_stretch_algorithm_setting(*app_, "pitch-preserving");
  EXPECT_EQ(app_->status_message, i18n::tf("同步拉伸算法失败: {}", {i18n::translate("播放后端不可用")}));
  EXPECT_EQ(app_->settings.settings.playback_stretch_algorithm, "varispeed");
}

TEST_F(SettingsSettersTest, FolderSettersCreateTheFolderAndFallBackToTheDefaultOnBlank) {
  // One row per folder setter, so all three go through the same steps. The member pointers pick
  // the setting and the status line belonging to that setter; failure is a pattern whose {} takes
  // the reason.
  struct Member {
    void (*set)(QuillmarApp&, const std::optional<std::string>&);
    std::string sidebar_tree::AppSettingsKv::*field;
    std::optional<std::string> SettingsSetterArea::*status;
    std::string (*default_folder)();
    const char* success;
    const char* failure;
  };
  const Member members[] = {
      {set_rec_directory_setting, &sidebar_tree::AppSettingsKv::rec_directory, &SettingsSetterArea::rec_directory_status,
       sidebar_tree::default_rec_directory, "内录文件夹已更新", "创建内录文件夹失败：{}"},
      {set_render_directory_setting, &sidebar_tree::AppSettingsKv::render_directory,
       &SettingsSetterArea::render_directory_status, sidebar_tree::default_render_directory, "渲染文件夹已更新",
       "创建渲染文件夹失败：{}"},
      {set_daw_drag_directory_setting, &sidebar_tree::AppSettingsKv::daw_drag_directory,
       &SettingsSetterArea::daw_drag_directory_status, sidebar_tree::default_daw_drag_directory, "音频传输文件夹已更新",
       "创建音频传输文件夹失败：{}"},
  };
  // A plain file where a parent folder is needed, so creating "a-file/below" fails without relying
  // on permissions. The temporary stream closes at the end of its statement, which puts the file
  // on disk before the loop.
  const fs::path blocker = home_.home() / "a-file";
  std::ofstream(blocker) << "x";
  int n = 0;
  for (const Member& m : members) {
    SCOPED_TRACE(n);
    // n++ gives each setter a path of its own (chosen/0/deep, chosen/1/deep, chosen/2/deep), so a
    // folder made in an earlier pass cannot satisfy the check.
    const fs::path chosen = home_.home() / "chosen" / std::to_string(n++) / "deep";
    clear_dirty();
    // The blanks around the path are cut off before use: the stored value is compared with the
    // bare path.
    m.set(*app_, "  " + chosen.string() + " ");
    EXPECT_TRUE(fs::is_directory(chosen)) << "created with its parents";
    EXPECT_EQ(app_->settings.settings.*m.field, chosen.string());
    EXPECT_EQ(app_->settings_setters.*m.status, i18n::translate(m.success));
    EXPECT_TRUE(settings_dirty());

    m.set(*app_, "   ");
    EXPECT_EQ(app_->settings.settings.*m.field, m.default_folder()) << "blank stores the default's full path";
    EXPECT_TRUE(fs::is_directory(m.default_folder()));

    clear_dirty();
    m.set(*app_, (blocker / "below").string());
    EXPECT_EQ(app_->settings.settings.*m.field, m.default_folder()) << "a failure changes nothing";
    ASSERT_TRUE(app_->settings_setters.*m.status);
    // rfind at position 0 is a prefix test. An empty reason leaves just the fixed text before it,
    // as the wording of the real reason is not pinned down here.
    EXPECT_EQ((app_->settings_setters.*m.status)->rfind(i18n::tf(m.failure, {""}), 0), 0U);
    EXPECT_FALSE(settings_dirty());
  }
}

TEST_F(SettingsSettersTest, RememberingTheSessionOffDropsItsKeyAndPendingRestores) {
  app_->ui_state.dirty_ui_keys.insert("library-session-state");
  // An empty selection is enough: only its presence is checked afterwards.
  app_->road.pending_import_selection = PendingImportSelection{};
  set_remember_session_state_setting(*app_, false);
  EXPECT_FALSE(app_->settings.settings.remember_session_state);
  EXPECT_EQ(app_->ui_state.dirty_ui_keys.count("library-session-state"), 0U);
  EXPECT_FALSE(app_->road.pending_import_selection);
  EXPECT_TRUE(settings_dirty());

  set_remember_session_state_setting(*app_, true);
  EXPECT_EQ(app_->ui_state.dirty_ui_keys.count("library-session-state"), 1U);
}

TEST_F(SettingsSettersTest, AFailedDeviceSwitchGoesBackToThePreviousDeviceAndStoresIt) {
  app_->settings.settings.audio_output_device_id = "New Device";
  // The settings already name the new device while the switch runs; this field holds the one a
  // failure returns to.
  app_->settings_setters.previous_device_id = "Old Device";
  auto [tx, rx] = backend::answer_once<Result<void>>();
  app_->jobs.device_switch_rx = std::move(rx);
  FrameContext frame = context();
  poll_device_switch(*app_, frame);
  EXPECT_TRUE(app_->jobs.device_switch_rx) << "no answer yet: kept";

  backend::deliver(tx, Result<void>(std::unexpected(std::string("device gone"))));
  poll_device_switch(*app_, frame);
  EXPECT_FALSE(app_->jobs.device_switch_rx);
  EXPECT_EQ(app_->settings.settings.audio_output_device_id, "Old Device");
  EXPECT_EQ(app_->status_message, i18n::tf("切换输出设备失败: {}", {"device gone"}));
  EXPECT_TRUE(settings_dirty());

  // A worker that ended without an answer reads as a failure with its own text.
  {
    // lost_tx is destroyed at the end of this scope, before the next poll, and that is what the
    // receiver sees as a job lost without an answer. The earlier tx was still alive, so its job
    // was kept waiting.
    auto [lost_tx, lost_rx] = backend::answer_once<Result<void>>();
    app_->jobs.device_switch_rx = std::move(lost_rx);
  }
  app_->settings_setters.previous_device_id.reset();
  poll_device_switch(*app_, frame);
  EXPECT_EQ(app_->settings.settings.audio_output_device_id, "") << "the system default";
  EXPECT_EQ(app_->status_message, i18n::tf("切换输出设备失败: {}", {i18n::translate("输出设备迁移后台任务意外中断。")}));
}

// A key held on the instrument keyboard comes up when the output moves to another device
// (the instruments start afresh there); choosing the device in use again keeps it held.
TEST_F(SettingsSettersTest, ADeviceChangeReleasesTheKeyboardsHeldKeys) {
  auto held = [&] { return std::ranges::count(app_->synth_keyboard.keys, true); };
  app_->settings.settings.audio_output_device_id = "Desk";
  app_->synth_keyboard.keys[3] = true;
  app_->synth_keyboard.window_open = true;
  // The name is trimmed before the comparison, so " Desk " counts as the device in use and no key
  // is released.
  set_audio_output_device(*app_, std::string(" Desk "));
  EXPECT_EQ(held(), 1) << "the same device";
  set_audio_output_device(*app_, std::string("Studio"));
  EXPECT_EQ(held(), 0) << "another device";
  EXPECT_TRUE(app_->synth_keyboard.window_open) << "the keyboard stays open";

  app_->synth_keyboard.keys[5] = true;
  // A reset also goes through the device comparison: from "Studio" to the system default is a
  // change, while the second reset finds the system default already set and leaves key 5 held.
  reset_app_settings(*app_);
  EXPECT_EQ(held(), 0) << "the defaults' system device after Studio";
  app_->synth_keyboard.keys[5] = true;
  reset_app_settings(*app_);
  EXPECT_EQ(held(), 1) << "the system device again";
}

TEST_F(SettingsSettersTest, AConfiguredDeviceMissingFromANewListFallsBackToTheSystemDefault) {
  for (const char* configured : {"abc", ""}) {
    SCOPED_TRACE(configured);
    app_->settings.settings.audio_output_device_id = configured;
    auto [tx, rx] = backend::answer_once<std::vector<playback_engine::OutputDeviceInfo>>();
    app_->jobs.output_devices_rx = std::move(rx);
    poll_output_devices(*app_);
    EXPECT_TRUE(app_->jobs.output_devices_rx) << "no list yet";
    // The list holds only "other". "abc" is not in it and becomes "", while an already empty
    // setting stays empty instead of taking the first device offered.
    backend::deliver(tx, std::vector<playback_engine::OutputDeviceInfo>{{"other", "other", "audiooutput", {}}});
    poll_output_devices(*app_);
    EXPECT_FALSE(app_->jobs.output_devices_rx);
    ASSERT_EQ(app_->player.output_devices.size(), 1U);
    EXPECT_EQ(app_->settings.settings.audio_output_device_id, "");
  }
}

TEST_F(SettingsSettersTest, TheDeviceListIsAskedForOncePerRun) {
  ensure_devices_loaded(*app_);
  ASSERT_TRUE(app_->jobs.output_devices_rx);
  // Dropping the receiver leaves no job in flight, so the second call can only hold back because
  // it remembers that the list was already asked for.
  app_->jobs.output_devices_rx.reset();
  ensure_devices_loaded(*app_);
  EXPECT_FALSE(app_->jobs.output_devices_rx);
}

}  // namespace
}  // namespace quillmar::app
