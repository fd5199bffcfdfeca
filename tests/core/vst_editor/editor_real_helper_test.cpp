// Editor sessions with the real helper showing the tests' gain in its X11 window, on an
// Xvfb of the test's own (no window manager): the window opens, closing it writes the
// plug-in's state into the slot, and a helper that cannot open reports its own error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/runtime/process_utils.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/core/vst_editor/editor_session_support.h"
#include "tests/support/xvfb.h"

namespace quillmar::vst_editor_test {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* OTHER_STATE = "AAAAAAAA4D8=";    // the gain at 0.5

class EditorRealHelperTest : public EditorSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorSessionTest::SetUp());
    x_server_ = std::make_unique<quillmar::testing::VirtualXServer>();
    ::setenv("DISPLAY", x_server_->display_name().c_str(), 1);
    // The server ends with its last client; one that waits for a window that never comes
    // keeps it up between two helpers.
    process_utils::Command keeper("xdotool");
    keeper.args({"search", "--sync", "--name", "quillmar-test-keeps-the-server-up"});
    auto kept = process_utils::spawn(keeper, process_utils::Stdio::Null, process_utils::Stdio::Null,
                                     process_utils::Stdio::Null);
    ASSERT_TRUE(kept) << kept.error();
    keeper_.emplace(std::move(*kept));
    other_children_ = quillmar::testing::child_processes();
    build_app(quillmar::testing::test_plugin_host());
  }
  void TearDown() override {
    EditorSessionTest::TearDown();
    if (keeper_) (void)keeper_->kill();
    keeper_.reset();
    x_server_.reset();
    ::unsetenv("DISPLAY");
  }
  void add_slot(const std::string& id, std::optional<std::string> state) {
    dsp_rack_commands::DspRackSlotDto slot;
    slot.id = id;
    slot.plugin_id = PLUGIN_ID;
    slot.plugin_path = quillmar::testing::test_plugin_bundle("qm_gain").string();
    slot.display_name = PLUGIN_NAME;
    slot.state_base64 = std::move(state);
    ASSERT_TRUE(dsp_rack_commands::dsp_rack_insert_slot(slot, std::nullopt, rack_));
  }
  std::optional<std::string> slot_state(const std::string& id) {
    const auto state = rack_->copy_state();
    for (const auto& s : state->slots) {
      if (s.id == id) return s.state_base64;
    }
    return std::nullopt;
  }

  // xdotool on the test's display; its standard output.
  std::string xdotool(const std::vector<std::string>& args) {
    process_utils::Command command("xdotool");
    command.args(args);
    auto ran = process_utils::run_command(command);
    EXPECT_TRUE(ran && ran->exit_code == 0) << "xdotool " << args.front();
    return ran ? ran->stdout_text : std::string();
  }
  // The editor window of the one helper running, and its size.
  struct EditorWindow {
    std::string id;
    int width = 0;
    int height = 0;
  };
  EditorWindow editor_window() {
    const auto helpers = helper_children();
    EXPECT_EQ(helpers.size(), 1u);
    if (helpers.empty()) return {};
    EditorWindow window;
    const auto found = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(helpers[0])});
    window.id = found.substr(0, found.find('\n'));
    for (const auto& line : split_lines(xdotool({"getwindowgeometry", "--shell", window.id}))) {
      if (line.starts_with("WIDTH=")) window.width = std::stoi(line.substr(6));
      if (line.starts_with("HEIGHT=")) window.height = std::stoi(line.substr(7));
    }
    return window;
  }
  void click(const EditorWindow& window, int x, int y) {
    (void)xdotool({"mousemove", "--window", window.id, std::to_string(x), std::to_string(y), "click", "1"});
  }

  std::unique_ptr<quillmar::testing::VirtualXServer> x_server_;
  std::optional<process_utils::ChildProcess> keeper_;
};

TEST_F(EditorRealHelperTest, ASlotEditorOpensAndItsCloseStoresThePluginsState) {
  add_slot("slot-1", std::string(HALVING_STATE));
  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::string("slot-1")));
  const auto opened = next_status();
  EXPECT_EQ(opened["action"], "open");
  ASSERT_EQ(opened["status"], "success") << opened.dump();
  EXPECT_EQ(opened["slotId"], "slot-1");
  // Something else changes the slot meanwhile; the editor's close reports what it restored.
  ASSERT_TRUE(rack_->set_slot_state_base64("slot-1", std::string(OTHER_STATE)));
  dsp_rack_commands::dsp_rack_close_editors(*bridge_);
  const auto closed = next_status();
  EXPECT_EQ(closed["action"], "close");
  EXPECT_EQ(slot_state("slot-1"), std::optional<std::string>(HALVING_STATE));
  EXPECT_EQ(helper_children(), std::vector<pid_t>{}) << "the helper is reaped before close";
}

// What a closing program does: its editors asked to close, their readers waited for. The
// reader counts until it has ended, its session gone, its helper reaped and the slot holding
// the state the helper handed over on its way out.
TEST_F(EditorRealHelperTest, AClosingProgramWaitsForItsEditorsReaders) {
  add_slot("slot-1", std::string(HALVING_STATE));
  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::string("slot-1")));
  ASSERT_EQ(next_status()["status"], "success");
  EXPECT_FALSE(bridge_->wait_for_readers(std::chrono::milliseconds(0))) << "the open editor's reader runs";
  ASSERT_TRUE(rack_->set_slot_state_base64("slot-1", std::string(OTHER_STATE)));
  bridge_->close_all_editors();
  ASSERT_TRUE(bridge_->wait_for_readers(std::chrono::seconds(20)));
  EXPECT_EQ(bridge_->session_count(), 0u);
  EXPECT_EQ(helper_children(), std::vector<pid_t>{});
  EXPECT_EQ(slot_state("slot-1"), std::optional<std::string>(HALVING_STATE));
}

TEST_F(EditorRealHelperTest, AFileEditorOpensOnTheTargetAndASlotEditorClosesIt) {
  ASSERT_TRUE(open_editor(std::string("asset-1"), std::string("/sounds/door.wav"), std::nullopt));
  ASSERT_EQ(next_status()["status"], "success");
  add_slot("slot-1", std::nullopt);
  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::string("slot-1")));
  const auto seen = statuses_until("close", "success");
  EXPECT_EQ(seen.back()["slotId"], nullptr) << "the file editor closed for the slot's";
  EXPECT_EQ(seen.back()["targetPath"], "asset-1");
  EXPECT_EQ(bridge_->session_count(), 1u);
}

// The user moves the gain in its view, then presses Preview, Preview again and Render in
// the real window: the tone plays through the gain with that edit on the fake device,
// then stops, then renders to a temporary file.
TEST_F(EditorRealHelperTest, TheWindowsButtonsPreviewAndRenderTheTargetThroughThePlugin) {
  const auto tone = dir_.path() / "tone.wav";
  quillmar::testing::audio_files::write_pcm16_wav(tone, 3 * 48000, 2);
  ASSERT_TRUE(open_editor(std::string("asset-tone"), tone.string(), std::nullopt));
  ASSERT_EQ(next_status()["status"], "success");
  const auto window = editor_window();
  ASSERT_GT(window.height, 62);
  const int button_row = window.height - 16;  // the control bar's buttons, Preview on the left
  // A click a quarter across the gain's 320-wide view (below the 30-high title strip)
  // moves its gain to 0.25: an edit the preview carries.
  click(window, 80, 80);

  click(window, 30, button_row);
  const auto started = statuses_until("preview", "success");
  ASSERT_FALSE(started.empty());
  ASSERT_EQ(started.back()["status"], "success");
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    host_->render(1);
    return host_->recorded().samples.size() > 48000;
  }));
  float peak = 0.0f;
  for (float sample : host_->recorded().samples) peak = std::max(peak, std::fabs(sample));
  EXPECT_NEAR(peak, 0.5f * 12037.0f / 32768.0f, 0.01f) << "the device gets the gain's output with the editor's edit";
  EXPECT_TRUE(bridge_->active_preview_request_id());

  click(window, 30, button_row);  // previewStop
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return !bridge_->preview(); }));

  click(window, window.width - 40, button_row);
  const auto rendered = statuses_until("render", "success");
  ASSERT_FALSE(rendered.empty());
  EXPECT_EQ(rendered.back()["temporary"], true);
  const std::filesystem::path output(rendered.back()["outputPath"].get<std::string>());
  EXPECT_TRUE(std::filesystem::is_regular_file(output));
  std::filesystem::remove(output);
}

TEST_F(EditorRealHelperTest, AHelperThatCannotOpenReportsItsError) {
  VstPluginInput broken;
  broken.id = "vst3:00000000000000000000000000000002";
  broken.format = "vst3";
  broken.path = (stand_in_dir_.path() / "missing.vst3").string();
  broken.name = "Missing";
  broken.scan_status = "ok";
  ASSERT_TRUE(catalogue_->upsert_vst_plugin(broken));
  ASSERT_TRUE(dsp_rack_commands::plugin_open_editor_resolved(broken.id, std::nullopt, std::nullopt, std::nullopt, app_,
                                                             *catalogue_, *target_));
  const auto failed = next_status();
  EXPECT_EQ(failed["action"], "open");
  EXPECT_EQ(failed["status"], "error");
  EXPECT_FALSE(failed["error"].get<std::string>().empty());
  EXPECT_NE(failed["error"], dsp_rack_commands::VST_EDITOR_FAILED_TO_OPEN) << "the helper's own text";
  EXPECT_EQ(next_status()["action"], "close");
}

}  // namespace
}  // namespace quillmar::vst_editor_test
