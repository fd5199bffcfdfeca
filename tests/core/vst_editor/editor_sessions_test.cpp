// Editor sessions opened against the stand-in helper (tests/core/vst_editor/editor_session_support.h):
// the launch's arguments, environment and first lines, the slot sync, the helper's final
// result, a helper that ignores CLOSE, and what a missing target does.
#include <gtest/gtest.h>

#include "core/dsp_rack/rack_state.h"
#include "tests/core/vst_editor/editor_session_support.h"

namespace quillmar::vst_editor_test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using nlohmann::json;

// The same path text SetUp stores in the catalogue, so it can be compared with the helper's second
// argument.
std::string bundle() { return quillmar::testing::test_plugin_bundle("qm_gain").string(); }
std::string pid_text() { return std::to_string(::getpid()); }

class EditorSessionsTest : public EditorSessionTest {
 protected:
  // Inserts into the rack that SetUp built. A failed ASSERT here leaves the helper but not the
  // calling test, which goes on without the slot.
  void add_slot(const std::string& id, std::optional<std::string> state, std::optional<std::string> edits) {
    dsp_rack_commands::DspRackSlotDto slot;
    slot.id = id;
    slot.plugin_id = PLUGIN_ID;
    slot.plugin_path = bundle();
    slot.display_name = PLUGIN_NAME;
    slot.state_base64 = std::move(state);
    slot.parameter_edits_base64 = std::move(edits);
    ASSERT_TRUE(dsp_rack_commands::dsp_rack_insert_slot(slot, std::nullopt, rack_));
  }
  // Takes a fresh copy of the rack on each call, so it can be polled inside wait_until. A missing
  // slot records a failure and gives an empty slot back, which lets the caller's comparison go on.
  const dsp_rack_commands::DspRackSlotDto slot(const std::string& id) {
    auto state = rack_->copy_state();
    for (const auto& s : state->slots) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no slot " << id;
    return {};
  }
};

TEST_F(EditorSessionsTest, AFileEditorGetsTheTargetAndASlotEditorClosesEveryEditorFirst) {
  ASSERT_TRUE(open_editor(std::string(" asset-1 "), std::string("/sounds/door.wav"), std::nullopt));
  EXPECT_EQ(next_status()["action"], "open");
  ASSERT_EQ(sessions().size(), 1u);
  const auto file_editor = sessions()[0];
  // The catalogue's class id has a space on both sides and arrives trimmed. A lone dash stands
  // where there is no state and no edits. The last entry is the recorded environment, not an
  // argument.
  EXPECT_EQ(args_of(file_editor),
            (Lines{"arg=edit", "arg=" + bundle(), std::string("arg=") + quillmar::testing::TEST_GAIN_CLASS_ID,
                   "arg=/sounds/door.wav", "arg=-", "arg=-", "env=" + pid_text() + "|0"}));
  ASSERT_TRUE(wait_for_input(file_editor, 1));
  EXPECT_EQ(input_of(file_editor), Lines{"TARGET\tZG9vci53YXY="}) << "the target's name is the first line";

  // One character over the limit is enough to move the state into a file, while the short edits
  // still travel on the command line.
  const std::string long_state(dsp_rack_commands::HELPER_PAYLOAD_ARGUMENT_LIMIT + 1, 'A');
  add_slot("slot-1", long_state, std::string("ZWRpdHM="));
  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::string("slot-1")));
  ASSERT_TRUE(wait_for_input(file_editor, 2));
  EXPECT_EQ(input_of(file_editor)[1], "CLOSE");
  // Polls because no open status was awaited for this launch. The session names begin with a
  // timestamp and are sorted, so index 1 is the newer editor.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return sessions().size() == 2; }));
  const auto slot_args = args_of(sessions()[1]);
  ASSERT_EQ(slot_args.size(), 8u);
  EXPECT_EQ(slot_args[3], "arg=/sounds/door.wav") << "opening with neither target text keeps the target";
  EXPECT_TRUE(slot_args[4].starts_with("arg=@")) << "a state too long for the command line travels as a file";
  EXPECT_EQ(slot_args[5], "arg=ZWRpdHM=");
  EXPECT_EQ(slot_args[6], "env=" + pid_text() + "|standalone");
  EXPECT_EQ(slot_args[7], "state-file=present");
  // The new editor's open and the old one's close come from two helpers, so their order is not
  // relied on: everything up to the close is collected.
  const auto seen = statuses_until("close", "success");
  EXPECT_EQ(seen.back()["slotId"], nullptr) << "the file editor closed";
  // The status carries the trimmed asset reference, whereas the helper was given the file path.
  EXPECT_EQ(seen.back()["targetPath"], "asset-1");
}

TEST_F(EditorSessionsTest, TheTargetNeedsBothTextsAndWithoutOneTheEditorShowsNone) {
  // A blank path counts as missing, so the third pair is refused like the first two.
  for (const auto& [ref, path] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::string("asset-1"), std::nullopt}, {std::nullopt, std::string("/s/a.wav")},
           {std::string("asset-1"), std::string("  ")}}) {
    auto refused = open_editor(ref, path, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), dsp_rack_commands::VST_EDITOR_TARGET_INCOMPLETE);
  }
  EXPECT_EQ(sessions().size(), 0u) << "a refused open starts nothing";
  add_slot("slot-1", std::nullopt, std::nullopt);
  auto missing_slot = open_editor(std::nullopt, std::nullopt, std::string("slot-9"));
  ASSERT_FALSE(missing_slot);
  EXPECT_EQ(missing_slot.error(), "DSP Rack slot not found");
  // Called directly because open_editor fixes the plug-in to PLUGIN_ID.
  auto unknown = dsp_rack_commands::plugin_open_editor_resolved("vst3:none", std::nullopt, std::nullopt, std::nullopt,
                                                                app_, *catalogue_, *target_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "VST plugin not found: vst3:none");

  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::string("slot-1")));
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return sessions().size() == 1; }));
  const auto args = args_of(sessions()[0]);
  // Six arguments and the environment line. The state is a dash, so there is no state-file line.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[3], "arg=") << "no target: an empty argument";
  EXPECT_EQ(args[4], "arg=-");
  EXPECT_EQ(args[5], "arg=-");
  ASSERT_TRUE(wait_for_input(sessions()[0], 1));
  // The line vst_editor_target_line gives for no target: the helper gets a TARGET line in that
  // case too.
  EXPECT_EQ(input_of(sessions()[0])[0], "TARGET\t5pyq6YCJ5oup6Z+z6aKR");
  // Setting a target while an editor is open sends it a new TARGET line, without a new launch.
  ASSERT_TRUE(dsp_rack_commands::plugin_set_audio_suite_target_paths(std::string("a"), std::string("/s/b.wav"),
                                                                     *target_, *bridge_));
  ASSERT_TRUE(wait_for_input(sessions()[0], 2));
  EXPECT_EQ(input_of(sessions()[0])[1], "TARGET\tYi53YXY=");
}

TEST_F(EditorSessionsTest, ASlotEditorsEventsStoreItsStateAndAFileEditorsChangeNothing) {
  // Both fields start filled, so the test can tell a replaced state and cleared edits from fields
  // that were never set.
  add_slot("slot-1", std::string("b2xk"), std::string("b2xkZWRpdHM="));
  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::string("slot-1")));
  EXPECT_EQ(next_status()["action"], "open");
  say({{"event", "state"}, {"stateBase64", " bmV3 "}, {"parameterEditsBase64", ""}});
  // Polled, because storing a state emits no status to wait for. The stored text has lost the
  // spaces around it.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return slot("slot-1").state_base64 == std::optional<std::string>("bmV3"); }));
  EXPECT_EQ(slot("slot-1").parameter_edits_base64, std::nullopt) << "empty edits clear the stored ones";
  say({{"event", "State"}, {"stateBase64", "aWdub3JlZA=="}, {"parameterEditsBase64", ""}});
  say({{"event", "preview"}, {"stateBase64", "cHJldmlldw=="}, {"parameterEditsBase64", "ZWQ="}});
  // The first status since open is the preview's, so neither the state event nor the capitalised
  // State emitted one.
  const auto seen = next_status();
  EXPECT_EQ(seen["action"], "preview");
  EXPECT_EQ(seen["status"], "error");
  EXPECT_EQ(seen["error"], dsp_rack_commands::VST_EDITOR_NEEDS_TARGET);
  EXPECT_EQ(seen["slotId"], "slot-1");
  EXPECT_EQ(slot("slot-1").state_base64, std::optional<std::string>("cHJldmlldw==")) << "the preview's state is stored first";
  EXPECT_EQ(slot("slot-1").parameter_edits_base64, std::optional<std::string>("ZWQ="));

  dsp_rack_commands::dsp_rack_close_editors(*bridge_);  // lines to the plug-in reach every session of it
  (void)statuses_until("close", "success");
  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::nullopt));  // a file editor
  const auto before = rack_->copy_state();
  (void)statuses_until("open", "success");
  say({{"event", "state"}, {"stateBase64", "ZmlsZQ=="}, {"parameterEditsBase64", ""}});
  // Lines of one session are handled in order, so receiving this open shows that the state line
  // before it has already been handled.
  say({{"event", "open"}});  // a marker: the next status the handler emits
  EXPECT_EQ(next_status()["action"], "open") << "a file editor's state emits nothing";
  EXPECT_EQ(rack_->copy_state(), before);
}

TEST_F(EditorSessionsTest, AFailedResultIsAnOpenErrorAndOtherLinesAreSkipped) {
  // Set before the launch, because the helper reads the mode from the environment it starts with.
  set_mode("fail");
  // The call still succeeds: the helper's failure comes later, as a status.
  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::nullopt));
  auto failed = next_status();
  EXPECT_EQ(failed["action"], "open");
  EXPECT_EQ(failed["status"], "error");
  EXPECT_EQ(failed["error"], "  boom  ") << "the helper's text as it wrote it";
  EXPECT_EQ(failed.size(), 9u);
  // A session that never opened still ends with a close status.
  EXPECT_EQ(next_status()["action"], "close");

  set_mode("open");
  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(next_status()["status"], "success");
  // Sent raw, since say would turn the text into valid JSON.
  bridge_->send_to_plugin(PLUGIN_ID, "SAY\tnot json at all");
  // Neither this number, the array nor the successful result below yields a status: the next one
  // read belongs to the blank error, which is replaced by the default text.
  say({{"event", 5}});
  say(json::array({1, 2}));
  say({{"ok", true}});
  say({{"ok", false}, {"error", "   "}});
  const auto blank = next_status();
  EXPECT_EQ(blank["action"], "open");
  EXPECT_EQ(blank["error"], dsp_rack_commands::VST_EDITOR_FAILED_TO_OPEN);
}

TEST_F(EditorSessionsTest, AHelperThatIgnoresCloseIsKilledAndReapedBeforeClose) {
  set_mode("ignore-close");
  ASSERT_TRUE(open_editor(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(next_status()["action"], "open");
  ASSERT_EQ(helper_children().size(), 1u);
  dsp_rack_commands::dsp_rack_close_editors(*bridge_);
  // next_status gives up after 20 seconds, well before the sleep would end by itself, so a close
  // status here means the helper was stopped.
  const auto closed = next_status();
  EXPECT_EQ(closed["action"], "close");
  EXPECT_EQ(closed["status"], "success");
  EXPECT_EQ(helper_children(), std::vector<pid_t>{}) << "killed and reaped before close";
  // Read without waiting, as the session must be gone by the time close is emitted.
  EXPECT_EQ(bridge_->session_count(), 0u);
}

}  // namespace
}  // namespace quillmar::vst_editor_test
