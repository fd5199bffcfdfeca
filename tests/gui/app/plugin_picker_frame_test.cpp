// The plug-in picker and the VST page over the real backend: a catalogue scanned from the
// test bundles with the real plug-in host, the picker drawn headless, its scan, insert and
// open choices, and how it closes; the editor requests and the rack's opening.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/db/global_db.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "gui/app/background_job_polls.h"
#include "gui/app/closing_click.h"
#include "gui/app/dsp_rack_panel.h"
#include "gui/app/frame_dialogs.h"
#include "gui/app/inspector_column.h"
#include "gui/app/plugin_picker_actions.h"
#include "gui/app/settings_vst_page.h"
#include "gui/app/settings_window.h"
#include "gui/i18n/i18n.h"
#include "gui/style/style_registry.h"
#include "tests/gui/app/event_app_support.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/test_env.h"
#include "tests/support/test_plugin_paths.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::Script;

using quillmar::testing::NoRequests;

class PluginPickerFrameTest : public testing::EventAppTest {
 protected:
  void SetUp() override { build_with_helper(quillmar::testing::test_plugin_host()); }

  void build_with_helper(std::optional<fs::path> helper) {
    backend::BackendOptions options = default_options();
    const fs::path catalogue = catalogue_dir_.path() / "catalogue.db";
    options.open_global_db = [catalogue] { return GlobalDb::open_at(catalogue); };
    options.plugin_host = [helper] { return helper; };
    build_app(std::move(options));
    app_->theme.theme = theme::Theme::load_preset("morning-mist");
    app_->theme.style_registry =
        std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app_->theme.theme));
  }

  quillmar::testing::Frame<NoRequests> draw_picker(const Script& script = {}) {
    return harness_.draw<NoRequests>(
        [this](const int&, NoRequests&) {
          FrameContext ctx = context();
          draw_plugin_picker_step(*app_, ctx);
        },
        0, script);
  }

  // Two of the test bundles, named as the scan's roots.
  std::vector<std::string> folders() const {
    return {quillmar::testing::test_plugin_bundle("qm_gain").string(), quillmar::testing::test_plugin_bundle("qm_multi").string()};
  }

  // Scans the test bundles and waits for the answer (the picker is not drawn meanwhile).
  void scan_catalogue() {
    ASSERT_TRUE(start_plugin_scan(*app_, folders()));
    std::optional<plugin_picker::ScanAnswer> answer;
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return (answer = take_plugin_scan_answer(*app_)).has_value(); },
                                              std::chrono::seconds(60)));
    ASSERT_TRUE(*answer) << answer->error();
    refresh_plugins(*app_);
    ASSERT_FALSE(app_->plugins.plugin_list.empty());
  }

  void open_picker(bool insert) {
    app_->plugins.picker_open = true;
    app_->plugins.picker_insert_mode = insert;
    app_->plugins.picker_anchor.reset();
  }

  // The first plug-in row's centre (rows are the only items named by a plug-in's name).
  std::optional<ImVec2> row_of(const quillmar::testing::Drawing& frame, const std::string& name) {
    const auto* text = frame.text(name);
    if (text == nullptr) return std::nullopt;
    return ImVec2(text->bounds.min.x + 4, (text->bounds.min.y + text->bounds.max.y) * 0.5f);
  }

  quillmar::testing::EnglishInterface english_;
  quillmar::testing::TempDir plugins_;
  quillmar::testing::TempDir catalogue_dir_;
  quillmar::testing::FrameHarness harness_;
};

TEST_F(PluginPickerFrameTest, ScanFromThePickerShowsProgressAndReloadsTheList) {
  open_picker(false);
  app_->plugins.plugin_list_loaded = true;  // an empty catalogue, known
  const auto before = draw_picker();
  EXPECT_TRUE(before.text(i18n::translate("暂无缓存插件")) != nullptr) << before.all_text();
  // The picker's own button scans the default folders: the test scans the bundles' folder
  // the same way, through the shared receiver, and the picker takes the answer.
  ASSERT_TRUE(start_plugin_scan(*app_, folders()));
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    frame();  // the progress events reach the slot
    draw_picker();
    return !app_->plugins.scan_task;
  }, std::chrono::seconds(60)));
  EXPECT_FALSE(app_->plugins.plugin_list.empty());
  EXPECT_EQ(app_->plugin_editor.plugin_notice,
            i18n::tf("扫描完成，发现 {} 个插件", {std::to_string(app_->plugins.plugin_list.size())}));
  for (const auto& p : app_->plugins.plugin_list) EXPECT_EQ(p.scan_status, "ok");
  const auto after = draw_picker();
  EXPECT_TRUE(after.text(app_->plugins.plugin_list.front().name) != nullptr);
}

// Without its helper nothing can be scanned or loaded: the picker's empty list says so,
// whole (wrapped in the plug-in column), with the places the window looked in.
class PluginPickerWithoutHelperTest : public PluginPickerFrameTest {
 protected:
  void SetUp() override { build_with_helper(std::nullopt); }
};

TEST_F(PluginPickerWithoutHelperTest, TheEmptyListSaysWhereTheHelperWasLookedFor) {
  check_plugin_host(*app_);
  ASSERT_TRUE(app_->plugins.helper_missing);
  open_picker(false);
  app_->plugins.plugin_list_loaded = true;
  const auto frame = draw_picker();
  // The lines as drawn, joined: a wrapped line loses the space it broke at, and a path
  // longer than the column breaks where it must, so spaces are left out of the comparison.
  const auto without_spaces = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  std::string said;
  for (const auto& t : frame.texts) said += t.text;
  said = without_spaces(said);
  EXPECT_NE(said.find(without_spaces(*app_->plugins.helper_missing)), std::string::npos) << said;
  for (const auto& place : dsp_rack_commands::plugin_host_candidates()) {
    EXPECT_NE(app_->plugins.helper_missing->find(place.string()), std::string::npos) << *app_->plugins.helper_missing;
  }
}

// The Scan button waits without the helper, and its tooltip says why.
TEST_F(PluginPickerWithoutHelperTest, TheScanButtonWaitsAndSaysWhy) {
  open_picker(false);
  app_->plugins.plugin_list_loaded = true;
  const auto first = draw_picker();
  ASSERT_TRUE(app_->plugins.helper_missing) << "looked for when the picker opens";
  const auto* scan = first.item("Scan");
  ASSERT_TRUE(scan != nullptr) << first.all_text();
  EXPECT_TRUE(scan->disabled);
  const auto hovered = draw_picker(Script().move_to(scan->rect.centre()).click(scan->rect.centre()));
  const std::string why = *plugin_host_missing_text(*app_);
  EXPECT_TRUE(hovered.text_containing(why.substr(0, 40)) != nullptr) << hovered.all_text();
  EXPECT_FALSE(app_->plugins.scan_task);
  EXPECT_TRUE(app_->plugins.picker_open);
}

// A double click on a row chooses the plug-in with its first click, which closes the
// picker; its second press acts on nothing the picker covered, and a later click does.
TEST_F(PluginPickerFrameTest, TheSecondClickOfTheChoosingDoubleClickActsOnNothingBehind) {
  auto& p = app_->plugins;
  VstPluginDto row;
  row.id = "vst3:delay";
  row.name = "Delay 100";
  p.plugin_list = {row};
  p.stored_descriptions.assign(1, std::nullopt);
  p.list_keys = plugin_picker::row_keys(p.plugin_list);
  p.plugin_list_loaded = true;
  int behind_clicks = 0;
  const auto draw = [&](const Script& script) {
    return harness_.draw<NoRequests>(
        [&](const int&, NoRequests&) {
          hold_back_closing_click(app_->closing_click);
          // A button where the row is, under the picker (as the rack's Bypass All may be).
          ImGui::SetCursorScreenPos(ImVec2(0, 0));
          if (ImGui::Button("behind", ImVec2(1280, 800))) ++behind_clicks;
          FrameContext ctx = context();
          draw_plugin_picker_step(*app_, ctx);
        },
        0, script);
  };
  open_picker(false);
  const auto shown = draw(Script());
  const auto at = row_of(shown, "Delay 100");
  ASSERT_TRUE(at);
  // A frame between the two clicks, as the window draws one after each.
  draw(Script().click(*at).move_to(*at).click(*at));
  EXPECT_FALSE(app_->plugins.picker_open);
  ASSERT_TRUE(app_->plugin_editor.vst_editor_opening);
  EXPECT_EQ(behind_clicks, 0) << "the second click reached what the picker covered";
  draw(Script().click(*at));
  EXPECT_EQ(behind_clicks, 1) << "a click of its own reaches it";
}

TEST_F(PluginPickerFrameTest, FooterShowsTheRunningScansProgress) {
  scan_catalogue();
  open_picker(false);
  // A scan whose answer has not come: the footer reads the latest progress.
  auto [tx, rx] = backend::answer_once<plugin_picker::ScanAnswer>();
  app_->plugins.scan_task = std::move(rx);
  emit(std::string(app_runtime::EVENT_PLUGIN_SCAN_PROGRESS),
       nlohmann::json{{"job_id", "j"}, {"current_path", "/a/b/Foo.vst3"}, {"scanned", 3}, {"total", 12}});
  frame();
  const auto shown = draw_picker();
  // (The harness's font draws "…" as "?".)
  EXPECT_TRUE(shown.text_containing("3/12 plug-ins scanned: Foo.vst3") != nullptr) << shown.all_text();
  const auto* scan_button = shown.item("Scanning?");
  ASSERT_TRUE(scan_button != nullptr) << shown.all_text();
  EXPECT_TRUE(scan_button->disabled);
  (void)tx.send(plugin_picker::ScanAnswer(0));
  draw_picker();
  EXPECT_EQ(app_->plugin_editor.plugin_notice, i18n::tf("扫描完成，发现 {} 个插件", {"0"}));
}

TEST_F(PluginPickerFrameTest, InsertModeAddsAndSelectsASlotAndRefusesASeventeenth) {
  scan_catalogue();
  const VstPluginDto& first = app_->plugins.plugin_list.front();
  for (int i = 0; i < 16; ++i) {
    open_picker(true);
    const auto shown = draw_picker();
    const auto row = row_of(shown, first.name);
    ASSERT_TRUE(row) << "no row " << first.name;
    draw_picker(Script().click(*row));
    ASSERT_FALSE(app_->plugins.picker_open) << i << ": " << app_->plugin_editor.plugin_notice.value_or("");
    EXPECT_FALSE(app_->plugins.picker_insert_mode);
    EXPECT_EQ(app_->plugin_editor.rack_status_text, i18n::tf("已添加：{}", {first.name}));
  }
  const auto state = dsp_rack_commands::dsp_rack_get_state(app_->backend->core().dsp_rack);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->slots.size(), 16u);
  EXPECT_EQ(app_->polls.rack.data.selected_slot_id, state->slots.back().id);
  ASSERT_TRUE(app_->polls.rack.data.state);
  EXPECT_EQ(app_->polls.rack.data.state->slots.size(), 16u);
  open_picker(true);
  const auto shown = draw_picker();
  draw_picker(Script().click(*row_of(shown, first.name)));
  EXPECT_TRUE(app_->plugins.picker_open);
  EXPECT_TRUE(app_->plugins.picker_insert_mode);
  ASSERT_TRUE(app_->plugin_editor.plugin_notice);
  EXPECT_TRUE(app_->plugin_editor.plugin_notice->starts_with(i18n::tf("添加 VST 插件失败：{}", {""})));
  EXPECT_EQ(dsp_rack_commands::dsp_rack_get_state(app_->backend->core().dsp_rack)->slots.size(), 16u);
}

TEST_F(PluginPickerFrameTest, OpenModeQueuesTheEditorAndCloses) {
  scan_catalogue();
  open_picker(false);
  app_->plugin_editor.rack_editor_slot_id = "slot-a";
  const VstPluginDto& first = app_->plugins.plugin_list.front();
  const auto shown = draw_picker();
  draw_picker(Script().click(*row_of(shown, first.name)));
  EXPECT_FALSE(app_->plugins.picker_open);
  ASSERT_TRUE(app_->plugin_editor.vst_editor_opening);
  EXPECT_EQ(app_->plugin_editor.vst_editor_opening->plugin_id, first.id);
  EXPECT_FALSE(app_->plugin_editor.vst_editor_opening->slot_id);
  EXPECT_FALSE(app_->plugin_editor.vst_editor_opening->launched);
  EXPECT_EQ(app_->plugin_editor.plugin_notice, i18n::tf("正在打开 {} 插件", {first.name}));
  EXPECT_EQ(app_->plugin_editor.rack_editor_slot_id, std::optional<std::string>("slot-a"));
}

TEST_F(PluginPickerFrameTest, EscapeKeepsInsertModeAnOutsideClickClearsIt) {
  open_picker(true);
  app_->plugins.plugin_list_loaded = true;
  draw_picker();
  draw_picker(Script().key(ImGuiKey_Escape));
  EXPECT_FALSE(app_->plugins.picker_open);
  EXPECT_TRUE(app_->plugins.picker_insert_mode);
  open_picker(true);
  draw_picker();
  draw_picker(Script().click(ImVec2(20, 700)));
  EXPECT_FALSE(app_->plugins.picker_open);
  EXPECT_FALSE(app_->plugins.picker_insert_mode);
  // A click inside the panel keeps it.
  open_picker(true);
  draw_picker();
  draw_picker(Script().click(ImVec2(1280 - 12 - 300, 110 + 8 + 330)));
  EXPECT_TRUE(app_->plugins.picker_open);
}

TEST_F(PluginPickerFrameTest, GroupingWheelAndGroupChoiceMoveTheColumns) {
  // Forty delays and one reverb, listed without a scan.
  auto& p = app_->plugins;
  for (int i = 0; i < 41; ++i) {
    VstPluginDto row;
    row.id = "vst3:" + std::to_string(i);
    row.name = i < 40 ? "Delay " + std::to_string(100 + i) : "Big Reverb";
    row.vendor = i % 2 == 0 ? "Acme" : "Beta";
    p.plugin_list.push_back(row);
  }
  p.stored_descriptions.assign(p.plugin_list.size(), std::nullopt);
  p.list_keys = plugin_picker::row_keys(p.plugin_list);
  p.plugin_list_loaded = true;
  open_picker(false);
  const auto first = draw_picker();
  EXPECT_EQ(p.selected_group, "delay");
  ASSERT_TRUE(first.text("Delay 100") != nullptr);
  EXPECT_TRUE(first.text("Delay 139") == nullptr) << "only the visible rows are built";
  // The wheel over the plug-in column: 40 points a line.
  const auto* row = first.text("Delay 100");
  draw_picker(Script().move_to(ImVec2(row->bounds.min.x + 10, row->bounds.min.y + 5)).wheel(-2));
  EXPECT_FLOAT_EQ(p.list_scroll_offset, 80.0f);
  EXPECT_EQ(p.list_scroll_key, "delay");
  // Another group starts at its top.
  const auto scrolled = draw_picker();
  const auto* reverb = scrolled.item("1  ? Reverb");
  ASSERT_TRUE(reverb != nullptr) << scrolled.all_text();
  draw_picker(Script().click(reverb->rect.centre()));
  EXPECT_EQ(p.selected_group, "reverb");
  draw_picker();
  EXPECT_FLOAT_EQ(p.list_scroll_offset, 0.0f);
  // The vendor grouping selects its first group.
  const auto modes = draw_picker();
  const auto* vendor = modes.item("? Vendor");
  ASSERT_TRUE(vendor != nullptr);
  draw_picker(Script().click(vendor->rect.centre()));
  EXPECT_TRUE(p.group_by_vendor);
  draw_picker();
  EXPECT_EQ(p.selected_group, "acme");
}

TEST_F(PluginPickerFrameTest, EditorRequestsLatestWinsAndThePickersLeavesTheRackSlot) {
  queue_vst_editor_open(*app_, "vst3:a", "A", std::string("slot-1"));
  EXPECT_EQ(app_->plugin_editor.rack_editor_slot_id, std::optional<std::string>("slot-1"));
  EXPECT_EQ(app_->plugin_editor.rack_status_text, i18n::translate("正在打开插件"));
  queue_vst_editor_open(*app_, "vst3:b", "B", std::nullopt);
  EXPECT_EQ(app_->plugin_editor.rack_editor_slot_id, std::optional<std::string>("slot-1"));
  EXPECT_EQ(app_->plugin_editor.rack_editor_plugin_id, std::optional<std::string>("vst3:a"));
  ASSERT_TRUE(app_->plugin_editor.vst_editor_opening);
  EXPECT_EQ(app_->plugin_editor.vst_editor_opening->plugin_id, "vst3:b");
  // Started once: the unknown plug-in is refused by the catalogue and said so.
  start_pending_vst_editor_open(*app_);
  EXPECT_FALSE(app_->plugin_editor.vst_editor_opening);
  ASSERT_TRUE(app_->plugin_editor.plugin_notice);
  EXPECT_TRUE(app_->plugin_editor.plugin_notice->starts_with(i18n::tf("打开 VST 插件失败：{}", {""})));
}

TEST_F(PluginPickerFrameTest, TheOpeningOverlayShowsWhileAnEditorIsBeingOpened) {
  const auto overlay = [&] {
    return harness_.draw<NoRequests>(
        [this](const int&, NoRequests&) {
          FrameContext ctx = context();
          draw_plugin_editor_opening_step(*app_, ctx);
        },
        0);
  };
  EXPECT_TRUE(overlay().text_containing("QM Gain") == nullptr);
  queue_vst_editor_open(*app_, "vst3:gain", "QM Gain", std::nullopt);
  EXPECT_TRUE(overlay().text_containing("QM Gain") != nullptr);
}

TEST_F(PluginPickerFrameTest, EditorTargetClearsAndAnUnknownSoundIsSaidOnce) {
  EXPECT_TRUE(app_->backend->plugins().set_vst_target_path(std::nullopt));
  db::AssetRowDto row;
  row.path = "/nowhere/none.wav";
  app_->list.rows = {row};
  app_->list.selected_index = 0;
  sync_vst_target(*app_);
  EXPECT_EQ(app_->polls.last_vst_target, std::optional<std::string>("/nowhere/none.wav"));
  app_->plugin_editor.plugin_notice.reset();
  sync_vst_target(*app_);  // the same selection: not tried again
  EXPECT_FALSE(app_->plugin_editor.plugin_notice);
}

TEST_F(PluginPickerFrameTest, OpeningTheRackClosesTheFastEffectsPageAndRereadsTheRack) {
  app_->player.fast_fx_page_shown = true;
  app_->polls.rack.data.loaded = true;
  toggle_dsp_rack(*app_);
  EXPECT_TRUE(app_->inspector.dsp_rack_open);
  EXPECT_FALSE(app_->player.fast_fx_page_shown);
  EXPECT_FALSE(app_->polls.rack.data.loaded);
}

TEST_F(PluginPickerFrameTest, VstPageFolderRowScanAndCompletion) {
  app_->settings.settings.vst_plugin_directory = "   ";
  EXPECT_EQ(vst_folder_text(*app_), i18n::translate("系统默认 VST3 目录"));
  app_->settings.settings.vst_plugin_directory = (plugins_.path() / "empty").string();
  fs::create_directories(plugins_.path() / "empty");
  start_vst_page_scan(*app_);
  ASSERT_TRUE(app_->plugins.scan_task);
  EXPECT_EQ(app_->plugins.vst_status, i18n::translate("正在扫描 VST3 插件…"));
  // "默认" during the scan: the setting clears, the scan goes on.
  set_vst_plugin_directory(*app_, std::nullopt);
  EXPECT_EQ(app_->settings.settings.vst_plugin_directory, "");
  EXPECT_EQ(app_->plugins.vst_status, i18n::translate("VST3 插件文件夹已恢复为系统默认目录"));
  EXPECT_TRUE(app_->plugins.scan_task);
  EXPECT_EQ(app_->ui_state.dirty_ui_keys.count("app-settings"), 1u);
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    FrameContext ctx = context();
    poll_vst_page(*app_, ctx);
    return !app_->plugins.scan_task;
  }, std::chrono::seconds(60)));
  EXPECT_EQ(app_->plugins.vst_status, i18n::tf("扫描完成，发现 {} 个插件", {"0"}));
  EXPECT_FALSE(app_->plugins.plugin_list_loaded);
}

}  // namespace
}  // namespace quillmar::app
