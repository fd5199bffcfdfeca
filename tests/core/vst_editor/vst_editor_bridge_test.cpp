/*
 * Checks the text lines sent to plug-in editors and the bookkeeping that decides which editor gets
 * them, without starting a helper process. Each fake editor holds the read end of a pipe whose
 * write end is registered with the bridge, so a test calls the bridge and then reads back what
 * arrived. Reading consumes the lines, and tests drop the first TARGET line before they compare
 * later ones. A preview takes a token, begins, and then attaches a playback request; reports count
 * only for the attached request. The remaining tests cover labels, number formats, target rules
 * and the status JSON.
 */
#include "core/dsp_rack/vst_editor_bridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/file_handle.h"

namespace quillmar::dsp_rack_commands {
namespace {

// What a session's helper would read: the lines written into its pipe so far.
class FakeEditor {
 public:
  FakeEditor() {
    int fds[2];
    // Without O_NONBLOCK the read in lines would hang as soon as the pipe is empty.
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    reading_.reset(fds[0]);
    input = std::make_shared<VstEditorStdin>(fds[1]);
  }
  // Returns the complete lines that arrived since the last call, so an empty result means nothing
  // new was sent.
  std::vector<std::string> lines() {
    char buffer[4096];
    // An empty pipe gives -1 and a closed one 0; both end the loop.
    for (ssize_t n; (n = ::read(reading_.get(), buffer, sizeof buffer)) > 0;) {
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> out;
    // Cuts one line per turn: pending text "A\nB\nC" gives A and B, and C stays for the next call.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
      out.push_back(pending_.substr(0, end));
    }
    return out;
  }
  VstEditorStdinHandle input;

 private:
  UniqueFd reading_;
  std::string pending_;
};

using Lines = std::vector<std::string>;

TEST(VstEditorTargetLabel, IsTheTrimmedFileNameOrNoTarget) {
  const std::string none(VST_EDITOR_NO_TARGET_LABEL);
  // Trimming applies to the file name, not just to the whole path, and a trailing slash is dropped
  // first. Names that are blank, "..", or not valid UTF-8 fall back to the no-target label, as
  // does a path without a name.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, none},
      {"/sounds/door slam.wav", "door slam.wav"},
      {"/sounds/  spaced.wav  ", "spaced.wav"},
      {"/sounds/folder/", "folder"},
      {"relative.wav", "relative.wav"},
      {"/sounds/..", none},
      {"/", none},
      {"/sounds/\xff\xfe.wav", none},
      {"/sounds/   ", none},
      {"", none},
  };
  for (const auto& [path, label] : cases) {
    EXPECT_EQ(vst_editor_target_label(path), label) << path.value_or("<none>");
  }
  // The name travels in base64, whose alphabet has no tab or line break, so an unusual file name
  // cannot split the line.
  EXPECT_EQ(vst_editor_target_line(std::string("/x/tone.wav")), "TARGET\tdG9uZS53YXY=");
  EXPECT_EQ(vst_editor_target_line(std::nullopt), "TARGET\t5pyq6YCJ5oup6Z+z6aKR");
}

// Meter levels are held between 0 and 4 and written with six decimals, render progress between 0
// and 1 with four. So 7.5 becomes 4.000000 as a level, and 1.7 becomes 1.0000 as progress.
TEST(VstEditorLines, MeterAndRenderAreClampedWithFixedDecimals) {
  EXPECT_EQ(vst_editor_meter_line(0.25f, "playing"), "METER\t0.250000\tplaying");
  EXPECT_EQ(vst_editor_meter_line(7.5f, "paused"), "METER\t4.000000\tpaused");
  EXPECT_EQ(vst_editor_meter_line(-0.5f, "playing"), "METER\t0.000000\tplaying");
  EXPECT_EQ(vst_editor_render_line(0.05f, "decoding"), "RENDER\t0.0500\tdecoding");
  EXPECT_EQ(vst_editor_render_line(1.7f, "rendering"), "RENDER\t1.0000\trendering");
  EXPECT_EQ(vst_editor_render_line(-1.0f, "error"), "RENDER\t0.0000\terror");
}

TEST(VstEditorTargetState, BothSetNeitherClearsOneAloneIsRefused) {
  VstEditorTargetState state;
  EXPECT_EQ(state.target(), std::nullopt);
  ASSERT_TRUE(state.set_target_paths(std::string(" asset-1 "), std::string(" /s/a.wav ")));
  const VstEditorTarget first{"asset-1", "/s/a.wav"};
  EXPECT_EQ(state.target(), first);
  // The blank path counts as absent, which makes the third pair as incomplete as the others.
  for (const auto& [ref, path] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::string("asset-2"), std::nullopt}, {std::nullopt, std::string("/s/b.wav")},
           {std::string("asset-2"), std::string("   ")}}) {
    auto refused = state.set_target_paths(ref, path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), VST_EDITOR_TARGET_INCOMPLETE);
    EXPECT_EQ(state.target(), first) << "a refused target changes nothing";
  }
  // A blank reference and no path count as neither being given, which clears the target instead of
  // being refused.
  ASSERT_TRUE(state.set_target_paths(std::string(" "), std::nullopt));
  EXPECT_EQ(state.target(), std::nullopt);
}

class VstEditorBridgeTest : public ::testing::Test {
 protected:
  // Opens an editor that belongs to no slot. The map creates the fake on first use, and
  // registering already writes the TARGET line to it.
  void open(const std::string& session, const std::string& plugin, std::optional<std::string> target = std::nullopt) {
    bridge_.register_session(session, plugin, std::nullopt, editors_[session].input, target);
  }
  Lines lines(const std::string& session) { return editors_[session].lines(); }
  // A preview of `plugin` whose playback attached as `request_id`.
  void playing(const std::string& plugin, std::uint64_t request_id) {
    // The token has to be the newest one when the request attaches, so the three steps stay in
    // this order.
    const auto token = bridge_.next_preview_token();
    (void)bridge_.begin_preview(plugin, token);
    ASSERT_TRUE(bridge_.attach_preview_request(plugin, token, request_id));
  }

  VstEditorBridgeState bridge_;
  std::map<std::string, FakeEditor> editors_;
};

TEST_F(VstEditorBridgeTest, LinesReachThePluginsSessionsOrAll) {
  open("a1", "A", "/s/one.wav");
  open("a2", "A");
  open("b1", "B");
  EXPECT_EQ(lines("a1"), Lines{"TARGET\tb25lLndhdg=="}) << "the first line is the target";
  (void)lines("a2");
  (void)lines("b1");
  bridge_.send_to_plugin("A", "PREVIEW\t1");
  bridge_.close_all_editors();
  bridge_.broadcast_target_path(std::nullopt);
  const std::string none = vst_editor_target_line(std::nullopt);
  EXPECT_EQ(lines("a1"), (Lines{"PREVIEW\t1", "CLOSE", none}));
  EXPECT_EQ(lines("a2"), (Lines{"PREVIEW\t1", "CLOSE", none}));
  EXPECT_EQ(lines("b1"), (Lines{"CLOSE", none}));
  // CLOSE is only a request: sessions stay registered, and still got the target line above, until
  // they are unregistered.
  EXPECT_EQ(bridge_.session_count(), 3u);
  // The result tells whether a preview ended, so an unknown session gives false.
  EXPECT_FALSE(bridge_.unregister_session("unknown"));
}

// A second press of a slot's Edit button: only that slot's editor is raised.
TEST_F(VstEditorBridgeTest, ARaiseReachesOnlyTheSlotsEditor) {
  // Both slot editors show plug-in A, so matching by plug-in alone would raise the wrong one too.
  bridge_.register_session("s1", "A", std::string("slot-1"), editors_["s1"].input, std::nullopt);
  bridge_.register_session("s2", "A", std::string("slot-2"), editors_["s2"].input, std::nullopt);
  open("file", "A");
  for (const auto& s : {"s1", "s2", "file"}) (void)lines(s);
  EXPECT_TRUE(bridge_.raise_slot_editor("slot-2"));
  EXPECT_EQ(lines("s2"), Lines{"RAISE"});
  EXPECT_TRUE(lines("s1").empty());
  EXPECT_TRUE(lines("file").empty());
  EXPECT_FALSE(bridge_.raise_slot_editor("slot-3")) << "no editor of that slot";
  ASSERT_FALSE(bridge_.unregister_session("s2"));
  EXPECT_FALSE(bridge_.raise_slot_editor("slot-2"));
}

TEST_F(VstEditorBridgeTest, ThePreviewEndsWithTheLastSessionOfItsPlugin) {
  open("a1", "A");
  open("a2", "A");
  open("b1", "B");
  playing("A", 41);
  for (const auto& s : {"a1", "a2", "b1"}) (void)lines(s);
  EXPECT_FALSE(bridge_.unregister_session("b1")) << "B does not own the preview";
  EXPECT_FALSE(bridge_.unregister_session("a1")) << "a2 still shows A";
  EXPECT_EQ(bridge_.active_preview_request_id(), 41u);
  EXPECT_EQ(lines("a2"), Lines{}) << "nothing was sent while the preview goes on";
  // True tells the caller that A's last editor has gone and its preview with it.
  EXPECT_TRUE(bridge_.unregister_session("a2"));
  EXPECT_EQ(bridge_.preview(), std::nullopt);
  EXPECT_EQ(bridge_.session_count(), 0u);
}

TEST_F(VstEditorBridgeTest, OnlyTheAttachedPlaybacksReportsReachTheMeter) {
  open("a1", "A");
  open("b1", "B");
  (void)lines("a1");
  (void)lines("b1");
  const auto first = bridge_.next_preview_token();
  EXPECT_EQ(first, 1u) << "tokens start at 1";
  (void)bridge_.begin_preview("A", first);
  const auto second = bridge_.next_preview_token();
  (void)bridge_.begin_preview("A", second);
  EXPECT_FALSE(bridge_.attach_preview_request("A", first, 7)) << "an older request never attaches";
  EXPECT_EQ(bridge_.active_preview_request_id(), std::nullopt);
  // No request is attached yet, so this report is dropped. The same id is dropped again below,
  // once 8 is attached.
  bridge_.update_preview_meter(7, "playing", 0.5f);
  EXPECT_TRUE(bridge_.attach_preview_request("A", second, 8));
  bridge_.update_preview_meter(7, "playing", 0.5f);
  bridge_.update_preview_meter(8, "playing", 7.5f);
  // A stopped report is still forwarded, and then ends the preview.
  bridge_.update_preview_meter(8, "stopped", 0.125f);
  // Two reports, then the pair that ends a preview. The closing level is a bare 0, not the
  // six-decimal form of a report.
  EXPECT_EQ(lines("a1"), (Lines{"METER\t4.000000\tplaying", "METER\t0.125000\tstopped", "PREVIEW\t0",
                                "METER\t0\tstopped"}));
  EXPECT_EQ(lines("b1"), Lines{});
  EXPECT_EQ(bridge_.preview(), std::nullopt);
  bridge_.update_preview_meter(8, "playing", 0.5f);
  EXPECT_EQ(lines("a1"), Lines{}) << "the ended preview's reports go nowhere";
}

TEST_F(VstEditorBridgeTest, EndPreviewOnlyForTheOwningPlugin) {
  open("a1", "A");
  open("b1", "B");
  (void)lines("a1");
  (void)lines("b1");
  playing("A", 3);
  bridge_.end_preview("B");
  EXPECT_EQ(bridge_.active_preview_request_id(), 3u);
  EXPECT_EQ(lines("b1"), Lines{});
  bridge_.end_preview("A");
  EXPECT_EQ(lines("a1"), (Lines{"PREVIEW\t0", "METER\t0\tstopped"}));
  // Render progress needs no running preview; the one of A has just ended.
  bridge_.send_render_progress("A", "rendering", 0.5f);
  EXPECT_EQ(lines("a1"), Lines{"RENDER\t0.5000\trendering"});
}

TEST(VstEditorStatusPayload, HasAllNineKeysWithTheirNulls) {
  VstEditorStatusPayload payload;
  payload.action = "open";
  payload.status = "success";
  payload.plugin_id = "vst3:a";
  payload.plugin_name = "A";
  const nlohmann::json open = payload;
  // Unset fields appear as null and are not left out, so a reader finds the same keys in every
  // status.
  EXPECT_EQ(open, (nlohmann::json{{"action", "open"}, {"status", "success"}, {"pluginId", "vst3:a"},
                                  {"pluginName", "A"}, {"slotId", nullptr}, {"targetPath", nullptr},
                                  {"outputPath", nullptr}, {"temporary", nullptr}, {"error", nullptr}}));
  payload.action = "render";
  payload.slot_id = "s";
  payload.target_path = "asset";
  payload.output_path = "/tmp/x.wav";
  payload.temporary = true;
  // Converted again because the first JSON value is a copy and does not follow later changes to
  // the payload.
  const nlohmann::json render = payload;
  EXPECT_EQ(render["temporary"], true);
  EXPECT_EQ(render["outputPath"], "/tmp/x.wav");
  EXPECT_EQ(render.size(), 9u);
}

}  // namespace
}  // namespace quillmar::dsp_rack_commands
