// The rack panel drawn headless over the real backend, whose plug-in catalogue is scanned
// from the project's test VST3 bundles by the built helper: every button's click is carried
// out through the rack's commands, presets are saved and loaded through the popup, a realtime
// failure is told on the status line (and on the slot whose plug-in failed), and "应用"
// renders the selected sound through the rack, saying what the clean-up silenced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/base/file_handle.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "core/dsp_rack_library/plugin_scan.h"
#include "gui/app/background_job_polls.h"
#include "gui/app/dsp_rack_panel.h"
#include "gui/app/inspector_column.h"
#include "gui/app/plugin_picker_actions.h"
#include "gui/app/settings_window.h"
#include "gui/app/transport_actions.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/app/event_app_support.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/test_plugin_paths.h"

namespace quillmar::app {
namespace {

using quillmar::testing::DrawnItem;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;

using quillmar::testing::NoRequests;

std::optional<std::filesystem::path> test_host() { return quillmar::testing::test_plugin_host(); }

class DspRackPanelTest : public testing::EventAppTest {
 protected:
  void SetUp() override { build_rack_app(test_host); }

  void build_rack_app(dsp_rack_commands::HelperLocator host) {
    auto options = default_options();
    options.open_global_db = [path = home_.home() / "vst_plugins.db"] { return GlobalDb::open_at(path); };
    options.plugin_host = std::move(host);
    build_app(std::move(options));
    app_->theme.theme = theme::Theme::load();
    for (const char* bundle : {"qm_gain", "qm_latency"}) {
      auto rows = dsp_rack_commands::scan_single_plugin_path_with_probe(quillmar::testing::test_plugin_bundle(bundle),
                                                                        false, test_host);
      ASSERT_TRUE(rows) << bundle << ": " << rows.error();
      for (const auto& row : *rows) ASSERT_TRUE(app_->backend->core().global_db->upsert_vst_plugin(row));
    }
    auto listed = app_->backend->preview().vst_plugin_list(std::nullopt, std::string("ok"));
    ASSERT_TRUE(listed && listed->size() >= 2) << "the scan catalogued the gain and the latency";
    plugins_ = *listed;
  }

  std::string plugin_named(const std::string& part) const {
    const auto it = std::ranges::find_if(plugins_, [&](const VstPluginDto& p) { return p.path.find(part) != std::string::npos; });
    return it == plugins_.end() ? std::string() : it->id;
  }

  // One more of the project's test bundles in the catalogue (the others' lists stay as they are);
  // probed, its rows carry the channel counts.
  void catalogue_bundle(const char* bundle, bool probe = false) {
    auto rows = dsp_rack_commands::scan_single_plugin_path_with_probe(quillmar::testing::test_plugin_bundle(bundle),
                                                                      probe, test_host);
    ASSERT_TRUE(rows) << bundle << ": " << rows.error();
    for (const auto& row : *rows) ASSERT_TRUE(app_->backend->core().global_db->upsert_vst_plugin(row));
    auto listed = app_->backend->preview().vst_plugin_list(std::nullopt, std::string("ok"));
    ASSERT_TRUE(listed);
    plugins_ = *listed;
  }
  // Blocks through a realtime state of the rack until its status carries a failure.
  void play_until_failed(dsp_rack_commands::DspRackRealtimeState& output) {
    ASSERT_TRUE(quillmar::testing::wait_until(
        [&] {
          std::vector<float> block(512 * 2, 0.25f);
          output.process_output_block(block, 48000, 2);
          auto status = app_->backend->dsp_rack().realtime_status();
          return status && *status && (*status)->last_error.has_value();
        },
        std::chrono::seconds(20)));
  }

  void add_slots(const std::vector<std::string>& bundles) {
    for (const auto& bundle : bundles) ASSERT_TRUE(app_->backend->dsp_rack_add_slot(plugin_named(bundle)));
  }

  // The shell's poll, then the panel drawn and its action carried out.
  quillmar::testing::Frame<NoRequests> draw(const Script& script = {}) {
    poll();
    return harness_.draw<NoRequests>([this](const int&, NoRequests&) { draw_dsp_rack_panel(*app_); }, 0, script);
  }
  void poll() {
    FrameContext ctx = context();
    poll_rack_panel(*app_, ctx);
  }

  // The items reading `label`, top to bottom (one per row for the row buttons).
  static std::vector<DrawnItem> labelled(const quillmar::testing::Drawing& frame, std::string_view label) {
    std::vector<DrawnItem> out;
    for (const auto& item : frame.items) {
      if (item.label == label) out.push_back(item);
    }
    std::ranges::stable_sort(out, {}, [](const DrawnItem& i) { return i.rect.min.y; });
    return out;
  }
  void click(std::string_view label, std::size_t nth = 0, ImGuiMouseButton button = ImGuiMouseButton_Left) {
    const auto frame = draw();
    const auto items = labelled(frame, label);
    ASSERT_GT(items.size(), nth) << label << " #" << nth << " in:\n" << frame.all_text();
    draw(Script().click(items[nth].rect.centre(), button));
  }

  // With the rack panel open: `path` the selected sound, and "Apply" pressed.
  void apply_to(const std::string& path) {
    db::AssetRowDto row;
    row.path = path;
    app_->list.rows = {row};
    app_->list.selected_index = 0;
    click("Apply");
  }
  // Frames until the render's answer has been taken.
  bool render_answered() {
    return frames_until([&] {
      poll();
      return !app_->polls.rack.render_rx.has_value();
    });
  }

  dsp_rack_commands::DspRackStateDto rack_state() { return *app_->backend->dsp_rack().state(); }
  const std::optional<dsp_rack_commands::DspRackStateDto>& window_copy() { return app_->polls.rack.data.state; }
  const std::string& status() { return app_->plugin_editor.rack_status_text; }

  quillmar::testing::EnglishInterface english_;
  FrameHarness harness_{HarnessOptions{.display_size = ImVec2(420, 800), .add_fonts = {}}};
  std::vector<VstPluginDto> plugins_;
};

TEST_F(DspRackPanelTest, EveryRackButtonIsCarriedOutThroughTheRackCommands) {
  add_slots({"qm_gain", "qm_latency", "qm_gain"});
  toggle_dsp_rack(*app_);
  auto frame = draw();
  ASSERT_TRUE(window_copy());
  EXPECT_NE(frame.text("3/3"), nullptr) << frame.all_text();
  EXPECT_EQ(labelled(frame, "NO PLUGIN").size(), 13u) << "16 rows in all";
  const std::string first = rack_state().slots[0].id;

  click("Live");
  EXPECT_TRUE(rack_state().enabled);
  EXPECT_TRUE(window_copy()->enabled);
  click("Bypass", 1);
  EXPECT_TRUE(rack_state().slots[1].bypassed);
  EXPECT_NE(draw().text("2/3"), nullptr);
  click("Bypass All");
  EXPECT_TRUE(std::ranges::all_of(rack_state().slots, &dsp_rack_commands::DspRackSlotDto::bypassed));
  click("Restore");
  EXPECT_TRUE(std::ranges::none_of(rack_state().slots, &dsp_rack_commands::DspRackSlotDto::bypassed));

  // The monitor button is the row's 24 × 26 item after "Edit".
  frame = draw();
  const auto edit = labelled(frame, "Edit");
  const auto monitor = std::ranges::find_if(frame.items, [&](const DrawnItem& i) {
    return i.rect.width() == 24.0f && i.rect.min.y == edit[0].rect.min.y && i.rect.min.x > edit[0].rect.max.x;
  });
  ASSERT_NE(monitor, frame.items.end());
  draw(Script().click(monitor->rect.centre()));
  EXPECT_FALSE(rack_state().slots[0].enabled);
  EXPECT_FALSE(window_copy()->slots[0].enabled);

  // "▼" of the first row: the arrows are the 18 × 13 items, "▲" before "▼".
  const auto arrows = draw().items_sized(18.0f, 13.0f);
  ASSERT_GE(arrows.size(), 2u);
  EXPECT_TRUE(arrows[0].disabled) << "the first slot cannot move up";
  draw(Script().click(arrows[1].rect.centre()));
  EXPECT_EQ(rack_state().slots[1].id, first);
  EXPECT_EQ(window_copy()->slots[1].id, first);

  // The name button's context menu removes its slot; the first one left is selected.
  const std::string removed = rack_state().slots[2].id;
  frame = draw();
  const auto names = labelled(frame, "QM Gain");
  ASSERT_FALSE(names.empty()) << frame.all_text();
  draw(Script().click(names.back().rect.centre(), ImGuiMouseButton_Right));
  click("Remove Plug-in");
  ASSERT_EQ(rack_state().slots.size(), 2u);
  EXPECT_TRUE(std::ranges::none_of(rack_state().slots, [&](const auto& s) { return s.id == removed; }));
  EXPECT_EQ(app_->polls.rack.data.selected_slot_id, rack_state().slots[0].id);

  click("Edit", 1);
  ASSERT_TRUE(app_->plugin_editor.vst_editor_opening);
  EXPECT_EQ(app_->plugin_editor.vst_editor_opening->slot_id, rack_state().slots[1].id);
  EXPECT_FALSE(app_->plugin_editor.vst_editor_opening->vendor_preset_hint);
  EXPECT_EQ(app_->plugin_editor.rack_editor_slot_id, rack_state().slots[1].id);
  EXPECT_EQ(status(), "Opening Plug-in");
  click("Preset", 0);
  EXPECT_TRUE(app_->plugin_editor.vst_editor_opening->vendor_preset_hint);
  EXPECT_EQ(app_->polls.rack.data.selected_slot_id, rack_state().slots[0].id);
  app_->plugin_editor.vst_editor_opening.reset();  // not started here: no editor window headless

  click("Clear");
  EXPECT_TRUE(rack_state().slots.empty());
  EXPECT_FALSE(app_->plugin_editor.rack_editor_slot_id) << "clearing closes the editors";
  EXPECT_EQ(status(), "The effects rack is cleared");
  EXPECT_EQ(labelled(draw(), "NO PLUGIN").size(), 16u);
  EXPECT_TRUE(labelled(draw(), "Clear").front().disabled);

  click("NO PLUGIN");
  EXPECT_TRUE(app_->plugins.picker_open);
  EXPECT_TRUE(app_->plugins.picker_insert_mode);
  click("?");  // "‹"
  EXPECT_FALSE(app_->inspector.dsp_rack_open);
}

TEST_F(DspRackPanelTest, ASeventeenthSlotIsRefusedWithTheRacksLimit) {
  for (int i = 0; i < 16; ++i) {
    auto added = app_->backend->dsp_rack_add_slot(plugin_named("qm_gain"));
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, static_cast<std::size_t>(i));
  }
  auto refused = app_->backend->dsp_rack_add_slot(plugin_named("qm_gain"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), dsp_rack_commands::slot_limit_message());
  toggle_dsp_rack(*app_);
  const auto frame = draw();
  EXPECT_EQ(labelled(frame, "NO PLUGIN").size(), 1u) << "16 slot rows and one empty row";
  EXPECT_EQ(labelled(frame, "Edit").size(), 16u) << "the empty row's disabled button leaves its name to the column's title";
}

TEST_F(DspRackPanelTest, PresetsAreSavedAndLoadedThroughThePopup) {
  add_slots({"qm_gain", "qm_latency"});
  toggle_dsp_rack(*app_);
  click("Rack Presets");
  auto frame = draw();
  EXPECT_NE(frame.text("None selected"), nullptr) << "no preset yet";
  EXPECT_TRUE(labelled(frame, "Load").front().disabled);
  const auto field = std::ranges::find_if(frame.items, [](const DrawnItem& i) { return i.label == "Rack Preset"; });
  ASSERT_NE(field, frame.items.end()) << frame.all_text();
  draw(Script().click(field->rect.centre()).key(ImGuiKey_End).type(" B"));
  EXPECT_EQ(app_->polls.rack.data.preset_name, "Rack Preset B");
  click("Save Current Chain");
  ASSERT_EQ(app_->polls.rack.data.presets.size(), 1u);
  EXPECT_EQ(app_->polls.rack.data.presets[0].name, "Rack Preset B");
  EXPECT_EQ(app_->polls.rack.data.selected_preset_id, app_->polls.rack.data.presets[0].id);
  EXPECT_EQ(status(), "Saved Rack Preset B");
  EXPECT_TRUE(labelled(draw(), "Save Current Chain").empty()) << "the popup closed";

  ASSERT_TRUE(app_->backend->dsp_rack().remove_slot(rack_state().slots[0].id));
  click("Rack Presets");
  click("Load");
  EXPECT_EQ(rack_state().slots.size(), 2u);
  EXPECT_EQ(window_copy()->slots.size(), 2u);
  EXPECT_EQ(app_->polls.rack.data.selected_slot_id, rack_state().slots[0].id);
  EXPECT_EQ(status(), "Preset loaded");

  // A blank name is the rack commands' to refuse; nothing is added.
  app_->polls.rack.data.preset_name = "  ";
  click("Rack Presets");
  click("Save Current Chain");
  EXPECT_EQ(app_->polls.rack.data.presets.size(), 1u);
  EXPECT_FALSE(status().empty());
  EXPECT_NE(status(), "Preset loaded");
}

// Apply renders the selected sound through the rack into a new file holding the sound and
// the rack's two-second tail, as the player's render does.
TEST_F(DspRackPanelTest, ApplyRendersTheSelectedSoundThroughTheRackWithItsTail) {
  constexpr int kFrames = 4800;
  const auto tones = backend::testing::write_tone_folder(home_.home() / "tones", 1, kFrames,
                                                         [](int) -> std::uint16_t { return 2; });
  add_slots({"qm_gain"});
  ASSERT_TRUE(app_->backend->dsp_rack().set_enabled(true));
  toggle_dsp_rack(*app_);
  EXPECT_TRUE(labelled(draw(), "Apply").front().disabled) << "no sound selected";
  apply_to(tones[0]);
  ASSERT_TRUE(app_->polls.rack.render_rx) << status();
  EXPECT_EQ(status(), "Rendering…");
  EXPECT_TRUE(labelled(draw(), "Live").front().disabled) << "a render disables the rack's buttons";
  EXPECT_TRUE(render_answered());
  ASSERT_EQ(status().rfind("Rendered as 24-bit PCM WAV: ", 0), 0u) << status();
  const std::string made = status().substr(std::string("Rendered as 24-bit PCM WAV: ").size());
  EXPECT_NE(made, tones[0]);
  auto decoded = audio_convert::decode_to_f32_interleaved(made);
  ASSERT_TRUE(decoded) << made << ": " << decoded.error();
  EXPECT_EQ(decoded->samples.size() / decoded->channels, static_cast<std::size_t>(kFrames + 2 * 48000))
      << "the sound and the rack's tail";
}

// A plug-in answering NaN: both renders through the rack succeed with silence in place of
// its output, and their notices say how many samples were silenced (every one of the file).
TEST_F(DspRackPanelTest, ARenderThroughAPlugInGivingNaNSaysHowManySamplesWereSilenced) {
  const auto tones = backend::testing::write_tone_folder(home_.home() / "tones", 1, 4800,
                                                         [](int) -> std::uint16_t { return 2; });
  catalogue_bundle("qm_nan");
  add_slots({"qm_nan"});
  ASSERT_TRUE(app_->backend->dsp_rack().set_enabled(true));
  const auto samples_of = [](const std::string& path) {
    auto decoded = audio_convert::decode_to_f32_interleaved(path);
    EXPECT_TRUE(decoded) << path;
    return decoded ? decoded->samples.size() : 0u;
  };

  toggle_dsp_rack(*app_);
  apply_to(tones[0]);
  ASSERT_TRUE(app_->polls.rack.render_rx) << status();
  EXPECT_TRUE(render_answered());
  const std::string rendered = "Rendered as 24-bit PCM WAV: ";
  ASSERT_EQ(status().rfind(rendered, 0), 0u) << status();
  const std::size_t open = status().rfind(" (");
  ASSERT_NE(open, std::string::npos) << status();
  const std::string made = status().substr(rendered.size(), open - rendered.size());
  EXPECT_EQ(status().substr(open), " (" + std::to_string(samples_of(made)) + " invalid samples silenced)");

  app_->player.transport.loaded_path = tones[0];
  app_->settings.settings.render_directory = (home_.home() / "renders").string();
  app_->settings.settings.playback_stretch_algorithm = "varispeed";
  render_playback(*app_);
  ASSERT_TRUE(app_->player.render_job) << app_->transport_notice.value_or("");
  EXPECT_TRUE(frames_until([&] {
    poll_render_result(*app_);
    return !app_->player.render_job;
  }));
  ASSERT_TRUE(app_->transport_notice);
  const std::string& notice = *app_->transport_notice;
  const std::string finished = "Render finished: ";
  ASSERT_EQ(notice.rfind(finished, 0), 0u) << notice;
  const std::size_t tail = notice.rfind(" (");
  ASSERT_NE(tail, std::string::npos) << notice;
  const std::string file = notice.substr(finished.size(), tail - finished.size());
  EXPECT_EQ(notice.substr(tail), " (" + std::to_string(samples_of(file)) + " invalid samples silenced)");
}

// The player's render takes the rack as it sounds: off, or with its one slot bypassed, a
// neutral player has nothing to render; on with the slot playing, the sound goes through
// the plug-in, whose tail of two seconds the file holds.
TEST_F(DspRackPanelTest, ThePlayersRenderGoesThroughTheRackOnlyWhileItPlays) {
  constexpr int kFrames = 4800;
  const auto tones = backend::testing::write_tone_folder(home_.home() / "tones", 1, kFrames,
                                                         [](int) -> std::uint16_t { return 2; });
  add_slots({"qm_gain"});
  const std::string slot = rack_state().slots[0].id;
  app_->player.transport.loaded_path = tones[0];
  app_->settings.settings.render_directory = (home_.home() / "renders").string();
  app_->settings.settings.playback_stretch_algorithm = "varispeed";
  const std::string nothing = i18n::translate("当前没有需要渲染的效果或编辑");
  render_playback(*app_);
  EXPECT_EQ(app_->transport_notice, nothing) << "the rack is off";
  ASSERT_TRUE(app_->backend->dsp_rack().set_enabled(true));
  ASSERT_TRUE(app_->backend->dsp_rack().set_slot_bypassed(slot, true));
  render_playback(*app_);
  EXPECT_EQ(app_->transport_notice, nothing) << "its one slot is bypassed";
  EXPECT_FALSE(app_->player.render_job);

  ASSERT_TRUE(app_->backend->dsp_rack().set_slot_bypassed(slot, false));
  render_playback(*app_);
  ASSERT_TRUE(app_->player.render_job) << app_->transport_notice.value_or("");
  EXPECT_TRUE(frames_until([&] {
    poll_render_result(*app_);
    return !app_->player.render_job;
  }));
  const std::string done = i18n::tf("渲染完成：{}", {""});
  ASSERT_TRUE(app_->transport_notice);
  ASSERT_EQ(app_->transport_notice->rfind(done, 0), 0u) << *app_->transport_notice;
  const std::filesystem::path rendered(app_->transport_notice->substr(done.size()));
  EXPECT_EQ(rendered.parent_path(), home_.home() / "renders");
  auto decoded = audio_convert::decode_to_f32_interleaved(rendered);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->samples.size() / decoded->channels, static_cast<std::size_t>(kFrames + 2 * 48000))
      << "the sound and the rack's tail";
}

TEST_F(DspRackPanelTest, ApplyRefusesARackWithNothingActive) {
  add_slots({"qm_gain"});
  db::AssetRowDto row;
  row.path = "/x/a.wav";
  app_->list.rows = {row};
  app_->list.selected_index = 0;
  toggle_dsp_rack(*app_);
  draw();
  carry_out_rack_action(*app_, views::dsp_rack::rack_action::Render{});
  EXPECT_EQ(status(), "Turn the effects rack on and insert at least one plug-in that is not bypassed");
  app_->list.rows[0].path = " ";
  carry_out_rack_action(*app_, views::dsp_rack::rack_action::Render{});
  EXPECT_EQ(status(), "Select a sound first");
  EXPECT_FALSE(app_->polls.rack.render_rx);
}

TEST_F(DspRackPanelTest, OnlyTheNewestEditorRequestStartsAndAPickerRequestLeavesTheRacksEditorAlone) {
  add_slots({"qm_gain"});
  toggle_dsp_rack(*app_);
  draw();
  const std::string slot = rack_state().slots[0].id;
  queue_vst_editor_open(*app_, "vst3:first", "First", std::string("gone-slot"), false);
  queue_vst_editor_open(*app_, "vst3:second", "Second", std::string("no-such-slot"), true);
  ASSERT_TRUE(app_->plugin_editor.vst_editor_opening);
  EXPECT_EQ(app_->plugin_editor.vst_editor_opening->plugin_id, "vst3:second");
  poll();  // starts it: the plug-in is not catalogued, so its start fails and says so
  EXPECT_EQ(status(), "Could not open the VST plug-in: VST plugin not found: vst3:second");
  EXPECT_FALSE(app_->plugin_editor.vst_editor_opening);

  app_->plugin_editor.rack_editor_plugin_id = "vst3:gain";
  app_->plugin_editor.rack_editor_slot_id = slot;
  queue_vst_editor_open(*app_, "vst3:picked", "Picked", std::nullopt, false);
  EXPECT_EQ(app_->plugin_editor.rack_editor_slot_id, slot);
  EXPECT_EQ(app_->plugin_editor.rack_editor_plugin_id, "vst3:gain");
  EXPECT_EQ(app_->plugin_editor.plugin_notice, "Opening the Picked plug-in");
  EXPECT_EQ(status(), "Could not open the VST plug-in: VST plugin not found: vst3:second") << "the rack's line untouched";
}

// "编辑" pressed again for the slot whose editor is on its way or open: the opening goes on
// alone, and an open editor is raised; never a second editor of the slot.
TEST_F(DspRackPanelTest, ASecondEditOfASlotRaisesItsOpenEditorInsteadOfStartingAnother) {
  namespace act = views::dsp_rack::rack_action;
  add_slots({"qm_gain"});
  const std::string slot = rack_state().slots[0].id;
  const std::string plugin = rack_state().slots[0].plugin_id;
  carry_out_rack_action(*app_, act::OpenEditor{plugin, slot, false});
  ASSERT_TRUE(app_->plugin_editor.vst_editor_opening);
  app_->plugin_editor.vst_editor_opening->launched = true;  // the helper was started
  carry_out_rack_action(*app_, act::OpenEditor{plugin, slot, false});
  ASSERT_TRUE(app_->plugin_editor.vst_editor_opening);
  EXPECT_TRUE(app_->plugin_editor.vst_editor_opening->launched) << "no second start while it opens";

  // The helper reported its window open; the session is the bridge's.
  app_->plugin_editor.vst_editor_opening.reset();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const UniqueFd helper_reads(fds[0]);
  auto bridge = app_->backend->core().app.state<dsp_rack_commands::VstEditorBridgeState>();
  bridge->register_session("session-1", plugin, slot, std::make_shared<dsp_rack_commands::VstEditorStdin>(fds[1]),
                           std::nullopt);
  const auto read_lines = [&] {
    std::string text(4096, '\0');
    const ssize_t n = ::read(helper_reads.get(), text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  };
  (void)read_lines();  // its TARGET line
  carry_out_rack_action(*app_, act::OpenEditor{plugin, slot, true});
  EXPECT_FALSE(app_->plugin_editor.vst_editor_opening) << "no new editor";
  EXPECT_EQ(read_lines(), "RAISE\n");
  EXPECT_EQ(status(), "Choose a factory preset in the plug-in's own window");
  EXPECT_EQ(bridge->session_count(), 1u);

  // Its session gone (the window closed), the button opens an editor again.
  (void)bridge->unregister_session("session-1");
  carry_out_rack_action(*app_, act::OpenEditor{plugin, slot, false});
  ASSERT_TRUE(app_->plugin_editor.vst_editor_opening);
  EXPECT_FALSE(app_->plugin_editor.vst_editor_opening->launched);
}

TEST_F(DspRackPanelTest, TheKeyboardsReleaseClearsItsKeysAndItsWindow) {
  app_->synth_keyboard.keys[3] = true;
  app_->synth_keyboard.window_open = true;
  close_synth_window(*app_);
  EXPECT_TRUE(std::ranges::none_of(app_->synth_keyboard.keys, [](bool k) { return k; }));
  EXPECT_FALSE(app_->synth_keyboard.window_open);

  QuillmarApp without_backend;
  without_backend.synth_keyboard.keys[3] = true;
  close_synth_window(without_backend);
  EXPECT_TRUE(without_backend.synth_keyboard.keys[3]) << "nothing was sent, so nothing is released";
  EXPECT_FALSE(without_backend.synth_keyboard.window_open);
}

TEST(DspRackPanelWithoutBackend, EveryActionButTheEditorSaysTheBackendIsMissing) {
  quillmar::testing::EnglishInterface english;
  namespace act = views::dsp_rack::rack_action;
  QuillmarApp app;
  const views::dsp_rack::RackAction actions[] = {act::SetEnabled{true}, act::SetAllBypassed{true}, act::MoveSlot{"a", 1},
                                                 act::SetSlotEnabled{"a", true}, act::SetSlotBypassed{"a", true},
                                                 act::RemoveSlot{"a"}, act::Clear{}, act::SavePreset{},
                                                 act::LoadPreset{"p"}, act::Render{}};
  for (const auto& action : actions) {
    app.plugin_editor.rack_status_text.clear();
    carry_out_rack_action(app, action);
    EXPECT_EQ(app.plugin_editor.rack_status_text, "The DSP Rack backend is unavailable") << action.index();
  }
  carry_out_rack_action(app, act::OpenEditor{"vst3:x", "s1", false});
  EXPECT_EQ(app.plugin_editor.rack_status_text, "Opening Plug-in");
  EXPECT_EQ(app.plugin_editor.rack_editor_slot_id, "s1");
  start_pending_vst_editor_open(app);
  EXPECT_EQ(app.plugin_editor.rack_status_text, "The VST back end is not available");
  EXPECT_FALSE(app.plugin_editor.vst_editor_opening);
  carry_out_rack_action(app, act::OpenEditor{"vst3:x", "s1", false});
  // Hiding the rack without a backend still forgets the slot's editor.
  app.inspector.dsp_rack_open = true;
  toggle_dsp_rack(app);
  EXPECT_FALSE(app.plugin_editor.rack_editor_slot_id);
}

TEST_F(DspRackPanelTest, WithItsHelperNeitherSaysItIsMissing) {
  app_->plugins.helper_missing = "stale";
  toggle_dsp_rack(*app_);
  const std::string all = draw().all_text();
  EXPECT_EQ(all.find("was not found"), std::string::npos) << all;
  EXPECT_FALSE(app_->plugins.helper_missing);
  EXPECT_FALSE(settings_view(*app_).vst_helper_missing);
}

class DspRackPanelWithoutHelperTest : public DspRackPanelTest {
 protected:
  void SetUp() override {
    build_rack_app([]() -> std::optional<std::filesystem::path> { return std::nullopt; });
  }
};

// A window without its helper says so on the rack and the VST page, naming the places
// beside the program it looked in (with one: DspRackPanelTest.WithItsHelperNeitherSaysItIsMissing).
TEST_F(DspRackPanelWithoutHelperTest, TheRackAndTheVstPageSayWhereTheHelperWasLookedFor) {
  toggle_dsp_rack(*app_);
  const auto frame = draw();
  std::string all = frame.all_text();
  std::replace(all.begin(), all.end(), '\n', ' ');
  EXPECT_NE(all.find("The plug-in host quillmar-plugin-host was not found"), std::string::npos) << all;
  const auto places = dsp_rack_commands::plugin_host_candidates();
  ASSERT_EQ(places.size(), 2u);
  ASSERT_TRUE(app_->plugins.helper_missing);
  for (const auto& place : places) {
    EXPECT_NE(app_->plugins.helper_missing->find(place.string()), std::string::npos) << *app_->plugins.helper_missing;
  }
  EXPECT_EQ(settings_view(*app_).vst_helper_missing, plugin_host_missing_text(*app_));
}

// A mono plug-in's slot (its channel counts catalogued by a probing scan) says it runs once
// per channel; a slot without catalogued counts keeps its name.
TEST_F(DspRackPanelTest, ASlotSaysHowItsPlugInMeetsTheSoundsChannels) {
  catalogue_bundle("qm_mono", true);
  const auto mono = std::ranges::find_if(plugins_, [](const VstPluginDto& p) { return p.name == "QM Mono"; });
  ASSERT_NE(mono, plugins_.end());
  ASSERT_TRUE(app_->backend->dsp_rack_add_slot(mono->id));
  add_slots({"qm_gain"});
  toggle_dsp_rack(*app_);
  const auto frame = draw();
  const auto tagged = labelled(frame, "QM Mono (one per channel)");
  ASSERT_EQ(tagged.size(), 1u) << frame.all_text();
  EXPECT_EQ(labelled(frame, "QM Gain").size(), 1u) << frame.all_text();
}

// A catalogue scanned without probing holds no channel counts: the slot's plug-in is asked
// for them in the background, they are stored, and the slot then says its note.
TEST_F(DspRackPanelTest, ASlotOfAPlugInScannedWithoutProbingSaysItsNoteOnceAsked) {
  catalogue_bundle("qm_mono");
  const auto mono = std::ranges::find_if(plugins_, [](const VstPluginDto& p) { return p.name == "QM Mono"; });
  ASSERT_NE(mono, plugins_.end());
  ASSERT_FALSE(mono->output_channels.has_value());
  ASSERT_TRUE(app_->backend->dsp_rack_add_slot(mono->id));
  toggle_dsp_rack(*app_);
  std::string seen;
  ASSERT_TRUE(quillmar::testing::wait_until(
      [&] {
        const auto frame = draw();
        seen = frame.all_text();
        return labelled(frame, "QM Mono (one per channel)").size() == 1;
      },
      std::chrono::seconds(20)))
      << seen;
  const auto stored = app_->backend->core().global_db->get_vst_plugin(mono->id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->output_channels, 1);
}

// The helper behind a healthy plug-in crashes: its slot reads as failed, and the status
// line says which plug-in stopped and why, over what an earlier action said there.
TEST_F(DspRackPanelTest, ADroppedHelperMarksItsSlotFailedAndTheStatusLineSaysSo) {
  catalogue_bundle("qm_crash");
  add_slots({"qm_gain", "qm_crash"});
  ASSERT_TRUE(app_->backend->dsp_rack().set_enabled(true));
  toggle_dsp_rack(*app_);
  const auto before = draw();
  const std::string crash_label = views::dsp_rack::slot_label(rack_state().slots[1], plugins_);
  EXPECT_FALSE(labelled(before, crash_label).empty()) << before.all_text();
  app_->plugin_editor.rack_status_text = "Preset loaded";
  auto output = app_->backend->core().dsp_rack->register_realtime_state();
  ASSERT_NO_FATAL_FAILURE(play_until_failed(*output));
  const auto frame = draw();
  ASSERT_TRUE(app_->polls.rack.data.realtime_status);
  EXPECT_EQ(app_->polls.rack.data.realtime_status->failed_slot_id, rack_state().slots[1].id);
  const auto failed = labelled(frame, crash_label + " (failed)");
  ASSERT_EQ(failed.size(), 1u) << frame.all_text();
  EXPECT_TRUE(labelled(frame, crash_label).empty()) << "the failed slot is told apart";
  EXPECT_FALSE(labelled(frame, views::dsp_rack::slot_label(rack_state().slots[0], plugins_)).empty())
      << "the healthy slot is drawn as before";
  const std::string lead = "Plug-in " + crash_label + " stopped; live processing is off: ";
  ASSERT_EQ(status().rfind(lead, 0), 0u) << status();
  EXPECT_NE(status().find(" the realtime VST helper failed to "), std::string::npos) << status();
  EXPECT_NE(status().find(crash_label + ": "), std::string::npos) << status();
  // A long reason is cut to the panel's width; the slot's tooltip holds all of it.
  const auto* line = frame.text_containing(lead);
  ASSERT_NE(line, nullptr) << frame.all_text();
  EXPECT_EQ(line->colour, widgets::to_imgui(theme::Color32{0xD1, 0x62, 0x62, 0xFF}));
}

// A chain that never starts fails as a whole: no slot is marked, the reason is told in the
// interface language, and it keeps the line, red, over any other message while it lasts.
TEST_F(DspRackPanelWithoutHelperTest, AWholeChainFailureIsToldOverEveryOtherMessage) {
  add_slots({"qm_gain"});
  ASSERT_TRUE(app_->backend->dsp_rack().set_enabled(true));
  auto output = app_->backend->core().dsp_rack->register_realtime_state();
  ASSERT_NO_FATAL_FAILURE(play_until_failed(*output));
  toggle_dsp_rack(*app_);
  auto frame = draw();
  ASSERT_TRUE(app_->polls.rack.data.realtime_status);
  EXPECT_EQ(app_->polls.rack.data.realtime_status->backend, "vst3-error");
  EXPECT_FALSE(app_->polls.rack.data.realtime_status->failed_slot_id);
  const std::string told = "Live processing is off: the VST3 plug-in helper is not available";
  EXPECT_EQ(status(), told);
  EXPECT_TRUE(labelled(frame, views::dsp_rack::slot_label(rack_state().slots[0], plugins_) + " (failed)").empty());
  for (const char* message : {"Preset loaded", ""}) {
    app_->plugin_editor.rack_status_text = message;
    frame = draw();
    // The line wraps where the panel is narrower than it.
    std::string said = frame.all_text();
    std::replace(said.begin(), said.end(), '\n', ' ');
    EXPECT_NE(said.find(told), std::string::npos) << message << "\n" << frame.all_text();
    const auto* line = frame.text_containing("Live processing is off");
    ASSERT_NE(line, nullptr) << message << "\n" << frame.all_text();
    EXPECT_EQ(line->colour, widgets::to_imgui(theme::Color32{0xD1, 0x62, 0x62, 0xFF}));
  }
}

// A preset whose plug-in has left the catalogue names the slots it switched off; switching
// such a slot back on says it cannot run.
TEST_F(DspRackPanelTest, APresetsSlotsWithoutTheirPlugInAreNamedAndSaidToBeUnableToRun) {
  add_slots({"qm_gain", "qm_latency"});
  toggle_dsp_rack(*app_);
  app_->polls.rack.data.preset_name = "Two";
  click("Rack Presets");
  click("Save Current Chain");
  const std::string latency_label = views::dsp_rack::slot_label(rack_state().slots[1], plugins_);
  VstPluginDto gone = *std::ranges::find_if(plugins_, [&](const auto& p) { return p.id == plugin_named("qm_latency"); });
  VstPluginInput failed;
  failed.id = gone.id;
  failed.format = "vst3";
  failed.path = gone.path;
  failed.name = gone.name;
  failed.scan_status = "error";
  ASSERT_TRUE(app_->backend->core().global_db->upsert_vst_plugin(failed));
  click("Rack Presets");
  click("Load");
  EXPECT_FALSE(rack_state().slots[1].enabled);
  EXPECT_EQ(status(), "Preset loaded; these plug-ins are not in the catalogue and were switched off: " +
                          rack_state().slots[1].display_name);
  carry_out_rack_action(*app_, views::dsp_rack::rack_action::SetSlotEnabled{rack_state().slots[1].id, true});
  EXPECT_TRUE(rack_state().slots[1].enabled);
  EXPECT_EQ(status(), "The plug-in " + latency_label + " is not in the catalogue and cannot run");
}

}  // namespace
}  // namespace quillmar::app
